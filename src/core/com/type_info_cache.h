#pragma once
// The type library embedded in the component, loaded once per process when a late-bound caller
// first needs it, and the descriptions of every class's default interface that IDispatch serves.

#include <windows.h>

#include <cstddef>

namespace zq::com {

struct InterfaceTypeInfo {
  ITypeInfo* described;  // as the type library lists the interface: its dispatch description
  ITypeInfo* vtable;     // its vtable half, through which names resolve and calls are made
};

// The pointers are borrowed from the cache and stay valid until the module is unloaded.
HRESULT type_info_of(size_t class_index, InterfaceTypeInfo& out);

// Only for the module's unload, when no code of the component runs any more.
void release_type_infos();

}  // namespace zq::com
