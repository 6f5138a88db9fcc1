/*
 * Creates and destroys objects on the heap, keeping one process-wide count in step for
 * live_objects to read.
 */
#include "core/object.h"

#include <new>

namespace zq {
namespace {
std::atomic<uint32_t> objects{0};
}

Object* create_object(const void* vtable, const void* error_info_vtable) {
  Object* object = new (std::nothrow) Object{vtable, error_info_vtable, 1};
  // A failed allocation is never counted, because no destroy_object call would follow to subtract
  // it.
  if (object != nullptr) objects.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void destroy_object(Object* object) {
  delete object;
  objects.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t live_objects() {
  return objects.load(std::memory_order_relaxed);
}

}  // namespace zq
