#pragma once
// The native entries of Zarpenframework.dll: one binding record per method of each group class,
// derived from the class's method table. The aggregate class's methods use their twins' records:
// 268 records in all.

#include <array>
#include <utility>

#include "DUAL.h"
#include "ECF.h"
#include "MODEM.h"
#include "UTIL.h"
#include "core/binding.h"

namespace zq {

template <const ClassTable& C, size_t... Slot>
constexpr std::array<NativeBinding, sizeof...(Slot)> make_bindings(std::index_sequence<Slot...>) {
  return {NativeBinding{native_library_file, entry_name<C, Slot>.data()}...};
}

template <const ClassTable& C>
inline constinit std::array<NativeBinding, C.methods.size()> bindings_of =
    make_bindings<C>(std::make_index_sequence<C.methods.size()>{});

// The record a method of a table calls through: a twin calls through its group row's record, so
// an entry bound through either class form is bound for both.
template <const ClassTable& C, size_t Slot>
constexpr NativeBinding& binding_for() {
  if constexpr (C.twin_rows.empty()) {
    return bindings_of<C>[Slot];
  } else {
    constexpr RowReference twin = C.twin_rows[Slot];
    return binding_for<*twin.table, twin.slot>();
  }
}

// The group classes whose records this unit declares.
inline constexpr const ClassTable* group_classes[] = {&MODEM_class, &ECF_class, &DUAL_class,
                                                      &UTIL_class};

}  // namespace zq
