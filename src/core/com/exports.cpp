// The four entry points of an in-process automation server, and the module's entry point.

#include <olectl.h>
#include <windows.h>

#include <array>
#include <utility>

#include "core/com/com_class.h"
#include "core/com/identifiers.h"
#include "core/com/module.h"
#include "core/com/registration.h"
#include "core/com/type_info_cache.h"
#include "core/object.h"

namespace zq::com {
namespace {

template <size_t... I>
constexpr std::array<IClassFactory* (*)(), class_count> factories(std::index_sequence<I...>) {
  return {&class_factory<*component_classes[I]>...};
}

constexpr auto class_factories = factories(std::make_index_sequence<class_count>{});

}  // namespace
}  // namespace zq::com

// Loading does no work of its own: the type library and the native library wait for first use.
//
// The cached type information is given back when the module is unloaded, and not when
// DllCanUnloadNow answers yes: that answer races with any thread that creates an object just after
// it and borrows the cached pointers, whereas once the module is unloaded no thread can be inside
// it. Under the loader lock this only drops references on objects of the automation runtime,
// which the module imports and so is still loaded, and which frees memory without loading
// anything. When the process is terminating (`reserved` set) nothing is given back: other modules
// may already be gone, and the process's memory goes with it.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) zq::com::keep_module_handle(instance);
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) zq::com::release_type_infos();
  return TRUE;
}

STDAPI DllCanUnloadNow() {
  return zq::live_objects() != 0 || zq::com::server_locked() ? S_FALSE : S_OK;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
  using namespace zq::com;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (size_t i = 0; i < class_count; ++i)
    if (clsid == platform_guid(zq::component_classes[i]->identity.clsid))
      return class_factories[i]()->QueryInterface(riid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllRegisterServer() {
  return zq::com::register_server();
}

STDAPI DllUnregisterServer() {
  return zq::com::unregister_server();
}
