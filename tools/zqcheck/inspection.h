#pragma once
// What the checks of every area share: the machine, the request, the report they write, the files
// read once however many checks look at them, and what makes a file this component.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "manifest.h"
#include "pe_image.h"

namespace zqcheck {

// The fix of a missing or damaged registration.
inline constexpr const char* register_32 =
    "register it with the 32-bit regsvr32 (%SystemRoot%\\SysWOW64\\regsvr32 on 64-bit Windows, "
    "regsvr32 on 32-bit Windows) or install ZarpenQuintor.msi";

std::string quoted(const std::string& text);
std::string joined(const std::vector<std::string>& items, const char* separator);

class Inspection {
 public:
  Inspection(System& system, const Request& request) : system(system), request(request) {}

  void add(const char* area, Status status, std::string message, std::string fix = {});

  // Nothing when there is no such file or it cannot be read.
  const std::vector<uint8_t>* file(const std::string& path);
  std::optional<PeImage> image(const std::string& path);
  std::optional<Manifest> manifest_file(const std::string& path);

  // Whether a file is this component: what is wrong with it, or nothing, and what it is.
  std::vector<std::string> component_problems(const std::string& path, std::string& what);

  System& system;
  const Request& request;
  Report report;
  // Where the component that clients use lies, once the registration or the assembly tells.
  std::optional<std::string> component_folder;

 private:
  std::map<std::string, std::unique_ptr<std::vector<uint8_t>>> files_;
};

// The areas' checks, in the order of the report.
bool nothing_registered(const System& system);
void check_registration(Inspection& in);  // registration, interfaces, surrogate

struct RegistrationFree {
  bool complete = false;  // every part of it in place
  std::vector<Check> lines;
  std::string component;  // the component beside the assembly, when it is one
};
RegistrationFree check_registration_free(Inspection& in);

void check_device_library(Inspection& in);
void check_load(Inspection& in);

}  // namespace zqcheck
