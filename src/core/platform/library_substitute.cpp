// The native library as tests provide it: a table from entry names to addresses. It is the host
// model's only library, and the Windows unit tests put it in place of the real loader so that the
// frame finds their entries while strings and values go through the real platform.

#include <atomic>
#include <mutex>
#include <string>

#include "core/platform/pal_testing.h"

namespace zq::pal {
namespace {

std::mutex library_lock;
std::string library_file;             // guarded by library_lock
testing::EntryTable library_entries;  // guarded by library_lock
std::atomic<uint32_t> loads{0};

}  // namespace

void* load_library(const char* file_name, Status* failure) {
  std::lock_guard<std::mutex> hold(library_lock);
  if (!library_entries || library_file != file_name) {
    *failure = status_library_not_found;
    return nullptr;
  }
  ++loads;
  return &library_entries;
}

void* find_entry(void* module, const char* entry_name) {
  std::lock_guard<std::mutex> hold(library_lock);
  if (module != &library_entries || !library_entries) return nullptr;
  return library_entries(entry_name);
}

namespace testing {

void provide_library(const char* file_name, EntryTable entries) {
  std::lock_guard<std::mutex> hold(library_lock);
  library_file = file_name;
  library_entries = std::move(entries);
}

void remove_library() {
  std::lock_guard<std::mutex> hold(library_lock);
  library_entries = nullptr;
}

uint32_t library_loads() {
  return loads;
}

}  // namespace testing
}  // namespace zq::pal
