#pragma once
// A small check harness for the Windows test programs that run under Wine: each failed check
// prints where and what, and the program ends with one "N passed, N failed" line.

#include <cstdio>
#include <string>

namespace zqtest {

struct Tally {
  int passed = 0;
  int failed = 0;
};

inline Tally& tally() {
  static Tally t;
  return t;
}

inline bool record(bool ok, const char* file, int line, const std::string& what) {
  if (ok) {
    ++tally().passed;
  } else {
    ++tally().failed;
    std::printf("%s:%d: FAILED: %s\n", file, line, what.c_str());
  }
  return ok;
}

// Prints the closing line; the exit code is non-zero when any check failed.
inline int finish() {
  std::printf("%d passed, %d failed\n", tally().passed, tally().failed);
  std::fflush(stdout);
  return tally().failed == 0 && tally().passed > 0 ? 0 : 1;
}

}  // namespace zqtest

#define ZQ_CHECK(cond) ::zqtest::record(static_cast<bool>(cond), __FILE__, __LINE__, #cond)
#define ZQ_CHECK_MSG(cond, msg) ::zqtest::record(static_cast<bool>(cond), __FILE__, __LINE__, msg)
#define ZQ_CHECK_EQ(a, b)                                                                   \
  ::zqtest::record((a) == (b), __FILE__, __LINE__,                                          \
                   std::string(#a " == " #b " (got ") + std::to_string(a) + ", expected " + \
                       std::to_string(b) + ")")
