#include "core/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zq {
namespace {

// "<class>.<method>: " and the cause, built in a fixed buffer that holds the longest: each part
// is cut to the room that is left, which only a description beyond description_room meets.
class Description {
 public:
  explicit Description(const CallSite& site) {
    const std::string_view class_name = site.identity->name;
    const std::string_view method = site.method->name;
    add("%.*s.%.*s: ", static_cast<int>(class_name.size()), class_name.data(),
        static_cast<int>(method.size()), method.data());
  }
  Description(const Description&) = delete;
  Description& operator=(const Description&) = delete;

  template <class... Values>
  void add(const char* format, Values... values) noexcept {
    const int n = std::snprintf(text_ + used_, sizeof text_ - used_, format, values...);
    used_ = n > 0 ? std::min(used_ + static_cast<size_t>(n), sizeof text_ - 1) : used_;
  }
  // The component's folder, as the platform names it.
  void add_component_folder() noexcept {
    pal::component_folder(text_ + used_, sizeof text_ - used_);
    used_ += std::strlen(text_ + used_);
  }
  // The full path of the file that the standard search finds, or its bare name when the platform
  // cannot name it.
  void add_found_file(const char* file_name) noexcept {
    pal::find_by_standard_search(file_name, text_ + used_, sizeof text_ - used_);
    if (text_[used_] == '\0') add("%s", file_name);
    used_ += std::strlen(text_ + used_);
  }

  void report(const CallSite& site) const noexcept {
    pal::report_failure(site.identity->iid, site.identity->program_id, {text_, used_});
  }

 private:
  char text_[pal::description_room] = {};
  size_t used_ = 0;
};

}  // namespace

void report_call_failure(const CallSite& site, pal::Status status,
                         const BindingFailure& failure) noexcept {
  Description description(site);
  if (failure.record == nullptr) {
    description.add("%s", status == pal::status_out_of_memory ? "out of memory"
                                                              : "a text could not be converted");
  } else if (!failure.library_missing) {
    description.add("%s has no entry %s", failure.record->library_file, failure.record->entry_name);
  } else if (failure.looked_beside_component) {
    description.add("%s could not be loaded through the standard search nor from ",
                    failure.record->library_file);
    description.add_component_folder();
  } else {
    description.add_found_file(failure.record->library_file);
    description.add("%s", ", which the standard search found, could not be loaded");
  }
  description.report(site);
}

void report_refusal(const CallSite& site, size_t position, pal::Status status) noexcept {
  Description description(site);
  if (position == site.method->args.size()) {
    description.add("%s", "the result pointer is null");
  } else {
    const std::string_view name = site.method->args[position].name;
    description.add(status == pal::status_null_pointer
                        ? "argument %.*s is a null pointer"
                        : "argument %.*s refers to a variable that cannot hold a text",
                    static_cast<int>(name.size()), name.data());
  }
  description.report(site);
}

}  // namespace zq
