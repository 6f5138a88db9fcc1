#pragma once
// The report, as lines for a person and as one JSON object for a program.

#include <string>

#include "checks.h"

namespace zqcheck {

// One line per check: "PASS area: message", and for a WARN or FAIL " -- fix: what to do".
std::string human_report(const Report& report);

// {"checks": [{"area", "status", "message", "fix"}], "device_library": {"chosen", "candidates"}}
std::string json_report(const Report& report);

// 0 when nothing failed, 1 when a check failed.
int exit_status(const Report& report);

}  // namespace zqcheck
