#pragma once
// The component's registry entries under HKEY_CLASSES_ROOT and its type library's registration.

#include <windows.h>

namespace zq::com {

HRESULT register_server();
HRESULT unregister_server();

}  // namespace zq::com
