#include "core/frame.h"

#include <cstdio>

namespace zq {

void report_call_failure(const CallSite& site, pal::Status status,
                         const BindingFailure& failure) noexcept {
  const std::string_view class_name = site.identity->name;
  const std::string_view method = site.method->name;
  char description[256];
  int n = std::snprintf(description, sizeof description,
                        "%.*s.%.*s: ", static_cast<int>(class_name.size()), class_name.data(),
                        static_cast<int>(method.size()), method.data());
  const size_t used = n > 0 ? static_cast<size_t>(n) : 0;
  char* rest = description + used;
  const size_t room = sizeof description - used;
  if (failure.record != nullptr && failure.library_missing)
    std::snprintf(rest, room, "%s could not be loaded", failure.record->library_file);
  else if (failure.record != nullptr)
    std::snprintf(rest, room, "%s has no entry %s", failure.record->library_file,
                  failure.record->entry_name);
  else if (status == pal::status_out_of_memory)
    std::snprintf(rest, room, "out of memory");
  else
    std::snprintf(rest, room, "a text could not be converted");
  pal::report_failure(site.identity->iid, site.identity->program_id, description);
}

}  // namespace zq
