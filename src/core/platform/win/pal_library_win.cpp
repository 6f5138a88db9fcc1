// Native library loading, a unit of its own so that the unit tests can put a table of their entries
// in its place while everything else of the platform layer stays the real one.

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "core/pal.h"
// After windows.h, which pal.h brings.
#include <psapi.h>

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

bool starts_with(const wchar_t* text, const wchar_t* start) {
  return std::wcsncmp(text, start, std::wcslen(start)) == 0;
}

// The path by which a user knows a mapped file. The platform names it by its device
// ("\Device\HarddiskVolume2\Loja\x.dll"), which the drive of that device replaces, or by the
// network's ("\Device\Mup\server\share\x.dll"). Wine 8 answers with the drive already there
// ("\??\Z:\Loja\x.dll", "\??\UNC\server\share\x.dll"). Answers the length in path, 0 when
// the device is no drive's.
size_t user_path(const wchar_t* mapped, wchar_t (&path)[path_room]) {
  const auto join = [&](const wchar_t* start, const wchar_t* rest) -> size_t {
    const size_t length = std::wcslen(start) + std::wcslen(rest);
    if (length >= path_room) return 0;
    std::wcscpy(path, start);
    std::wcscat(path, rest);
    return length;
  };
  constexpr wchar_t wine_network[] = L"\\??\\UNC\\";
  if (starts_with(mapped, wine_network)) return join(L"\\\\", mapped + std::size(wine_network) - 1);
  if (starts_with(mapped, L"\\??\\")) return join(L"", mapped + 4);
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const wchar_t drive[] = {letter, L':', L'\0'};
    wchar_t device[path_room];
    if ((drives & (1u << (letter - L'A'))) == 0 || QueryDosDeviceW(drive, device, path_room) == 0)
      continue;
    const size_t device_length = std::wcslen(device);
    if (starts_with(mapped, device) && mapped[device_length] == L'\\')
      return join(drive, mapped + device_length);
  }
  constexpr wchar_t network[] = L"\\Device\\Mup\\";
  if (starts_with(mapped, network)) return join(L"\\\\", mapped + std::size(network) - 1);
  return 0;
}

// The full path of the file that a data-file load mapped, in path; 0 when the platform cannot
// name it.
size_t mapped_file_path(HMODULE data, wchar_t (&path)[path_room]) {
  // A data-file load marks its handle in the low bits; the mapping starts at the page below.
  void* base = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(data) & ~uintptr_t{0xFFF});
  wchar_t mapped[path_room];
  // The kernel's own, which psapi's GetMappedFileNameW forwards to on every Windows since 7.
  const DWORD length = K32GetMappedFileNameW(GetCurrentProcess(), base, mapped, path_room);
  if (length == 0 || length >= path_room) return 0;
  mapped[length] = L'\0';
  return user_path(mapped, path);
}

}  // namespace

void* load_library(const char* file_name, Status* failure) {
  HMODULE module = LoadLibraryA(file_name);
  if (module == nullptr) *failure = HRESULT_FROM_WIN32(GetLastError());
  return reinterpret_cast<void*>(module);
}

bool find_by_standard_search(const char* file_name, char* path, size_t room) noexcept {
  if (room > 0) path[0] = '\0';
  const HMODULE data = LoadLibraryExA(file_name, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (data == nullptr) {
    // A file that the search found but could not map is found all the same.
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_MOD_NOT_FOUND;
  }
  if (room > 0) {
    wchar_t found[path_room];
    copy_as_utf8(found, mapped_file_path(data, found), path, room);
  }
  FreeLibrary(data);
  return true;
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
