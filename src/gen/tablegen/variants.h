#pragma once
// The builds of the stand-in device library. Besides the normal one, three variants that a
// library found under the right file name can still fail the component's exact-name lookup with:
// one entry missing, every name decorated with its argument size, every name in the wrong case.
// tablegen writes one export list per variant; the Wine test checks each built library against it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DUAL.h"

namespace zq::standin {

enum class ExportNames : uint8_t {
  exact,      // as the component looks them up
  decorated,  // as the compiler decorates a stdcall function: name@<bytes of arguments>
  lowercase,  // every letter in lower case
};

struct LibraryVariant {
  std::string_view name;
  ExportNames names;
  bool lacks_one_entry;  // leaves out the entry of lacking_class / lacking_slot
};

inline constexpr LibraryVariant library_variants[] = {
    {"normal", ExportNames::exact, false},
    {"lacking", ExportNames::exact, true},
    {"decorated", ExportNames::decorated, false},
    {"wrongcase", ExportNames::lowercase, false},
};

constexpr size_t slot_named(const ClassTable& c, std::string_view method) {
  for (size_t slot = 0; slot < c.methods.size(); ++slot)
    if (c.methods[slot].name == method) return slot;
  throw "no method of that name in the class";
}

// The entry that the `lacking` variant leaves out.
inline constexpr const ClassTable& lacking_class = DUAL_class;
inline constexpr size_t lacking_slot = slot_named(DUAL_class, "iImprimirTexto");

}  // namespace zq::standin
