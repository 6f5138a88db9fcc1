// Loads each variant of the stand-in library by its full path and checks which entry names it
// exports, and calls each decoy where there are decoys. Then calls every entry of the normal one
// with its arguments pushed by hand, as the component's stdcall call sites do: each entry must
// remove its own arguments, answer as the script says and record the call.
//
//   standin_exports_check <work folder> <variant>=<library file>...

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DeclaraFramework.h"
#include "check.h"
#include "core/texts.h"
#include "variants.h"

namespace {

using namespace zq;
using standin::ExportNames;

struct Row {
  const ClassTable* table;
  size_t slot;
  std::string entry;
};

std::vector<Row> all_rows() {
  std::vector<Row> rows;
  for (const ClassTable* table : group_classes)
    for (size_t slot = 0; slot < table->methods.size(); ++slot) {
      const Method& m = table->methods[slot];
      rows.push_back({table, slot, std::string(m.name) + std::string(entry_suffix_of(*table, m))});
    }
  return rows;
}

struct CallResult {
  int32_t result;
  int32_t stack_moved;  // stack pointer after the call minus before the pushes
};

// Pushes the words, the last first, calls fn, then puts the stack pointer back where it was, so
// that a callee which leaves its arguments behind shows as a negative stack_moved.
CallResult call_pushing(const void* fn, const uint32_t* words, uint32_t count) {
  int32_t result;
  int32_t moved;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "decl %%ecx\n\t"
      "pushl (%%edi,%%ecx,4)\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%%ebx\n\t"
      "movl %%esp, %%edx\n\t"
      "subl %%esi, %%edx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "=d"(moved), "+c"(count)
      : "b"(fn), "D"(words)
      : "esi", "memory", "cc");
  return {result, moved};
}

// Leaves its arguments on the stack: shows that call_pushing sees a callee that does.
int32_t __cdecl leaves_arguments(char* text, int16_t value) {
  return text != nullptr ? value : 0;
}

struct FreeModule {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule>;

// A ref-text-address cell; frees whatever string it designates in the end.
struct Cell {
  char* text;
  ~Cell() { pal::free_text(reinterpret_cast<pal::Bstr>(text)); }
};

const std::string sample_text("caf\xE9\0!", 6);

// The argument words of one call in the forms the component passes: texts as byte strings
// allocated by length, output buffers of N spaces, 16-bit values in the low half of a slot whose
// high half holds junk, pointers to an integer and to a cell.
class PushedArgs {
 public:
  explicit PushedArgs(const Method& m) {
    for (const Arg& a : m.args) words_.push_back(word_for(a));
  }
  const uint32_t* words() const { return words_.data(); }
  uint32_t count() const { return static_cast<uint32_t>(words_.size()); }

 private:
  uint32_t text(const std::string& bytes) {
    texts_.emplace_back(pal::alloc_bytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return address(texts_.back().bytes());
  }
  static uint32_t address(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  }

  uint32_t word_for(const Arg& a) {
    switch (a.kind) {
      case Kind::in_text:
      case Kind::ref_text:
        return text(sample_text);
      case Kind::out_text:
      case Kind::out_text_raw:
        return text(std::string(a.buffer_size, ' '));
      case Kind::in_int16:
      case Kind::in_flag:
      case Kind::ref_int16_value:
        return 0xABCD0000u | static_cast<uint16_t>(-2);
      case Kind::ref_int16_address:
        numbers_.push_back(std::make_unique<int16_t>(9));
        return address(numbers_.back().get());
      case Kind::ref_text_address:
        cells_.push_back(std::make_unique<Cell>(Cell{reinterpret_cast<char*>(
            pal::alloc_bytes(sample_text.data(), static_cast<uint32_t>(sample_text.size())))}));
        return address(&cells_.back()->text);
    }
    return 0;
  }

  std::vector<UniqueText> texts_;
  std::vector<std::unique_ptr<int16_t>> numbers_;
  std::vector<std::unique_ptr<Cell>> cells_;
  std::vector<uint32_t> words_;
};

std::string windows_path(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string lowercase(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool exports(HMODULE module, const std::string& name) {
  return GetProcAddress(module, name.c_str()) != nullptr;
}

bool has_exact_names(ExportNames names) {
  return names == ExportNames::exact || names == ExportNames::exact_and_decoys;
}

bool has_decoys(ExportNames names) {
  return names == ExportNames::exact_and_decoys || names == ExportNames::decoys;
}

void check_exports(const standin::LibraryVariant& variant, HMODULE module,
                   const std::vector<Row>& rows) {
  const std::string v(variant.name);
  for (const Row& r : rows) {
    const bool left_out = variant.lacks_entries && standin::is_lacking(*r.table, r.slot);
    const bool exact = has_exact_names(variant.names) && !left_out;
    ZQ_CHECK_MSG(exports(module, r.entry) == exact,
                 v + (exact ? " lacks " : " exports ") + r.entry);
    const size_t bytes = 4 * r.table->methods[r.slot].args.size();
    if (variant.names == ExportNames::decorated)
      ZQ_CHECK_MSG(exports(module, r.entry + "@" + std::to_string(bytes)), v + " " + r.entry);
    if (variant.names == ExportNames::lowercase)
      ZQ_CHECK_MSG(exports(module, lowercase(r.entry)), v + " " + lowercase(r.entry));
  }
}

// Each decoy is exported exactly by the variants that have decoys, and there it removes its own
// arguments and answers decoy_result.
void check_decoys(const standin::LibraryVariant& variant, HMODULE module,
                  const std::vector<standin::Decoy>& decoys) {
  const std::string v(variant.name);
  const bool wanted = has_decoys(variant.names);
  for (const standin::Decoy& d : decoys) {
    const void* fn = reinterpret_cast<const void*>(GetProcAddress(module, d.name.c_str()));
    if (!ZQ_CHECK_MSG((fn != nullptr) == wanted, v + (wanted ? " lacks " : " exports ") + d.name) ||
        fn == nullptr)
      continue;
    const std::vector<uint32_t> words(d.arity, 0xABCDFFFEu);
    const CallResult call = call_pushing(fn, words.data(), static_cast<uint32_t>(d.arity));
    ZQ_CHECK_MSG(call.stack_moved == 0 && call.result == standin::decoy_result,
                 v + " " + d.name + " moved the stack by " + std::to_string(call.stack_moved) +
                     " bytes and returned " + std::to_string(call.result));
  }
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void check_calls(HMODULE module, const std::string& work, const std::vector<Row>& rows) {
  const std::string entry =
      entry_name<DUAL_class, standin::slot_named(DUAL_class, "iImprimirTexto")>.data();
  const std::string script = work + "\\script.txt";
  const std::string log = work + "\\log.txt";
  std::ofstream(script, std::ios::binary) << "# a 32-bit return the caller truncates\n"
                                          << entry << " 65537\n";
  DeleteFileA(log.c_str());
  SetEnvironmentVariableA("ZQ_STANDIN_SCRIPT", script.c_str());
  SetEnvironmentVariableA("ZQ_STANDIN_LOG", log.c_str());

  for (const Row& r : rows) {
    const void* fn = reinterpret_cast<const void*>(GetProcAddress(module, r.entry.c_str()));
    if (!ZQ_CHECK_MSG(fn != nullptr, "normal lacks " + r.entry)) continue;
    PushedArgs args(r.table->methods[r.slot]);
    const CallResult call = call_pushing(fn, args.words(), args.count());
    ZQ_CHECK_MSG(call.stack_moved == 0, r.entry + " left the stack moved by " +
                                            std::to_string(call.stack_moved) + " bytes");
    ZQ_CHECK_MSG(call.result == (r.entry == entry ? 65537 : 0),
                 r.entry + " returned " + std::to_string(call.result));
  }

  const std::vector<std::string> lines = read_lines(log);
  if (!ZQ_CHECK_MSG(lines.size() == rows.size(),
                    "log has " + std::to_string(lines.size()) + " lines"))
    return;
  for (size_t i = 0; i < rows.size(); ++i) {
    ZQ_CHECK_MSG(lines[i].rfind(rows[i].entry + "(", 0) == 0, lines[i]);
    if (rows[i].entry == entry)
      ZQ_CHECK_MSG(lines[i] == entry + "(\"caf\\xe9\\x00!\", -2) -> 65537", lines[i]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: standin_exports_check <work folder> <variant>=<library file>...\n");
    return 2;
  }
  const std::vector<Row> rows = all_rows();
  const std::vector<standin::Decoy> decoys = standin::all_decoys();
  // The two suffix slips that the decoys must catch, among them.
  for (const char* slip : {"regAlterarValor_ZarpenFramework", "regGeral_DUAL_DUAL_ZarpenFramework"})
    ZQ_CHECK_MSG(std::ranges::count(decoys, std::string(slip), &standin::Decoy::name) == 1,
                 std::string("no decoy ") + slip);
  const std::string work = windows_path(argv[1]);

  // The detector itself: a callee that leaves its two arguments shows as 8 bytes left behind.
  const uint32_t two_words[] = {reinterpret_cast<uintptr_t>(argv[0]), 0xABCDFFFEu};
  const CallResult cdecl_call =
      call_pushing(reinterpret_cast<const void*>(&leaves_arguments), two_words, 2);
  ZQ_CHECK_EQ(cdecl_call.stack_moved, -8);
  ZQ_CHECK_EQ(cdecl_call.result, -2);

  for (const standin::LibraryVariant& variant : standin::library_variants) {
    const std::string prefix = std::string(variant.name) + "=";
    std::string file;
    for (int i = 2; i < argc; ++i)
      if (std::string(argv[i]).rfind(prefix, 0) == 0) file = windows_path(argv[i] + prefix.size());
    if (!ZQ_CHECK_MSG(!file.empty(), "no file given for variant " + std::string(variant.name)))
      continue;
    // By full path, and freed before the next: all variants share the one file name.
    Module module(LoadLibraryA(file.c_str()));
    if (!ZQ_CHECK_MSG(module != nullptr, "cannot load " + file)) continue;
    check_exports(variant, module.get(), rows);
    check_decoys(variant, module.get(), decoys);
    if (variant.names == ExportNames::exact && !variant.lacks_entries)
      check_calls(module.get(), work, rows);
  }
  return zqtest::finish();
}
