#pragma once
// The diagnostic's checks of a till: each reads what registration, a package or a copy left on the
// machine and says PASS, WARN or FAIL, with what to do about every WARN and FAIL.

#include <optional>
#include <string>
#include <vector>

#include "system.h"

namespace zqcheck {

enum class Status { pass, warn, fail };

struct Check {
  std::string area;
  Status status;
  std::string message;
  std::string fix;  // empty for a PASS
};

// One Zarpenframework.dll that a client's search, or the component's own folder, holds.
struct Candidate {
  std::string path;
  std::string found_in;                // the role of its folder in the search
  std::optional<std::string> machine;  // nothing: not a PE image
  std::optional<std::string> version;  // nothing: no version resource
  std::vector<std::string> missing_entries;
  std::vector<std::string> missing_imports;
};

struct Report {
  std::vector<Check> checks;
  std::optional<std::string> chosen;  // the library a client loads
  std::vector<Candidate> candidates;  // in the order of the search, the component's folder last
};

struct Request {
  // From --app: the program, when a program was named, and the folder it lies in.
  std::optional<std::string> application_program;
  std::optional<std::string> application_folder;
  bool load = false;
};

Report check_till(System& system, const Request& request);

// The areas, in the order they are reported.
namespace area {
inline constexpr const char* registration = "registration";
inline constexpr const char* interfaces = "interfaces";
inline constexpr const char* surrogate = "surrogate";
inline constexpr const char* registration_free = "registration-free";
inline constexpr const char* device_library = "device library";
inline constexpr const char* load = "load";
}  // namespace area

}  // namespace zqcheck
