/*
 * Holds the module handle that DllMain stores at load, from which the module's path is read, and
 * the LockServer count that DllCanUnloadNow consults.
 */
#include "core/com/module.h"

#include <atomic>
#include <new>

namespace zq::com {
namespace {

// While this is null, GetModuleFileNameW would give the path of the process's executable instead.
HMODULE own_module = nullptr;
std::atomic<long> server_locks{0};

}  // namespace

void keep_module_handle(HMODULE module) {
  own_module = module;
}

HRESULT module_path(std::wstring& path) try {
  path.assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(own_module, path.data(), size);
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    // A path that fills the buffer may have been cut short.
    if (length < size) {
      path.resize(length);
      return S_OK;
    }
    // Doubles the room for each retry: 260 characters, then 520, then 1040.
    path.resize(path.size() * 2);
  }
} catch (const std::bad_alloc&) {
  return E_OUTOFMEMORY;
}

void lock_server(bool lock) {
  // Relaxed order is enough, as the count publishes no other data.
  server_locks.fetch_add(lock ? 1 : -1, std::memory_order_relaxed);
}

bool server_locked() {
  return server_locks.load(std::memory_order_relaxed) > 0;
}

}  // namespace zq::com
