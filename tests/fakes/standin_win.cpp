#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "standin_core.h"

namespace zq::standin {
namespace {

// Read through the system rather than the C runtime, whose copy of the environment is taken when
// the runtime starts: a test may set these after that, before its first call.
std::string environment(const char* name) {
  DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) return {};
  std::string value(size, '\0');
  value.resize(GetEnvironmentVariableA(name, value.data(), size));
  return value;
}

// A broken script or an unwritable log is a fault of the test that set it up: end the process
// with the reason on stderr rather than answer calls in a way the test did not ask for.
[[noreturn]] void give_up(const std::string& reason) {
  std::fprintf(stderr, "Zarpenframework.dll (stand-in): %s\n", reason.c_str());
  std::fflush(stderr);
  ExitProcess(3);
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

// Opened for each line and written in one append: a crash loses no line that was recorded, other
// processes can append to the same log, and readers never find it held open.
void append_line(const std::string& path, std::string_view line) {
  FileHandle file(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) give_up("cannot open the log " + path);
  std::string text(line);
  text += '\n';
  DWORD written = 0;
  if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size())
    give_up("cannot append to the log " + path);
}

Standin::Recorder log_recorder() {
  std::string path = environment("ZQ_STANDIN_LOG");
  if (path.empty()) return {};
  return [path](std::string_view line) { append_line(path, line); };
}

// A soak in a script host cannot read its own memory: with ZQ_STANDIN_MEMORY naming a file, every
// ZQ_STANDIN_MEMORY_EVERY-th call (1000 unless set) appends "<calls> <private bytes>" of the
// process that the library is loaded in.
class MemorySamples {
 public:
  MemorySamples() : path_(environment("ZQ_STANDIN_MEMORY")) {
    const std::string every = environment("ZQ_STANDIN_MEMORY_EVERY");
    if (!every.empty()) every_ = std::strtoul(every.c_str(), nullptr, 10);
    if (every_ == 0) every_ = 1000;
  }

  void count_call() {
    if (path_.empty()) return;
    const unsigned long n = ++calls_;
    if (n % every_ != 0) return;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
      give_up("cannot read the process's memory");
    append_line(path_, std::to_string(n) + " " + std::to_string(counters.PagefileUsage));
  }

 private:
  std::string path_;
  unsigned long every_ = 0;
  std::atomic<unsigned long> calls_{0};
};

struct Library {
  Standin standin{entries, log_recorder()};
  MemorySamples memory;

  Library() {
    const std::string path = environment("ZQ_STANDIN_SCRIPT");
    if (path.empty()) return;
    std::ifstream file(path, std::ios::binary);
    if (!file) give_up("cannot read the script " + path);
    std::ostringstream text;
    text << file.rdbuf();
    try {
      standin.set_script(text.str());
    } catch (const ScriptError& e) {
      give_up(path + ": " + e.what());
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
  l.memory.count_call();
  return l.standin.answer(entry, args);
}

}  // namespace zq::standin
