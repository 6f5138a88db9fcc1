#include "windows_registry.h"

#include <windows.h>

#include <cstring>

namespace keysweep {
namespace {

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
  const LONG status = RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &opened_key);
  return opened(status, opened_key, key);
}

OpenResult WindowsRegistry::open(const wchar_t* path, KeyHandle* key) {
  HKEY opened_key = nullptr;
  const LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &opened_key);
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

bool WindowsRegistry::first_subkey(KeyHandle key, WidePath& name) {
  DWORD length = static_cast<DWORD>(name.size());
  return RegEnumKeyExW(static_cast<HKEY>(key), 0, name.data(), &length, nullptr, nullptr, nullptr,
                       nullptr) == ERROR_SUCCESS;
}

bool WindowsRegistry::delete_leaf(const wchar_t* path) {
  return RegDeleteKeyW(HKEY_CLASSES_ROOT, path) == ERROR_SUCCESS;
}

void WindowsRegistry::close(KeyHandle key) {
  RegCloseKey(static_cast<HKEY>(key));
}

bool WindowsRegistry::widen(const char* narrow, WidePath& wide) {
  return MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide.data(), static_cast<int>(wide.size())) !=
         0;
}

}  // namespace keysweep
