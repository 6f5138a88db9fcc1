// Native library loading, a unit of its own so that the unit tests can put a table of their entries
// in its place while everything else of the platform layer stays the real one.

#include <cwchar>

#include "core/pal.h"

namespace zq::pal {
namespace {

// Room for the folder and the file name; a component deeper than that is not looked beside.
constexpr DWORD path_room = path_units;

// The full path of the file that this unit is linked into, the component, up to and with the last
// backslash; 0 (with the thread's last error set) when it cannot be had whole.
DWORD own_folder(wchar_t (&path)[path_room]) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&own_folder), &module))
    return 0;
  const DWORD length = GetModuleFileNameW(module, path, path_room);
  if (length == 0 || length >= path_room) {
    if (length != 0) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DWORD folder_end = length;
  while (folder_end > 0 && path[folder_end - 1] != L'\\' && path[folder_end - 1] != L'/')
    --folder_end;
  path[folder_end] = L'\0';
  return folder_end;
}

}  // namespace

void* load_library(const char* file_name, Status* failure) {
  HMODULE module = LoadLibraryA(file_name);
  if (module == nullptr) *failure = HRESULT_FROM_WIN32(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* find_entry(void* module, const char* entry_name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), entry_name));
}

void* load_library_beside_component(const char* file_name, Status* failure) {
  wchar_t path[path_room];
  const DWORD folder_length = own_folder(path);
  // The file name is narrow text, read with the code page that the standard search reads it in.
  if (folder_length == 0 ||
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, file_name, -1, path + folder_length,
                          static_cast<int>(path_room - folder_length)) == 0) {
    *failure = HRESULT_FROM_WIN32(GetLastError());
    return nullptr;
  }
  // Loaded so, the library's own dependencies are looked for beside it first, as they would be
  // had the standard search found it there.
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) *failure = HRESULT_FROM_WIN32(GetLastError());
  return reinterpret_cast<void*>(module);
}

void component_folder(char* folder, size_t room) noexcept {
  if (room == 0) return;
  wchar_t path[path_room];
  folder[0] = '\0';
  if (own_folder(path) == 0) return;
  // UTF-8 that does not fit whole is cut at a character: the conversion writes nothing then, so
  // the path is shortened until it fits.
  for (int length = static_cast<int>(std::wcslen(path)); length > 0; --length) {
    const int written = WideCharToMultiByte(CP_UTF8, 0, path, length, folder,
                                            static_cast<int>(room - 1), nullptr, nullptr);
    if (written > 0) {
      folder[written] = '\0';
      return;
    }
  }
}

}  // namespace zq::pal
