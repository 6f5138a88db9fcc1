/*
 * Turns the argument list into Options from left to right, and stops at the first error with its
 * text in error.
 */
#include "options.h"

namespace zqcheck {

std::optional<Options> parse_options(const std::vector<std::string>& arguments,
                                     std::string& error) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--load") {
      options.load = true;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--help" || a == "-h" || a == "/?") {
      options.help = true;
    } else if (a == "--app") {
      // The value must exist and not be empty, so the access below stays within the list.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        error = "--app needs a program or a folder";
        return std::nullopt;
      }
      if (options.app) {
        error = "--app is given twice";
        return std::nullopt;
      }
      // Advancing i consumes the value, so whatever follows --app is its argument, even a word
      // that starts with dashes.
      options.app = arguments[++i];
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace zqcheck
