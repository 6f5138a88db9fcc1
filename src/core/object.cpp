#include "core/object.h"

#include <new>

namespace zq {
namespace {
std::atomic<uint32_t> objects{0};
}

Object* create_object(const void* vtable, const void* error_info_vtable) {
  Object* object = new (std::nothrow) Object{vtable, error_info_vtable, 1};
  if (object != nullptr) objects.fetch_add(1, std::memory_order_relaxed);
  return object;
}

uint32_t add_ref(Object* object) {
  return object->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t release(Object* object) {
  uint32_t left = object->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    delete object;
    objects.fetch_sub(1, std::memory_order_relaxed);
  }
  return left;
}

uint32_t live_objects() {
  return objects.load(std::memory_order_relaxed);
}

}  // namespace zq
