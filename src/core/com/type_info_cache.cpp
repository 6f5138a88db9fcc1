#include "core/com/type_info_cache.h"

#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "core/com/com_ptr.h"
#include "core/com/identifiers.h"
#include "core/com/module.h"

namespace zq::com {
namespace {

struct LoadedLibrary {
  ComPtr<ITypeLib> library;
  std::array<ComPtr<ITypeInfo>, class_count> described;
  std::array<ComPtr<ITypeInfo>, class_count> vtable;
};

std::atomic<LoadedLibrary*> loaded{nullptr};

// The type library lists a dual interface in its dispatch form. ITypeInfo::Invoke has to call the
// vtable slots, so calls go through the interface form, which the dispatch form refers to at -1.
HRESULT vtable_half(ITypeInfo* described, ComPtr<ITypeInfo>& half) {
  HREFTYPE reference = 0;
  HRESULT hr = described->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference);
  if (FAILED(hr)) return hr;
  return described->GetRefTypeInfo(reference, half.put());
}

HRESULT load(LoadedLibrary& into) {
  std::wstring path;
  HRESULT hr = module_path(path);
  if (FAILED(hr)) return hr;
  hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, into.library.put());
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < class_count; ++i) {
    const IID iid = platform_guid(component_classes[i]->identity.iid);
    hr = into.library->GetTypeInfoOfGuid(iid, into.described[i].put());
    if (FAILED(hr)) return hr;
    hr = vtable_half(into.described[i].get(), into.vtable[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT type_info_of(size_t class_index, InterfaceTypeInfo& out) {
  LoadedLibrary* current = loaded.load(std::memory_order_acquire);
  if (current == nullptr) {
    std::unique_ptr<LoadedLibrary> fresh(new (std::nothrow) LoadedLibrary);
    if (fresh == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = load(*fresh);
    if (FAILED(hr)) return hr;
    // Without a lock two first callers may both load; the first to publish wins and the other
    // drops its copy.
    if (loaded.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel))
      current = fresh.release();
  }
  out = {current->described[class_index].get(), current->vtable[class_index].get()};
  return S_OK;
}

void release_type_infos() {
  delete loaded.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace zq::com
