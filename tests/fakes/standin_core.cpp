/*
 * Answers calls to library entries from a script of rules and reports them to an optional
 * recorder. Parsing turns each script line that holds a rule into an item on the queue of the
 * entry it names, checked against that entry's argument kinds, so that playback need not check
 * them again. At a call, answer picks the entry's current rule, describes the arguments, applies
 * the rule's writes and returns its result. One lock guards the queues and the recorder's calls,
 * while an atomic flag lets a call return 0 at once when there is neither a rule nor a recorder.
 */
#include "standin_core.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace zq::standin {
namespace {

[[noreturn]] void fail(size_t line, const std::string& message) {
  throw ScriptError("script line " + std::to_string(line) + ": " + message);
}

// The carriage return counts as a blank, so a script with CRLF line ends reads like any other. The
// newline is absent because parse has already split on it.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the tokens of one script line. A `#` outside a quoted text ends the line.
class Cursor {
 public:
  Cursor(std::string_view text, size_t number) : text_(text), number_(number) {}

  size_t number() const { return number_; }

  bool at_end() {
    skip_spaces();
    return pos_ == text_.size() || text_[pos_] == '#';
  }

  // Stops at '=' and at a quote as well as at blanks, so 2="ab" yields 2 and leaves the position
  // on the '='. The word is empty when one of these stands first or the line has ended.
  std::string_view word() {
    skip_spaces();
    size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '#' &&
           text_[pos_] != '=' && text_[pos_] != '"')
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Skips no blanks, unlike word, so the '=' in a rule must directly follow the argument position.
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool next_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // After a word: whether a quoted text follows it.
  bool text_follows() {
    skip_spaces();
    return next_is('"');
  }

  int64_t integer(std::string_view what, int64_t low, int64_t high) {
    std::string_view token = word();
    int64_t value = 0;
    // Only plain decimal digits with an optional minus sign pass, and they must fill the whole
    // token: 12x is refused. A number too large for 64 bits is reported as no integer, not as out
    // of range.
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (token.empty() || error != std::errc() || end != token.data() + token.size())
      fail(number_,
           "expected " + std::string(what) + " as an integer, found '" + std::string(token) + "'");
    if (value < low || value > high)
      fail(number_, std::string(what) + " " + std::string(token) + " is out of range " +
                        std::to_string(low) + " to " + std::to_string(high));
    return value;
  }

  // A double-quoted text with the escapes \\ \" \n \t \xNN; the opening quote is next.
  std::string quoted() {
    take('"');
    std::string bytes;
    for (;;) {
      if (pos_ == text_.size()) fail(number_, "a text lacks its closing quote");
      char c = text_[pos_++];
      if (c == '"') return bytes;
      if (c != '\\') {
        bytes += c;
        continue;
      }
      // A backslash at the very end of the line yields NUL here, which ends in the unknown-escape
      // failure instead of a read past the text.
      char e = pos_ < text_.size() ? text_[pos_++] : '\0';
      switch (e) {
        case '\\':
          bytes += '\\';
          break;
        case '"':
          bytes += '"';
          break;
        case 'n':
          bytes += '\n';
          break;
        case 't':
          bytes += '\t';
          break;
        case 'x': {
          // A missing digit counts as -1, like a wrong one, and the position moves only once both
          // are good. The escape \x41 gives 4 * 16 + 1 = 65, the letter A.
          int high = pos_ < text_.size() ? hex_digit(text_[pos_]) : -1;
          int low = pos_ + 1 < text_.size() ? hex_digit(text_[pos_ + 1]) : -1;
          if (high < 0 || low < 0) fail(number_, "\\x takes two hexadecimal digits");
          pos_ += 2;
          bytes += static_cast<char>(high * 16 + low);
          break;
        }
        default:
          fail(number_, std::string("unknown escape \\") + e);
      }
    }
  }

 private:
  void skip_spaces() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  // A view into the caller's script. The words handed out point into it too, so they last only as
  // long as that text.
  std::string_view text_;
  size_t number_;
  size_t pos_ = 0;
};

bool takes_text(Kind k) {
  return k == Kind::in_text || k == Kind::out_text || k == Kind::out_text_raw ||
         k == Kind::ref_text || k == Kind::ref_text_address;
}

// The zeroed bytes after its NUL that the frame's copy of this argument owns, into which a native
// that trusts every answer buffer to hold answer_room bytes may write.
uint32_t room_of(const Arg& arg) {
  switch (arg.kind) {
    case Kind::ref_text:
    case Kind::ref_text_address:
      return answer_room;
    case Kind::in_text:
      return arg.buffer_size;
    default:
      return 0;
  }
}

// The pointer must really be a Bstr, although it arrives as a plain char pointer: the platform
// layer is asked for its length.
uint32_t byte_length(const char* text) {
  return pal::byte_length(reinterpret_cast<pal::Bstr>(const_cast<char*>(text)));
}

void append_quoted(std::string& out, const char* bytes, uint32_t length) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (uint32_t i = 0; i < length; ++i) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside the hex table
    // below.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      // A newline becomes \x0a here, a form that Cursor::quoted can read back, so recorded text
      // can be pasted into a script.
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  out += '"';
}

void append_text(std::string& out, const char* text) {
  if (text == nullptr)
    out += "null";
  else
    append_quoted(out, text, byte_length(text));
}

// Writes the text at the start of a buffer of `room` bytes before its NUL, then one NUL:
// never more than room + 1 bytes.
void write_text(char* buffer, size_t room, const std::string& bytes) {
  if (buffer == nullptr) return;
  const size_t n = std::min(bytes.size(), room);
  std::memcpy(buffer, bytes.data(), n);
  buffer[n] = '\0';
}

}  // namespace

// The idle flag tests the member, not the parameter, which has been moved from; recorder_ must
// therefore be declared before idle_. Queues share their index with the entries.
Standin::Standin(std::span<const Entry> known, Recorder recorder)
    : entries_(known), recorder_(std::move(recorder)), queues_(known.size()), idle_(!recorder_) {}

void Standin::set_script(std::string_view rules) {
  // Parsed before the lock is taken and before anything changes: a faulty script throws here and
  // leaves the earlier rules in force.
  std::vector<Queue> parsed = parse(rules);
  const bool any_rule =
      std::any_of(parsed.begin(), parsed.end(), [](const Queue& q) { return !q.rules.empty(); });
  std::lock_guard<std::mutex> hold(lock_);
  queues_ = std::move(parsed);
  // A recorder alone keeps the flag false, since calls without a rule must still be recorded.
  idle_.store(!recorder_ && !any_rule, std::memory_order_release);
}

std::vector<Standin::Queue> Standin::parse(std::string_view rules) const {
  std::vector<Queue> queues(entries_.size());
  size_t number = 0;
  while (!rules.empty()) {
    // Without a final newline, find returns npos, and the minimum makes the rest of the script the
    // last line.
    const size_t end = std::min(rules.find('\n'), rules.size());
    Cursor line(rules.substr(0, end), ++number);
    rules.remove_prefix(std::min(end + 1, rules.size()));
    if (line.at_end()) continue;

    const std::string_view name = line.word();
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.name == name; });
    if (found == entries_.end()) fail(number, "no entry named '" + std::string(name) + "'");
    const Method& method = *found->method;

    Rule rule{};
    // Both signed and unsigned spellings of a 32-bit result are accepted: 4294967295 and -1 both
    // give -1.
    rule.result = static_cast<int32_t>(
        static_cast<uint32_t>(line.integer("the return value", std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<uint32_t>::max())));
    while (!line.at_end()) {
      Write w{};
      // Positions count from 1 in the script and from 0 in the rule. This bound is the general
      // one; the entry's own argument count is checked below.
      w.position = static_cast<size_t>(line.integer("an argument position", 1, max_args)) - 1;
      const std::string where =
          "argument " + std::to_string(w.position + 1) + " of " + std::string(name);
      if (w.position >= method.args.size())
        fail(number, std::string(name) + " takes " + std::to_string(method.args.size()) +
                         " arguments, not " + std::to_string(w.position + 1));
      for (const Write& earlier : rule.writes)
        if (earlier.position == w.position) fail(number, where + " is written twice");
      if (!line.take('=')) fail(number, "expected '=' after the position of " + where);

      const Kind kind = method.args[w.position].kind;
      const std::string what = where + " (" + std::string(kind_name(kind)) + ")";
      if (line.next_is('"')) {
        if (!takes_text(kind)) fail(number, what + " takes no text");
        w.value = Write::Value::text;
        w.bytes = line.quoted();
      } else if (kind == Kind::ref_int16_address) {
        w.value = Write::Value::integer;
        w.integer = static_cast<int16_t>(line.integer(what, std::numeric_limits<int16_t>::min(),
                                                      std::numeric_limits<int16_t>::max()));
      } else if (const std::string_view word = line.word(); word == "overrun") {
        // An overrun writes beyond the text's present length but within the room its copy owns, so
        // a kind for which room_of gives 0 is refused.
        if (room_of(method.args[w.position]) == 0) fail(number, what + " owns no room to overrun");
        if (!line.text_follows()) fail(number, "expected a quoted text after overrun");
        w.value = Write::Value::overrun;
        w.bytes = line.quoted();
      } else if (kind == Kind::ref_text_address && word == "null") {
        w.value = Write::Value::null;
      } else {
        fail(number, what + (kind == Kind::ref_text_address ? " takes a quoted text or null"
                             : takes_text(kind)             ? " takes a quoted text"
                                                : " is passed by value: nothing is written to it"));
      }
      rule.writes.push_back(std::move(w));
    }
    // Lines that name the same entry queue up in script order.
    queues[static_cast<size_t>(found - entries_.begin())].rules.push_back(std::move(rule));
  }
  return queues;
}

int32_t Standin::answer(size_t entry, std::span<const NativeArg> args) {
  // Skips the lock and the queues altogether.
  if (idle_.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> hold(lock_);
  Queue& queue = queues_[entry];
  const Rule* rule = nullptr;
  if (!queue.rules.empty()) {
    // The pointer stays valid because set_script replaces the queues only under the lock held
    // here.
    rule = &queue.rules[queue.next];
    // The last rule is not used up: with rules A and B, successive calls get A, B, B and so on.
    if (queue.next + 1 < queue.rules.size()) ++queue.next;
  }
  const int32_t result = rule != nullptr ? rule->result : 0;

  // The record shows the arguments as they arrived, before the rule writes anything.
  std::string line;
  if (recorder_) line = describe(entries_[entry], args);
  if (rule != nullptr) apply(*rule, *entries_[entry].method, args);
  if (recorder_) {
    line += " -> ";
    line += std::to_string(result);
    // Called with the lock held, so records keep the order of the answers. A recorder must not
    // call answer or set_script on this object, which would wait for the same lock.
    recorder_(line);
  }
  return result;
}

std::string Standin::describe(const Entry& entry, std::span<const NativeArg> args) const {
  std::string line(entry.name);
  line += '(';
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ", ";
    const NativeArg a = args[i];
    switch (entry.method->args[i].kind) {
      case Kind::in_text:
      case Kind::out_text:
      case Kind::out_text_raw:
      case Kind::ref_text:
        append_text(line, a.text);
        break;
      case Kind::in_int16:
      case Kind::in_flag:
      case Kind::ref_int16_value:
        line += std::to_string(a.value);
        break;
      case Kind::ref_int16_address:
        // An address is shown by what it points to: &5 for a cell that holds 5.
        line += a.address == nullptr ? std::string("null") : "&" + std::to_string(*a.address);
        break;
      case Kind::ref_text_address:
        if (a.cell == nullptr) {
          line += "null";
        } else {
          line += '&';
          append_text(line, *a.cell);
        }
        break;
    }
  }
  line += ')';
  return line;
}

void Standin::apply(const Rule& rule, const Method& method, std::span<const NativeArg> args) {
  for (const Write& w : rule.writes) {
    const Arg& arg = method.args[w.position];
    const NativeArg a = args[w.position];
    if (w.value == Write::Value::overrun) {
      char* copy =
          arg.kind == Kind::ref_text_address ? (a.cell != nullptr ? *a.cell : nullptr) : a.text;
      write_text(copy, room_of(arg), w.bytes);
      continue;
    }
    switch (arg.kind) {
      case Kind::in_text:
      case Kind::ref_text:
        // Limited to the present length, as the text is changed in place: writing "wxyz" over
        // "abc" leaves "wxy".
        write_text(a.text, byte_length(a.text), w.bytes);
        break;
      case Kind::out_text:
      case Kind::out_text_raw:
        // Here the limit is the size declared in the method table, not the length of the text that
        // arrived.
        write_text(a.text, arg.buffer_size, w.bytes);
        break;
      case Kind::ref_int16_address:
        if (a.address != nullptr) *a.address = w.integer;
        break;
      case Kind::ref_text_address:
        if (a.cell == nullptr) break;
        // The old text is freed and the cell set to null in one step, so it never keeps a freed
        // pointer. A null write ends there; a text write then stores a newly allocated Bstr, which
        // whoever holds the cell must free.
        pal::free_text(reinterpret_cast<pal::Bstr>(std::exchange(*a.cell, nullptr)));
        if (w.value == Write::Value::text)
          *a.cell = reinterpret_cast<char*>(
              pal::alloc_bytes(w.bytes.data(), static_cast<uint32_t>(w.bytes.size())));
        break;
      case Kind::in_int16:
      case Kind::in_flag:
      case Kind::ref_int16_value:
        break;  // by value: the script cannot name them
    }
  }
}

}  // namespace zq::standin
