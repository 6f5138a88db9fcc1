#pragma once
// Lazy binding of native entries: each entry is looked up on its first call and its address kept
// for the life of the component. No lock: concurrent first calls may both bind, storing the same
// address; the cached address is one pointer, read and written whole.

#include <atomic>
#include <span>

#include "core/pal.h"

namespace zq {

inline constexpr const char native_library_file[] = "Zarpenframework.dll";

struct NativeBinding {
  const char* library_file;
  const char* entry_name;
  std::atomic<void*> address{nullptr};
};

// What could not be bound. It holds no text of its own, so that a failure under exhausted memory
// needs no allocation to be told.
struct BindingFailure {
  pal::Status status = pal::status_ok;
  const NativeBinding* record = nullptr;
  bool library_missing = false;          // else the library lacks the record's entry
  bool looked_beside_component = false;  // else the standard search found the library file
};

// The slow path of resolve(): loads the library if no entry was bound before, looks the entry up
// and caches it. Returns null and fills failure when either step fails; the record stays unbound.
// A library file that the platform's standard search does not find is looked for once more in the
// component's own folder; one that the search finds is the library, whether it loads or not.
void* bind(NativeBinding& record, BindingFailure& failure);

inline void* resolve(NativeBinding& record, BindingFailure& failure) {
  void* address = record.address.load(std::memory_order_acquire);
  return address != nullptr ? address : bind(record, failure);
}

// Tests only: forget the loaded library and the given records, as after a fresh load.
void forget_bindings_for_testing(std::span<NativeBinding> records);

}  // namespace zq
