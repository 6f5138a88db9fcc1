#pragma once
// The stand-in for the maker's device library, shared by its Windows and host builds. Each entry
// records the call as it received it and answers as the test's script says: a return value, and
// what to write into its buffers or through its pointers. It is ours, for tests and the demo.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DeclaraFramework.h"

namespace zq::standin {

// One exported entry and the method whose arguments it receives.
struct Entry {
  std::string_view name;
  const Method* method;
};

namespace detail {

inline constexpr size_t entry_count = [] {
  size_t n = 0;
  for (const ClassTable* c : group_classes) n += c->methods.size();
  return n;
}();

template <size_t Class, size_t... Slot>
constexpr void add_class(std::array<Entry, entry_count>& out, size_t& at,
                         std::index_sequence<Slot...>) {
  ((out[at++] = Entry{entry_name<*group_classes[Class], Slot>.data(),
                      &group_classes[Class]->methods[Slot]}),
   ...);
}

template <size_t... Class>
constexpr std::array<Entry, entry_count> all_entries(std::index_sequence<Class...>) {
  std::array<Entry, entry_count> out{};
  size_t at = 0;
  (add_class<Class>(out, at, std::make_index_sequence<group_classes[Class]->methods.size()>{}),
   ...);
  return out;
}

}  // namespace detail

// Every entry of every group class, class by class in slot order. The generated entry functions
// pass their position in this list, so that a call finds its rules without comparing names.
inline constexpr std::array<Entry, detail::entry_count> entries =
    detail::all_entries(std::make_index_sequence<std::size(group_classes)>{});

// What one 32-bit argument slot carried, read in the form its kind gives.
union NativeArg {
  char* text;        // in-text, out-text, out-text-raw, ref-text: a byte string's first byte
  int16_t value;     // in-int16, in-flag, ref-int16-value
  int16_t* address;  // ref-int16-address
  char** cell;       // ref-text-address: a cell designating a byte string

  NativeArg(char* p) : text(p) {}
  NativeArg(int16_t v) : value(v) {}
  NativeArg(int16_t* p) : address(p) {}
  NativeArg(char** p) : cell(p) {}
};

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Standin {
 public:
  // Receives one record line, without its line end. Empty: nothing is recorded.
  using Recorder = std::function<void(std::string_view line)>;

  Standin(std::span<const Entry> known, Recorder recorder);
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  // Replaces every rule with those of the script and starts each queue again from its first rule.
  // Throws ScriptError naming the line of the first fault; the rules are then left as they were.
  // A rule is a line "<entry> <return value> <position>=<value>...", a value being a quoted text
  // (written within its buffer or copy), `overrun "<text>"` (written from the copy's start up to
  // answer_room bytes, where the frame's copy owns that room), an integer (ref-int16-address) or
  // null (a ref-text-address cell).
  void set_script(std::string_view rules);

  int32_t answer(size_t entry, std::span<const NativeArg> args);

 private:
  struct Write {
    // overrun: a text written whole from the copy's start, past the copy's length, as a native
    // that takes every answer buffer to hold answer_room bytes may write it.
    enum class Value : uint8_t { text, overrun, integer, null };
    size_t position;  // 0-based
    Value value;
    std::string bytes;
    int16_t integer = 0;
  };
  struct Rule {
    int32_t result;
    std::vector<Write> writes;
  };
  struct Queue {
    std::vector<Rule> rules;
    size_t next = 0;
  };

  std::vector<Queue> parse(std::string_view rules) const;
  std::string describe(const Entry& entry, std::span<const NativeArg> args) const;
  static void apply(const Rule& rule, const Method& method, std::span<const NativeArg> args);

  std::span<const Entry> entries_;
  Recorder recorder_;
  std::mutex lock_;
  std::vector<Queue> queues_;  // by entry position; guarded by lock_
  // Without rules and without a recorder a call answers 0 at the cost of this one read.
  std::atomic<bool> idle_;
};

// The library's one instance, which each build sets up in its own unit on first use.
int32_t answer(size_t entry, std::span<const NativeArg> args);

}  // namespace zq::standin
