#pragma once
// Each method's slot as a late-bound call reaches it, with its arguments already in the slot's
// form: one function per slot, in a table per class that the method's DISPID indexes. Include
// only in the unit that instantiates the class.

#include <array>
#include <type_traits>
#include <utility>

#include "DeclaraFramework.h"
#include "core/com/slot_arguments.h"
#include "core/frame.h"

namespace zq::com {

template <class Param>
Param slot_argument_as(const SlotArgument& a) {
  if constexpr (std::is_same_v<Param, BSTR>)
    return a.text;
  else if constexpr (std::is_same_v<Param, SHORT>)
    return a.value;
  else if constexpr (std::is_same_v<Param, SHORT*>)
    return a.value_ref;
  else if constexpr (std::is_same_v<Param, VARIANT*>)
    return a.variant_ref;
  else {
    static_assert(std::is_same_v<Param, BSTR*>, "a parameter type without a SlotArgument member");
    return a.text_ref;
  }
}

template <class Param>
Param slot_result_as(SlotResult& r) {
  if constexpr (std::is_same_v<Param, SHORT*>)
    return &r.value;
  else {
    static_assert(std::is_same_v<Param, VARIANT*>, "a result type without a SlotResult member");
    return &r.variant;
  }
}

template <const ClassTable& C, size_t Slot, size_t... I>
HRESULT call_slot(Object* self, [[maybe_unused]] const SlotArgument* arguments,
                  SlotResult& result) {
  static constexpr const Method& m = C.methods[Slot];
  return MethodSlot<C, Slot, binding_for<C, Slot>()>::function(
      self,
      slot_argument_as<typename ArgState<m.args[I].kind, m.args[I].buffer_size>::Param>(
          arguments[I])...,
      slot_result_as<typename ResultOf<m.result>::Param>(result));
}

template <const ClassTable& C, size_t Slot>
constexpr LateSlot late_slot() {
  return []<size_t... I>(std::index_sequence<I...>) {
    return &call_slot<C, Slot, I...>;
  }
  (std::make_index_sequence<C.methods[Slot].args.size()>{});
}

template <const ClassTable& C>
inline constexpr auto late_slots = []<size_t... Slot>(std::index_sequence<Slot...>) {
  return std::array<LateSlot, sizeof...(Slot)>{late_slot<C, Slot>()...};
}
(std::make_index_sequence<C.methods.size()>{});

}  // namespace zq::com
