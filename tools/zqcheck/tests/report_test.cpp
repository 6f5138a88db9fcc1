/*
 * Pins down the exact text of the human and JSON reports, the exit status drawn from the checks,
 * and the errors of the option parser. The reports are compared whole, so a change of spacing,
 * order or wording shows up here.
 */
#include "report.h"

#include <gtest/gtest.h>

#include "options.h"

namespace zqcheck {
namespace {

TEST(Report, EachCheckIsOneLineAndEveryProblemSaysWhatToDo) {
  Report report;
  // The line break in the first message must become a space, or one check would take two lines.
  // Its empty fix leaves out the "fix" part.
  report.checks = {{"registration", Status::pass, "all\nright", ""},
                   {"device library", Status::warn, "two copies", "remove one"},
                   {"load", Status::fail, "did not load", "install it"}};
  EXPECT_EQ(human_report(report),
            "PASS registration: all right\n"
            "WARN device library: two copies -- fix: remove one\n"
            "FAIL load: did not load -- fix: install it\n");
  EXPECT_EQ(exit_status(report), 1);
  // Without the failure a warning remains, and a warning alone leaves the status at 0.
  report.checks.pop_back();
  EXPECT_EQ(exit_status(report), 0);
}

TEST(Report, JsonEscapesPathsQuotesAndControlCharacters) {
  Report report;
  report.checks = {{"load", Status::fail, "C:\\a \"b\"\t\x01", "x"}};
  // The unknown machine must appear as null and the empty last list as []. The "PATH" origin is
  // not part of the JSON.
  report.candidates = {{"C:\\a\\Zarpenframework.dll", "PATH", std::nullopt, "1.0.0.0", {"e"}, {}}};
  report.chosen = "C:\\a\\Zarpenframework.dll";
  EXPECT_EQ(json_report(report),
            "{\"checks\": [\n  {\"area\": \"load\", \"status\": \"fail\", \"message\": "
            "\"C:\\\\a \\\"b\\\"\\u0009\\u0001\", \"fix\": \"x\"}],\n"
            "\"device_library\": {\"chosen\": \"C:\\\\a\\\\Zarpenframework.dll\", \"candidates\": "
            "[\n  {\"path\": \"C:\\\\a\\\\Zarpenframework.dll\", \"machine\": null, \"version\": "
            "\"1.0.0.0\", \"missing_entries\": [\"e\"], \"missing_imports\": []}]}}\n");
  EXPECT_NE(json_report(Report{}).find("\"chosen\": null"), std::string::npos);
}

TEST(Options, ParsesWhatTheUsageNamesAndRefusesTheRest) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;  // "" when it parses
  };
  const Case cases[] = {
      {{}, ""},
      {{"--json", "--load", "--app", "C:\\Shop"}, ""},
      {{"--help"}, ""},
      {{"--app"}, "--app needs a program or a folder"},
      {{"--app", "a", "--app", "b"}, "--app is given twice"},
      {{"--jsn"}, "unknown option --jsn"},
      {{"C:\\Shop"}, "unknown option C:\\Shop"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a successful parse must leave it empty.
    std::string error;
    const std::optional<Options> options = parse_options(c.arguments, error);
    EXPECT_EQ(options.has_value(), *c.error == '\0') << c.error;
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  const Options all = *parse_options({"--json", "--load", "--app", "C:\\Shop"}, error);
  EXPECT_TRUE(all.json && all.load && !all.help);
  EXPECT_EQ(all.app, "C:\\Shop");
}

}  // namespace
}  // namespace zqcheck
