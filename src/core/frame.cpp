#include "core/frame.h"

#include <algorithm>
#include <cstdio>

namespace zq {
namespace {

// "<class>.<method>: " followed by the cause, in a fixed buffer.
template <class... Values>
void report(const CallSite& site, const char* cause_format, Values... values) noexcept {
  const std::string_view class_name = site.identity->name;
  const std::string_view method = site.method->name;
  char description[256];
  const int n = std::snprintf(description, sizeof description,
                              "%.*s.%.*s: ", static_cast<int>(class_name.size()), class_name.data(),
                              static_cast<int>(method.size()), method.data());
  const size_t used = std::min(n > 0 ? static_cast<size_t>(n) : 0, sizeof description - 1);
  std::snprintf(description + used, sizeof description - used, cause_format, values...);
  pal::report_failure(site.identity->iid, site.identity->program_id, description);
}

}  // namespace

void report_call_failure(const CallSite& site, pal::Status status,
                         const BindingFailure& failure) noexcept {
  if (failure.record == nullptr) {
    report(site, "%s",
           status == pal::status_out_of_memory ? "out of memory" : "a text could not be converted");
  } else if (!failure.library_missing) {
    report(site, "%s has no entry %s", failure.record->library_file, failure.record->entry_name);
  } else if (failure.looked_beside_component) {
    // No longer than the description that holds it.
    char folder[256];
    pal::component_folder(folder, sizeof folder);
    report(site, "%s could not be loaded through the standard search nor from %s",
           failure.record->library_file, folder);
  } else {
    report(site, "%s could not be loaded", failure.record->library_file);
  }
}

void report_refusal(const CallSite& site, size_t position, pal::Status status) noexcept {
  if (position == site.method->args.size()) {
    report(site, "%s", "the result pointer is null");
    return;
  }
  const std::string_view name = site.method->args[position].name;
  report(site,
         status == pal::status_null_pointer ? "argument %.*s is a null pointer"
                                            : "argument %.*s refers to a variable that cannot "
                                              "hold a text",
         static_cast<int>(name.size()), name.data());
}

}  // namespace zq
