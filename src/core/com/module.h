#pragma once
// What the component knows about its own file: the module handle that its entry point keeps, the
// full path it was loaded from, and the locks that clients put on its class objects.

#include <windows.h>

#include <string>

namespace zq::com {

void keep_module_handle(HMODULE module);

// The full path of the component file, wide so that any directory name survives.
HRESULT module_path(std::wstring& path);

void lock_server(bool lock);
bool server_locked();

}  // namespace zq::com
