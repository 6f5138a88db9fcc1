#pragma once
// Calls a method of a default interface through its vtable slot, as a client compiled against the
// type library does: the interface pointer first, the arguments, the [out, retval] result last.

#include <windows.h>

namespace zqtest {

inline constexpr int standard_slots = 7;

// The result pointer points at a short, or at a VARIANT for a method with a VARIANT result.
template <class Result, class... Args>
HRESULT call_slot(IDispatch* object, int slot, Result* result, Args... args) {
  using Method = HRESULT(__stdcall*)(IDispatch*, Args..., Result*);
  void** vtable = *reinterpret_cast<void***>(object);
  return reinterpret_cast<Method>(vtable[standard_slots + slot])(object, args..., result);
}

}  // namespace zqtest
