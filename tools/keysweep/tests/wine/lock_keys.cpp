// keysweep_lock PROGRAM KEY...: runs PROGRAM while the given keys below HKEY_CLASSES_ROOT cannot
// be deleted, then makes them deletable again, and exits with PROGRAM's exit code.
//
// A key is locked by giving it another owner and a list of rights without DELETE: Wine grants
// DELETE to a key's owner whatever the list says. Wine keeps no security of keys across a restart
// of its server, so the lock holds only while this program runs, and PROGRAM runs as its child.

#include <windows.h>
// After windows.h, whose types it uses.
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using UniqueDescriptor = std::unique_ptr<void, LocalFreer>;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Sets the security parts named by which from SDDL text; false on any failure.
bool set_security(const wchar_t* key_path, REGSAM access, const wchar_t* sddl,
                  SECURITY_INFORMATION which) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &raw, nullptr))
    return false;
  const UniqueDescriptor descriptor(raw);
  HKEY raw_key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_path, 0, access, &raw_key) != ERROR_SUCCESS)
    return false;
  const UniqueKey key(raw_key);
  return RegSetKeySecurity(key.get(), which, descriptor.get()) == ERROR_SUCCESS;
}

// Owned by the system, readable by everyone, and its rights list still changeable for the unlock.
bool lock(const wchar_t* key_path) {
  return set_security(key_path, WRITE_OWNER | WRITE_DAC, L"O:SYD:P(A;;KRWD;;;WD)",
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
}

bool unlock(const wchar_t* key_path) {
  return set_security(key_path, WRITE_DAC, L"D:(A;;KA;;;WD)", DACL_SECURITY_INFORMATION);
}

// The child shares this program's standard handles, so its output is the test's output.
bool run(const wchar_t* program, DWORD* exit_code) {
  std::wstring command_line = L"\"" + std::wstring(program) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  return WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
         GetExitCodeProcess(process.hProcess, exit_code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: keysweep_lock PROGRAM KEY...\n");
    return 2;
  }
  const std::vector<const wchar_t*> keys(argv + 2, argv + argc);
  int status = 0;
  for (const wchar_t* key : keys) {
    if (!lock(key)) {
      std::fprintf(stderr, "keysweep_lock: cannot lock %ls\n", key);
      status = 2;
    }
  }
  DWORD exit_code = 0;
  if (status == 0 && !run(argv[1], &exit_code)) {
    std::fprintf(stderr, "keysweep_lock: cannot run %ls\n", argv[1]);
    status = 2;
  }
  for (const wchar_t* key : keys) {
    if (!unlock(key)) {
      std::fprintf(stderr, "keysweep_lock: cannot unlock %ls\n", key);
      status = 2;
    }
  }
  return status != 0 ? status : static_cast<int>(exit_code);
}
