#include "windows_registry.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <type_traits>

// Deletes the key that the handle designates, the very key that was opened, link or not. The
// registry functions delete by name and follow a link there, which would take the sweep out of
// its trees; the toolchain's headers do not declare this one.
extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);

namespace keysweep {
namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

OpenResult opened(LONG status, HKEY opened_key, KeyHandle* key) {
  if (status == ERROR_SUCCESS) {
    *key = opened_key;
    return OpenResult::opened;
  }
  return status == ERROR_FILE_NOT_FOUND ? OpenResult::not_found : OpenResult::failed;
}

}  // namespace

OpenResult WindowsRegistry::open(const char* path, KeyHandle* key) {
  HKEY opened_key = nullptr;
  const LONG status =
      RegOpenKeyExA(HKEY_CLASSES_ROOT, path, REG_OPTION_OPEN_LINK, KEY_READ, &opened_key);
  return opened(status, opened_key, key);
}

OpenResult WindowsRegistry::open(const wchar_t* path, KeyHandle* key) {
  HKEY opened_key = nullptr;
  const LONG status =
      RegOpenKeyExW(HKEY_CLASSES_ROOT, path, REG_OPTION_OPEN_LINK, KEY_READ, &opened_key);
  return opened(status, opened_key, key);
}

bool WindowsRegistry::read_default_value(KeyHandle key, NarrowText& value) {
  // Zeroed first: a value stored without its terminator still ends in one unless it fills the
  // whole buffer, and then it is refused rather than cut.
  value.fill('\0');
  LONG size = static_cast<LONG>(value.size());
  return RegQueryValueA(static_cast<HKEY>(key), nullptr, value.data(), &size) == ERROR_SUCCESS &&
         std::memchr(value.data(), '\0', value.size()) != nullptr;
}

// A name may hold a NUL character. Cut there, it would name another key or, cut to nothing, the
// parent itself, whose walk would then start again one level deeper without end.
bool WindowsRegistry::first_subkey(KeyHandle key, WidePath& name) {
  DWORD length = static_cast<DWORD>(name.size());
  return RegEnumKeyExW(static_cast<HKEY>(key), 0, name.data(), &length, nullptr, nullptr, nullptr,
                       nullptr) == ERROR_SUCCESS &&
         std::wcslen(name.data()) == length;
}

bool WindowsRegistry::delete_leaf(const wchar_t* path) {
  HKEY opened_key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, REG_OPTION_OPEN_LINK, DELETE, &opened_key) !=
      ERROR_SUCCESS)
    return false;
  const UniqueKey key(opened_key);
  return NT_SUCCESS(NtDeleteKey(key.get()));
}

void WindowsRegistry::close(KeyHandle key) {
  RegCloseKey(static_cast<HKEY>(key));
}

bool WindowsRegistry::widen(const char* narrow, WidePath& wide) {
  return MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide.data(), static_cast<int>(wide.size())) !=
         0;
}

}  // namespace keysweep
