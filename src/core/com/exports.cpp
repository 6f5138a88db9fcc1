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
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) zq::com::keep_module_handle(instance);
  return TRUE;
}

STDAPI DllCanUnloadNow() {
  if (zq::live_objects() != 0 || zq::com::server_locked()) return S_FALSE;
  zq::com::release_type_infos();
  return S_OK;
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
