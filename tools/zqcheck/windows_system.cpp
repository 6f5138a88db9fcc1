/*
 * Answers the diagnostic's questions about registry, files, search folders and library loading
 * through the Windows API. Text is UTF-8 on the outside and UTF-16 towards the platform, with
 * wide_of and utf8_of converting at each crossing. Handles go into owners that close them on every
 * return path, and calls that report a length share one loop that enlarges the buffer. Failures
 * come back as empty values or, from load_library, as a message.
 */
#include "windows_system.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace zqcheck {
namespace {

// Files larger than this are no library of a till; reading them whole would only cost memory.
constexpr LONGLONG largest_file = 512LL << 20;

// The closing function is part of the type, so an owner needs nothing but the handle to be built.
template <class Handle, auto close>
struct Closer {
  void operator()(Handle h) const { close(h); }
};
// Strips the pointer so that get() returns the handle type itself. Only null counts as empty here:
// a call that reports failure with INVALID_HANDLE_VALUE must be checked before its result is
// wrapped.
template <class Handle, auto close>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Closer<Handle, close>>;

using UniqueKey = Owned<HKEY, RegCloseKey>;
using UniqueFile = Owned<HANDLE, CloseHandle>;
using UniqueFind = Owned<HANDLE, FindClose>;
using UniqueLibrary = Owned<HMODULE, FreeLibrary>;

// Names the registry view explicitly, so the answer does not depend on whether this process is
// 32-bit or 64-bit.
REGSAM view_flag(View view) {
  return view == View::thirty_two ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// Null covers a missing key as well as one that may not be read.
UniqueKey open_key(View view, const std::string& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, wide_of(key).c_str(), 0, KEY_READ | view_flag(view),
                    &opened) != ERROR_SUCCESS)
    return nullptr;
  return UniqueKey(opened);
}

// A text of a platform call that answers a length: the length needed when the room is short.
template <class Call>
std::wstring platform_text(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  // The text can grow between two calls, so the new size may again be too small; after four
  // attempts the answer is empty, as for a failure.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return {};
    // On success the length leaves out the terminator and is thus below the room; a length equal
    // to the room or above it means the text did not fit.
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.assign(length + 1, L'\0');
  }
  return {};
}

std::string expanded(const std::wstring& text) {
  return utf8_of(platform_text([&text](wchar_t* room, DWORD size) {
    // Its count includes the terminator, whether the text fitted or not.
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), room, size);
    // Turns the count into what platform_text expects. With room for 260, a count of 3 becomes
    // length 2, while a count of 300 is passed on and leads to a second call with 301.
    return needed == 0 || needed > size ? needed : needed - 1;
  }));
}

DWORD attributes(const std::string& path) {
  return GetFileAttributesW(wide_of(path).c_str());
}

}  // namespace

// The platform call rejects a length of zero, so empty text returns early. The first call only
// measures; as the size is given explicitly, no terminator is counted. Five bytes "Caf\xC3\xA9"
// become four units.
std::wstring wide_of(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// The reverse of wide_of, measured and then filled in the same way. The last two arguments must be
// null for UTF-8.
std::string utf8_of(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

// Resolves a relative path against the current folder; the platform does this on the text alone,
// so a result does not mean that the file exists.
std::optional<std::string> full_path(const std::string& path) {
  const std::wstring given = wide_of(path);
  const std::wstring full = platform_text([&given](wchar_t* room, DWORD size) {
    return GetFullPathNameW(given.c_str(), size, room, nullptr);
  });
  if (full.empty()) return std::nullopt;
  return utf8_of(full);
}

// True for a 32-bit process running on 64-bit Windows; search_folders relies on this to choose the
// system folder.
bool WindowsSystem::is_64_bit_windows() const {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool WindowsSystem::key_exists(View view, const std::string& key) const {
  return open_key(view, key) != nullptr;
}

// Gives no value for a missing key, a missing value or a type other than the two text types. An
// empty text is still a value.
std::optional<std::string> WindowsSystem::read_text(View view, const std::string& key,
                                                    const std::string& name) const {
  const UniqueKey opened = open_key(view, key);
  if (!opened) return std::nullopt;
  const std::wstring value_name = wide_of(name);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0, size = 0;
    // Without a buffer the call reports only type and size, the size in bytes.
    if (RegQueryValueExW(opened.get(), value_name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      return std::nullopt;
    // One unit more than reported: 10 bytes give 6 units, and so 12 bytes of room. The unit also
    // covers an odd byte count, which the division rounds down.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD room = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LONG status = RegQueryValueExW(opened.get(), value_name.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(text.data()), &room);
    if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
    if (status != ERROR_SUCCESS) return std::nullopt;
    // A value stored with or without its terminator reads the same.
    text.resize(room / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    // Only the expandable type has its %NAME% parts replaced; in a plain text they stay as they
    // are.
    return type == REG_EXPAND_SZ ? expanded(text) : utf8_of(text);
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> WindowsSystem::read_file(const std::string& path) const {
  // Sharing everything lets the file be read while another program has it open for writing or is
  // about to delete it.
  HANDLE opened = CreateFileW(wide_of(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Checked before wrapping, because this value is not null and the owner would try to close it.
  if (opened == INVALID_HANDLE_VALUE) return std::nullopt;
  const UniqueFile file(opened);
  LARGE_INTEGER size;
  // The limit also keeps each size below within the DWORD that ReadFile takes.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > largest_file) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  // A read may deliver less than asked. Zero bytes before the end means the file shrank after it
  // was measured, and a partial content is not returned. An empty file skips the loop and yields
  // an empty vector.
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read,
                  nullptr) ||
        read == 0)
      return std::nullopt;
    done += read;
  }
  return bytes;
}

bool WindowsSystem::file_exists(const std::string& path) const {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WindowsSystem::is_folder(const std::string& path) const {
  const DWORD a = attributes(path);
  // The invalid value has all bits set, the directory bit among them, so without the first test a
  // missing path would pass for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Lists full paths in the order the platform finds them. A missing folder and one without programs
// both give an empty list.
std::vector<std::string> WindowsSystem::programs_in(const std::string& folder) const {
  std::vector<std::string> programs;
  WIN32_FIND_DATAW found;
  HANDLE first = FindFirstFileW(wide_of(join_path(folder, "*.exe")).c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) return programs;
  const UniqueFind search(first);
  // The opening call has already filled in the first match, so it is handled before the next is
  // asked for.
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      programs.push_back(join_path(folder, utf8_of(found.cFileName)));
  } while (FindNextFileW(search.get(), &found));
  return programs;
}

// The order of the standard search with safe library search on, the platform's default: the
// program's folder, the system folder (for a 32-bit process on 64-bit Windows the one that the
// file system shows it there, SysWOW64), the 16-bit system folder, the Windows folder, the
// current folder, the folders of PATH.
std::vector<SearchFolder> WindowsSystem::search_folders(
    const std::optional<std::string>& application) const {
  std::vector<SearchFolder> folders;
  if (application) folders.push_back({"application folder", *application});
  const std::wstring system = is_64_bit_windows() ? platform_text([](wchar_t* room, DWORD size) {
    return GetSystemWow64DirectoryW(room, size);
  })
                                                  : platform_text([](wchar_t* room, DWORD size) {
                                                      return GetSystemDirectoryW(room, size);
                                                    });
  const std::string windows = utf8_of(
      platform_text([](wchar_t* room, DWORD size) { return GetWindowsDirectoryW(room, size); }));
  folders.push_back({"system folder", utf8_of(system)});
  folders.push_back({"16-bit system folder", join_path(windows, "System")});
  folders.push_back({"Windows folder", windows});
  // This call takes the size first, unlike the folder calls above.
  folders.push_back({"current folder", utf8_of(platform_text([](wchar_t* room, DWORD size) {
                       return GetCurrentDirectoryW(size, room);
                     }))});
  const std::string path = utf8_of(platform_text(
      [](wchar_t* room, DWORD size) { return GetEnvironmentVariableW(L"PATH", room, size); }));
  size_t at = 0;
  // Empty entries are skipped: C:\a;;C:\b gives two folders. At the last entry the search finds no
  // separator, end becomes the text's size, and the next start lies past it, which ends the loop.
  while (at <= path.size()) {
    const size_t end = std::min(path.find(';', at), path.size());
    std::string entry = path.substr(at, end - at);
    // Quotes come off only as a pair; the length test keeps a single quote character from counting
    // as both ends.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
      entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) folders.push_back({"PATH", entry});
    at = end + 1;
  }
  return folders;
}

// Returns an empty text on success and a description otherwise. Loading really runs the library's
// start-up code, and the owner unloads it again on return. The path should be absolute, as the
// platform leaves the altered search undefined for relative ones.
std::string WindowsSystem::load_library(const std::string& path) {
  // No dialog about a missing import: the failure is reported, not shown.
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  // Its imports are searched from its own folder first, as for a client that lies there.
  const UniqueLibrary library(
      LoadLibraryExW(wide_of(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  // Taken before any other platform call, since those may overwrite it.
  const DWORD error = GetLastError();
  // The mode belongs to the thread, so the caller gets its own back whether or not the load
  // worked.
  SetThreadErrorMode(previous_mode, nullptr);
  if (library) return {};
  wchar_t text[512] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     text, static_cast<DWORD>(std::size(text)), nullptr);
  std::wstring message(text, length);
  // System messages end in a full stop and a line break, which would disturb a one-line report.
  // Error 126 becomes "error 126: The specified module could not be found" on an English system.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return "error " + std::to_string(error) + (message.empty() ? "" : ": " + utf8_of(message));
}

}  // namespace zqcheck
