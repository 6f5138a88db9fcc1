// The native library as tests provide it: a table from entry names to addresses, found by the
// standard search or only beside the component. It is the host model's only library, and the
// Windows unit tests put it in place of the real loader so that the frame finds their entries
// while strings and values go through the real platform.

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/platform/pal_testing.h"

namespace zq::pal {
namespace {

struct Library {
  std::string file;
  testing::EntryTable entries;
};

std::mutex library_lock;
std::array<Library, 2> libraries;  // by LibraryPlace; guarded by library_lock
std::atomic<uint32_t> loads{0};
std::string component_folder_text = testing::substitute_component_folder;  // by library_lock

void* load_from(testing::LibraryPlace place, const char* file_name, Status* failure) {
  std::lock_guard<std::mutex> hold(library_lock);
  Library& library = libraries[static_cast<size_t>(place)];
  if (!library.entries || library.file != file_name) {
    *failure = status_library_not_found;
    return nullptr;
  }
  ++loads;
  return &library;
}

}  // namespace

void* load_library(const char* file_name, Status* failure) {
  return load_from(testing::LibraryPlace::standard_search, file_name, failure);
}

void* load_library_beside_component(const char* file_name, Status* failure) {
  return load_from(testing::LibraryPlace::beside_component, file_name, failure);
}

void component_folder(char* folder, size_t room) noexcept {
  std::lock_guard<std::mutex> hold(library_lock);
  if (room > 0) std::snprintf(folder, room, "%s", component_folder_text.c_str());
}

void* find_entry(void* module, const char* entry_name) {
  std::lock_guard<std::mutex> hold(library_lock);
  for (Library& library : libraries)
    if (module == &library) return library.entries ? library.entries(entry_name) : nullptr;
  return nullptr;
}

namespace testing {

void provide_library(const char* file_name, EntryTable entries, LibraryPlace place) {
  std::lock_guard<std::mutex> hold(library_lock);
  libraries[static_cast<size_t>(place)] = {file_name, std::move(entries)};
}

void remove_library() {
  std::lock_guard<std::mutex> hold(library_lock);
  for (Library& library : libraries) library.entries = nullptr;
}

void place_component(std::string folder) {
  std::lock_guard<std::mutex> hold(library_lock);
  component_folder_text = std::move(folder);
}

uint32_t library_loads() {
  return loads;
}

}  // namespace testing
}  // namespace zq::pal
