#pragma once
// An automation object of any class: its default interface pointer points here, at the first
// vtable pointer, and its only state is its reference count. The second vtable pointer is the
// object's error-information interface; both are static data of the class, not state.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zq {

// Every call writes its object's reference count twice. Objects that the heap laid side by side
// would share a cache line, and threads calling their own objects would take it from each other
// on every call; so each object fills cache lines of its own. A fixed size rather than
// std::hardware_destructive_interference_size, whose value may change with the tuning flags and
// so must not shape a layout that several units share.
inline constexpr size_t cache_line_size = 64;

struct alignas(cache_line_size) Object {
  const void* vtable;
  const void* error_info_vtable;
  std::atomic<uint32_t> references;
};

// Null when memory is exhausted. The object starts with one reference.
Object* create_object(const void* vtable, const void* error_info_vtable = nullptr);
void destroy_object(Object* object);  // on its last reference
uint32_t live_objects();              // in this process, for unloading the component

// Inline: every call of a method takes and gives back a reference, and a call of these costs as
// much as their atomic step.
inline uint32_t add_ref(Object* object) {
  return object->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

inline uint32_t release(Object* object) {
  const uint32_t left = object->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) destroy_object(object);
  return left;
}

// Holds one reference for a scope.
class ObjectReference {
 public:
  explicit ObjectReference(Object* object) : object_(object) { add_ref(object_); }
  ~ObjectReference() { release(object_); }
  ObjectReference(const ObjectReference&) = delete;
  ObjectReference& operator=(const ObjectReference&) = delete;

 private:
  Object* object_;
};

}  // namespace zq
