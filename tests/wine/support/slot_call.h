#pragma once
// Calls a method of a default interface through its vtable slot, as a client compiled against the
// type library does: the interface pointer first, the arguments, the [out, retval] result last.

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zqtest {

inline constexpr int standard_slots = 7;

// The result pointer points at a short, or at a VARIANT for a method with a VARIANT result.
template <class Result, class... Args>
HRESULT call_slot(IDispatch* object, int slot, Result* result, Args... args) {
  using Method = HRESULT(__stdcall*)(IDispatch*, Args..., Result*);
  void** vtable = *reinterpret_cast<void***>(object);
  return reinterpret_cast<Method>(vtable[standard_slots + slot])(object, args..., result);
}

// One argument as it occupies its stack slot: a pointer, or an integer widened to the slot.
using Word = uintptr_t;

// The most arguments a method of any class takes, with room to spare (iCFBPAbrir takes thirteen).
inline constexpr size_t max_words = 16;

template <size_t... I>
HRESULT call_with_words(IDispatch* object, int slot, void* result,
                        [[maybe_unused]] const Word* words, std::index_sequence<I...>) {
  return call_slot(object, slot, result, words[I]...);
}

template <size_t Count>
HRESULT call_with(IDispatch* object, int slot, void* result, const Word* words) {
  return call_with_words(object, slot, result, words, std::make_index_sequence<Count>{});
}

inline constexpr auto word_callers = []<size_t... Count>(std::index_sequence<Count...>) {
  return std::array{&call_with<Count>...};
}
(std::make_index_sequence<max_words + 1>{});

// Calls a slot with count argument words (at most max_words), whatever the method's kinds.
inline HRESULT call_slot_with_words(IDispatch* object, int slot, void* result, const Word* words,
                                    size_t count) {
  return word_callers[count](object, slot, result, words);
}

}  // namespace zqtest
