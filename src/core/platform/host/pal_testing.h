#pragma once
// Controls of the host platform layer that only tests use: allocation faults, the live string
// count, the thread's system error value, the last reported failure, the substitute library.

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

struct ReportedFailure {
  Guid interface_id{};
  std::string source;
  std::string description;
  uint32_t count = 0;  // reports made on this thread so far
};
const ReportedFailure& last_reported_failure();

// The library that load_library finds: entry name to address; null for "no library".
using EntryTable = std::function<void*(const char* entry_name)>;
void provide_library(const char* file_name, EntryTable entries);
void remove_library();
uint32_t library_loads();  // successful load_library calls so far

}  // namespace zq::pal::testing
