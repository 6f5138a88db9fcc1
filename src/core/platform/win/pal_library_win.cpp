// Native library loading, a unit of its own so that the unit tests can put a table of their entries
// in its place while everything else of the platform layer stays the real one.

#include <algorithm>
#include <cstring>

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

// A wide text as UTF-8 text in room bytes, terminator included, cut at a character when it does
// not fit whole. Room for none writes nothing.
void copy_as_utf8(const wchar_t* text, size_t units, char* out, size_t room) {
  if (room == 0) return;
  char whole[path_text_room];
  const int converted = units == 0 || units >= path_units
                            ? 0
                            : WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), whole,
                                                  static_cast<int>(sizeof whole), nullptr, nullptr);
  const size_t length = converted > 0 ? static_cast<size_t>(converted) : 0;
  size_t kept = std::min(length, room - 1);
  // A byte 10xxxxxx continues a character that began before it.
  while (kept > 0 && kept < length && (static_cast<unsigned char>(whole[kept]) & 0xC0) == 0x80)
    --kept;
  std::memcpy(out, whole, kept);
  out[kept] = '\0';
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
  wchar_t path[path_room];
  const DWORD length = own_folder(path);
  copy_as_utf8(path, length, folder, room);
}

}  // namespace zq::pal
