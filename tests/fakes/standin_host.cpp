#include <mutex>

#include "core/platform/pal_testing.h"
#include "standin.h"

namespace zq::standin {
namespace {

struct Library {
  std::mutex lock;
  std::vector<std::string> lines;  // guarded by lock
  Standin standin{entries, [this](std::string_view line) {
                    std::lock_guard<std::mutex> hold(lock);
                    lines.emplace_back(line);
                  }};
};

Library& library() {
  // Built on first use, once even with several threads calling.
  static Library instance;
  return instance;
}

}  // namespace

int32_t answer(size_t entry, std::span<const NativeArg> args) {
  return library().standin.answer(entry, args);
}

void install() {
  pal::testing::provide_library(native_library_file, entry_address);
}

void script(std::string_view rules) {
  library().standin.set_script(rules);
}

std::vector<std::string> records() {
  Library& l = library();
  // The copy is made under the lock.
  std::lock_guard<std::mutex> hold(l.lock);
  return l.lines;
}

void reset() {
  Library& l = library();
  l.standin.set_script({});
  std::lock_guard<std::mutex> hold(l.lock);
  l.lines.clear();
}

}  // namespace zq::standin
