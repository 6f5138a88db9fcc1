// The native library as tests provide it: a table from entry names to addresses, found by the
// standard search or only beside the component, or a file that the search finds but cannot load. It
// is the host model's only library, and the Windows unit tests put it in place of the real loader
// so that the frame finds their entries while strings and values go through the real platform.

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
  Status load_failure = status_ok;  // of a file that is found but does not load
};

std::mutex library_lock;
std::array<Library, 2> libraries;  // by LibraryPlace; guarded by library_lock
std::atomic<uint32_t> loads{0};
std::string component_folder_text = testing::substitute_component_folder;  // by library_lock

void* load_from(testing::LibraryPlace place, const char* file_name, Status* failure) {
  std::lock_guard<std::mutex> hold(library_lock);
  Library& library = libraries[static_cast<size_t>(place)];
  if (!library.entries || library.file != file_name) {
    *failure = library.file == file_name && failed(library.load_failure) ? library.load_failure
                                                                         : status_library_not_found;
    return nullptr;
  }
  ++loads;
  return &library;
}

}  // namespace

void* load_library(const char* file_name, Status* failure) {
  return load_from(testing::LibraryPlace::standard_search, file_name, failure);
}

bool find_by_standard_search(const char* file_name, char* path, size_t room) noexcept {
  std::lock_guard<std::mutex> hold(library_lock);
  const Library& library = libraries[static_cast<size_t>(testing::LibraryPlace::standard_search)];
  const bool found = library.file == file_name && (library.entries || failed(library.load_failure));
  if (room > 0)
    std::snprintf(path, room, "%s%s", found ? testing::substitute_search_folder : "",
                  found ? file_name : "");
  return found;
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

void provide_unloadable_library(const char* file_name, Status load_failure) {
  std::lock_guard<std::mutex> hold(library_lock);
  libraries[static_cast<size_t>(LibraryPlace::standard_search)] = {file_name, nullptr,
                                                                   load_failure};
}

void remove_library() {
  std::lock_guard<std::mutex> hold(library_lock);
  for (Library& library : libraries) library = {};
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
