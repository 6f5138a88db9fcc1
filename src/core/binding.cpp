#include "core/binding.h"

namespace zq {
namespace {

// The library is loaded once per process: the first binding of any entry maps it and later
// bindings reuse the handle. It is never released, so cached addresses stay valid.
std::atomic<void*> library_module{nullptr};

void* library(const NativeBinding& record, BindingFailure& failure) {
  void* module = library_module.load(std::memory_order_acquire);
  if (module != nullptr) return module;
  pal::Status status = pal::status_out_of_memory;
  module = pal::load_library(record.library_file, &status);
  // The platform answers "not found" also for a library that it found when one that the library
  // imports is missing: only a search that finds no file at all sends the load beside the
  // component, lest a copy there hide why the library that the search found does not load.
  const bool look_beside = module == nullptr && !pal::find_by_standard_search(record.library_file);
  if (look_beside) module = pal::load_library_beside_component(record.library_file, &status);
  if (module == nullptr) {
    failure = {pal::failed(status) ? status : pal::status_entry_not_found, &record, true,
               look_beside};
    return nullptr;
  }
  library_module.store(module, std::memory_order_release);
  return module;
}

}  // namespace

void* bind(NativeBinding& record, BindingFailure& failure) {
  void* module = library(record, failure);
  if (module == nullptr) return nullptr;
  void* address = pal::find_entry(module, record.entry_name);
  if (address == nullptr) {
    failure = {pal::status_entry_not_found, &record, false};
    return nullptr;
  }
  record.address.store(address, std::memory_order_release);
  return address;
}

void forget_bindings_for_testing(std::span<NativeBinding> records) {
  library_module.store(nullptr);
  for (NativeBinding& r : records) r.address.store(nullptr);
}

}  // namespace zq
