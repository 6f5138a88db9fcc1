#pragma once
// The command line of zqcheck.

#include <optional>
#include <string>
#include <vector>

namespace zqcheck {

struct Options {
  std::optional<std::string> app;  // as given
  bool load = false;
  bool json = false;
  bool help = false;
};

inline constexpr const char* usage =
    "usage: zqcheck [--app <program or folder>] [--load] [--json] [--help]\n"
    "\n"
    "Checks how ZarpenQuintor is installed on this machine and changes nothing.\n"
    "  --app   the program (or its folder) that uses the component: its folder is where the\n"
    "          device library is searched first, and where registration-free use is checked\n"
    "  --load  also load the Zarpenframework.dll that a client would load (it may open its port)\n"
    "  --json  print the report as one JSON object\n"
    "  --help  print this and do nothing else\n"
    "Exit status: 0 when nothing failed, 1 when a check failed, 2 when the command could not "
    "run.\n";

// Nothing, with `error` set, for an unknown option or a missing argument.
std::optional<Options> parse_options(const std::vector<std::string>& arguments, std::string& error);

}  // namespace zqcheck
