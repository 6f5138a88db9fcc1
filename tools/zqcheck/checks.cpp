#include "checks.h"

#include <utility>

#include "inspection.h"

namespace zqcheck {

Report check_till(System& system, const Request& request) {
  Inspection in(system, request);
  // Looked at first, to know whether the application needs a registration at all; reported after
  // it, in the order of the areas.
  RegistrationFree free;
  if (request.application_folder) free = check_registration_free(in);
  if (nothing_registered(system) && free.complete) {
    in.add(area::registration, Status::warn,
           "nothing is registered; the application in " + *request.application_folder +
               " uses the component without registration, which serves 32-bit clients in that "
               "folder only",
           std::string("for other clients, and for 64-bit ones, ") + register_32);
  } else {
    check_registration(in);
  }
  in.report.checks.insert(in.report.checks.end(), free.lines.begin(), free.lines.end());
  if (!free.component.empty()) in.component_folder = folder_of(free.component);
  check_device_library(in);
  if (request.load) check_load(in);
  return std::move(in.report);
}

}  // namespace zqcheck
