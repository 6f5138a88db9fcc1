#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>

#include "standin_core.h"
#include "standin_files.h"

namespace zq::standin {
namespace {

// Read through the system rather than the C runtime, whose copy of the environment is taken when
// the runtime starts: a test may set these after that, before its first call.
std::wstring environment(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::wstring decoded(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
  std::wstring text(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), length, text.data(), size);
  return text;
}

std::string encoded(std::wstring_view text, UINT code_page) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(code_page, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A file that lines are appended to. Opened for each line and written in one append: a crash loses
// no line that was recorded, other processes can append to the same file, and readers never find
// it held open.
struct AppendFile {
  std::wstring path;  // empty: none
  bool create = false;

  // False when the line could not be written. A file that may not be made and is gone takes
  // nothing: its owner has switched recording off.
  bool append(std::string_view line) const {
    FileHandle file(CreateFileW(
        path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      const DWORD error = GetLastError();
      return !create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
    std::string text(line);
    text += '\n';
    DWORD written = 0;
    return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  }
};

// A broken script or an unwritable log is a fault of whoever set the stand-in up: end the process
// rather than answer calls in a way nobody asked for. The reason goes to stderr for a test, to the
// debugger's output, and into the log when there is one, where a developer whose point-of-sale
// program has no console reads it. Nothing else is written on the way out.
[[noreturn]] void give_up(const AppendFile& log, std::wstring_view reason) {
  const std::wstring report = L"Zarpenframework.dll (stand-in): " + std::wstring(reason);
  std::fprintf(stderr, "%s\n", encoded(report, CP_ACP).c_str());
  std::fflush(stderr);
  OutputDebugStringW((report + L"\n").c_str());
  if (!log.path.empty()) log.append(encoded(report, CP_UTF8));
  ExitProcess(3);
}

// Its address names the module that it lies in: this library.
constexpr char inside_this_library = 0;

std::wstring library_path() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&inside_this_library), &self))
    give_up({}, L"cannot find its own file");
  // Grown until the whole path fits: a folder may lie deeper than the classic limit.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) give_up({}, L"cannot find its own file");
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool file_exists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The whole file, or false when it cannot be read.
bool read_file(const std::wstring& path, std::string& contents) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  char block[4096];
  DWORD got = 0;
  contents.clear();
  while (ReadFile(file.get(), block, sizeof block, &got, nullptr)) {
    if (got == 0) return true;
    contents.append(block, got);
  }
  return false;
}

Standin::Recorder recorder_for(const AppendFile& log) {
  if (log.path.empty()) return {};
  return [log](std::string_view line) {
    if (!log.append(line)) give_up(log, L"cannot append to the log " + log.path);
  };
}

// A soak in a script host cannot read its own memory: with ZQ_STANDIN_MEMORY naming a file, every
// ZQ_STANDIN_MEMORY_EVERY-th call (1000 unless set) appends "<calls> <private bytes>" of the
// process that the library is loaded in.
class MemorySamples {
 public:
  MemorySamples() : samples_{environment(L"ZQ_STANDIN_MEMORY"), true} {
    const std::wstring every = environment(L"ZQ_STANDIN_MEMORY_EVERY");
    if (!every.empty()) every_ = std::wcstoul(every.c_str(), nullptr, 10);
    if (every_ == 0) every_ = 1000;
  }

  void count_call(const AppendFile& log) {
    if (samples_.path.empty()) return;
    const unsigned long n = ++calls_;
    if (n % every_ != 0) return;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
      give_up(log, L"cannot read the process's memory");
    if (!samples_.append(std::to_string(n) + " " + std::to_string(counters.PagefileUsage)))
      give_up(log, L"cannot append to " + samples_.path);
  }

 private:
  AppendFile samples_;
  unsigned long every_ = 0;
  std::atomic<unsigned long> calls_{0};
};

struct Library {
  Files files = find_files(environment(L"ZQ_STANDIN_SCRIPT"), environment(L"ZQ_STANDIN_LOG"),
                           library_path(), file_exists);
  AppendFile log{files.log, files.create_log};
  Standin standin{entries, recorder_for(log)};
  MemorySamples memory;

  Library() {
    if (files.script.empty()) return;
    std::string rules;
    if (!read_file(files.script, rules)) give_up(log, L"cannot read the script " + files.script);
    try {
      standin.set_script(rules);
    } catch (const ScriptError& e) {
      give_up(log, files.script + L": " + decoded(e.what(), CP_ACP));
    }
  }
};

// Set up on the first call of any entry, so that loading the library reads nothing.
Library& library() {
  static Library instance;
  return instance;
}

}  // namespace

int32_t answer(size_t entry, std::span<const NativeArg> args) {
  Library& l = library();
  l.memory.count_call(l.log);
  return l.standin.answer(entry, args);
}

}  // namespace zq::standin
