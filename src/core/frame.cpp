#include "core/frame.h"

namespace zq {

void report_call_failure(const CallSite& site, pal::Status status, const std::string& reason) {
  std::string description = std::string(site.identity->name) + "." + std::string(site.method->name);
  if (!reason.empty())
    description += ": " + reason;
  else if (status == pal::status_out_of_memory)
    description += ": out of memory";
  else
    description += ": a text could not be converted";
  pal::report_failure(site.identity->iid, site.identity->program_id, description);
}

}  // namespace zq
