#pragma once
// The builds of the stand-in device library. Besides the normal one, variants that a library
// found under the right file name can still fail the component's exact-name lookup with: entries
// missing, every name decorated with its argument size, every name in the wrong case, and decoys
// that differ from an entry's name only in the suffix, beside the exact names or in their place.
// tablegen writes one export list per variant; the Wine test checks each built library against it.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DeclaraFramework.h"

namespace zq::standin {

enum class ExportNames : uint8_t {
  exact,             // as the component looks them up
  decorated,         // as the compiler decorates a stdcall function: name@<bytes of arguments>
  lowercase,         // every letter in lower case
  exact_and_decoys,  // as the component looks them up, and every decoy beside them
  decoys,            // every decoy, and none of the exact names
};

struct LibraryVariant {
  std::string_view name;
  ExportNames names;
  bool lacks_entries;  // leaves out the entries of lacking_entries
};

inline constexpr LibraryVariant library_variants[] = {
    {"normal", ExportNames::exact, false},
    {"lacking", ExportNames::exact, true},
    {"decorated", ExportNames::decorated, false},
    {"wrongcase", ExportNames::lowercase, false},
    {"decoys", ExportNames::exact_and_decoys, false},
    {"decoys_only", ExportNames::decoys, false},
};

constexpr size_t slot_named(const ClassTable& c, std::string_view method) {
  for (size_t slot = 0; slot < c.methods.size(); ++slot)
    if (c.methods[slot].name == method) return slot;
  throw "no method of that name in the class";
}

struct MethodRef {
  const ClassTable* table;
  size_t slot;
};

// The entries that the `lacking` variant leaves out: one of the non-fiscal printer, and the two
// utilities that take key material and logins, whose failures must not tell their arguments.
inline constexpr MethodRef lacking_entries[] = {
    {&DUAL_class, slot_named(DUAL_class, "iImprimirTexto")},
    {&UTIL_class, slot_named(UTIL_class, "regLogin")},
    {&UTIL_class, slot_named(UTIL_class, "tCarregarChaveRSA")},
};

constexpr bool is_lacking(const ClassTable& table, size_t slot) {
  for (const MethodRef& m : lacking_entries)
    if (m.table == &table && m.slot == slot) return true;
  return false;
}

// What every decoy answers. It records nothing, so that a decoy bound in an entry's place shows
// as a call that the log lacks and as this result's low 16 bits.
inline constexpr int32_t decoy_result = 0x0DEC0DE;

// A decoy: a method's name with a suffix that entries carry, though not this method's entry,
// answered by the trap of its argument count.
struct Decoy {
  std::string name;
  size_t arity;
};

inline std::string decoy_trap(size_t arity) {
  return "standin_decoy_" + std::to_string(arity);
}

// Every decoy of every group method; a name that some entry really has is no decoy.
inline std::vector<Decoy> all_decoys() {
  std::set<std::string> entries;
  std::set<std::string_view> suffixes;
  for (const ClassTable* table : group_classes)
    for (const Method& m : table->methods) {
      suffixes.insert(entry_suffix_of(*table, m));
      entries.insert(std::string(m.name) + std::string(entry_suffix_of(*table, m)));
    }
  std::vector<Decoy> decoys;
  std::set<std::string> named;
  for (const ClassTable* table : group_classes)
    for (const Method& m : table->methods)
      for (std::string_view suffix : suffixes) {
        std::string name = std::string(m.name) + std::string(suffix);
        if (!entries.contains(name) && named.insert(name).second)
          decoys.push_back({std::move(name), m.args.size()});
      }
  return decoys;
}

}  // namespace zq::standin
