#pragma once
// An automation object of any class: its default interface pointer points here, at the first
// vtable pointer, and its only state is its reference count. The second vtable pointer is the
// object's error-information interface; both are static data of the class, not state.

#include <atomic>
#include <cstdint>

namespace zq {

struct Object {
  const void* vtable;
  const void* error_info_vtable;
  std::atomic<uint32_t> references;
};

// Null when memory is exhausted. The object starts with one reference.
Object* create_object(const void* vtable, const void* error_info_vtable = nullptr);
uint32_t add_ref(Object* object);
uint32_t release(Object* object);  // destroys the object on its last reference
uint32_t live_objects();           // in this process, for unloading the component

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
