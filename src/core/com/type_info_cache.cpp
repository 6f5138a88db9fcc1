#include "core/com/type_info_cache.h"

#include <array>
#include <memory>
#include <new>
#include <string>
#include <utility>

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

// Set once, by the one thread that loads the library, and read only after the platform's one-time
// initialization has said that it is set.
INIT_ONCE load_once = INIT_ONCE_STATIC_INIT;
LoadedLibrary* loaded = nullptr;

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

// Fails, leaving the initialization to the next caller, when the library cannot be loaded.
BOOL CALLBACK load_library(INIT_ONCE*, void* status, void**) {
  HRESULT& hr = *static_cast<HRESULT*>(status);
  std::unique_ptr<LoadedLibrary> fresh(new (std::nothrow) LoadedLibrary);
  hr = fresh == nullptr ? E_OUTOFMEMORY : load(*fresh);
  if (FAILED(hr)) return FALSE;
  loaded = fresh.release();
  return TRUE;
}

}  // namespace

// The first callers wait for one of them to load, rather than each loading a copy and all but
// one giving theirs back: the automation runtime keeps one cache of loaded libraries per process,
// and a library given back there while another thread loads the same file can be handed to that
// thread as it is freed.
HRESULT type_info_of(size_t class_index, InterfaceTypeInfo& out) {
  HRESULT hr = E_FAIL;
  if (!InitOnceExecuteOnce(&load_once, load_library, &hr, nullptr)) return hr;
  out = {loaded->described[class_index].get(), loaded->vtable[class_index].get()};
  return S_OK;
}

void release_type_infos() {
  delete std::exchange(loaded, nullptr);
}

}  // namespace zq::com
