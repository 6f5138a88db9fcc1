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

// The library that load_library finds: entry name to address; null for "no library".
using EntryTable = std::function<void*(const char* entry_name)>;
void provide_library(const char* file_name, EntryTable entries);
void remove_library();
uint32_t library_loads();  // successful load_library calls so far

}  // namespace zq::pal::testing
