// A class unit of ZQ_METHODS made-up methods of every argument kind, compiled like the classes of
// the component, so that the growth of its debug information with the number of methods shows.

#include <array>
#include <cstddef>

#include "core/com/com_class_impl.h"

namespace zq::com {
namespace {

constexpr size_t method_count = ZQ_METHODS;

// "m" and four digits, so that every method and native entry has a name of its own.
constexpr auto names = [] {
  std::array<std::array<char, 6>, method_count> all{};
  for (size_t i = 0; i < method_count; ++i)
    all[i] = {'m',
              char('0' + i / 1000 % 10),
              char('0' + i / 100 % 10),
              char('0' + i / 10 % 10),
              char('0' + i % 10),
              '\0'};
  return all;
}();

constexpr ArgList args_of(size_t i) {
  switch (i % 5) {
    case 0:
      return {in_text("stA"), in_int16("iB")};
    case 1:
      return {out_text("stOut", 512)};
    case 2:
      return {ref_int16_value("piA"), ref_int16_address("piB"), in_flag("bC")};
    case 3:
      return {ref_text("stA"), in_text("stB"), out_text_raw("stRaw", 1546)};
    default:
      return {};
  }
}

constexpr auto methods = [] {
  std::array<Method, method_count> all{};
  for (size_t i = 0; i < method_count; ++i)
    all[i] = Method{std::string_view(names[i].data(), 5), "", args_of(i)};
  return all;
}();

constexpr ClassIdentity identity{"MANY", "ZarpenQuintor.MANY", "_MANY", {}, {},
                                 {1, 0}, 0x60030000,           {}};
constexpr ClassTable many_class{identity, "_Many", methods};

// The dispatch slots are the same for every class; only the method slots grow.
struct NoDispatch {
  static constexpr DispatchSlots dispatch{};
};

}  // namespace

const void* many_methods_vtable() {
  return &ClassVtable<many_class, NoDispatch>::value;
}

}  // namespace zq::com
