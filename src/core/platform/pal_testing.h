#pragma once
// Controls of the platform layer that only tests use: allocation faults, the live string count,
// the thread's system error value, the last reported failure, the substitute library. The host
// model holds them itself; on Windows a testing layer beside the tests drives the real platform.

#include <cstdint>
#include <functional>
#include <string>

#include "core/pal.h"

namespace zq::pal::testing {

// Makes the n-th string allocation from now on fail (1 is the next one); 0 disables the fault.
void fail_allocation(uint32_t n);
uint32_t allocations_made();  // since the last fail_allocation call
int64_t live_strings();

void set_system_error(uint32_t value);  // what the thread's last-error value is now
uint32_t system_error_now();            // the thread's last-error value

struct ReportedFailure {
  Guid interface_id{};
  std::string source;  // UTF-8, as reported
  std::string description;
};
// What the last report on this thread said; stays as it was until another report is made.
const ReportedFailure& last_reported_failure();

// The library that load_library finds, or, placed beside the component, the one that only
// load_library_beside_component finds: entry name to address; null for "no library".
using EntryTable = std::function<void*(const char* entry_name)>;
enum class LibraryPlace { standard_search, beside_component };
void provide_library(const char* file_name, EntryTable entries,
                     LibraryPlace place = LibraryPlace::standard_search);
// A file that the standard search finds and whose load fails with load_failure, as one does
// when a library that it imports is missing; the substitute names it in substitute_search_folder.
void provide_unloadable_library(const char* file_name, Status load_failure);
inline constexpr char substitute_search_folder[] = "C:\\Substitute Search\\";
void remove_library();     // from both places
uint32_t library_loads();  // successful loads so far, from either place
// The folder that the substitute gives as the component's, as UTF-8, until a test places the
// component elsewhere.
inline constexpr char substitute_component_folder[] = "C:\\Substitute Folder\\";
void place_component(std::string folder);

}  // namespace zq::pal::testing
