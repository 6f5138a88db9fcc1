/*
 * Turns a finished report into lines for a person, JSON for a program and a process exit value; it
 * reads the report and changes nothing. Both renderers walk the checks in their stored order and
 * append to one string. The json overloads for optional text and for lists build on the one for
 * plain text, so escaping happens in one place.
 */
#include "report.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace zqcheck {
namespace {

const char* status_word(Status s) {
  switch (s) {
    case Status::pass:
      return "PASS";
    case Status::warn:
      return "WARN";
    case Status::fail:
      return "FAIL";
  }
  // Reached only by a value outside the enumerators, which then reads as a failure rather than as
  // a pass.
  return "FAIL";
}

const char* status_name(Status s) {
  switch (s) {
    case Status::pass:
      return "pass";
    case Status::warn:
      return "warn";
    case Status::fail:
      return "fail";
  }
  return "fail";
}

// A JSON string of UTF-8 text; control characters escaped, as are the quote and the backslash
// that every Windows path holds.
std::string json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative, pass
    // the test for less than 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned{byte});
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Missing text becomes a bare null, which a reader can tell from an empty string in quotes.
std::string json(const std::optional<std::string>& text) {
  return text ? json(*text) : "null";
}

std::string json(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json(items[i]);
  return out + "]";
}

// A line holds no line end: one check, one line, whatever a path or a value holds.
std::string one_line(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

std::string human_report(const Report& report) {
  std::string out;
  for (const Check& c : report.checks) {
    out += std::string(status_word(c.status)) + " " + c.area + ": " + one_line(c.message);
    if (c.status != Status::pass) out += " -- fix: " + one_line(c.fix);
    out += "\n";
  }
  return out;
}

std::string json_report(const Report& report) {
  std::string out = "{\"checks\": [";
  for (size_t i = 0; i < report.checks.size(); ++i) {
    const Check& c = report.checks[i];
    // The separator goes before an item, so the first gets none and no comma trails, which JSON
    // forbids.
    out += std::string(i ? ",\n  " : "\n  ") + "{\"area\": " + json(c.area) +
           ", \"status\": " + json(std::string(status_name(c.status))) +
           ", \"message\": " + json(c.message) + ", \"fix\": " + json(c.fix) + "}";
  }
  out += "],\n\"device_library\": {\"chosen\": " + json(report.chosen) + ", \"candidates\": [";
  for (size_t i = 0; i < report.candidates.size(); ++i) {
    const Candidate& c = report.candidates[i];
    out += std::string(i ? ",\n  " : "\n  ") + "{\"path\": " + json(c.path) +
           ", \"machine\": " + json(c.machine) + ", \"version\": " + json(c.version) +
           ", \"missing_entries\": " + json(c.missing_entries) +
           ", \"missing_imports\": " + json(c.missing_imports) + "}";
  }
  return out + "]}}\n";
}

// Warnings leave the result at 0, as does a report without checks.
int exit_status(const Report& report) {
  for (const Check& c : report.checks)
    if (c.status == Status::fail) return 1;
  return 0;
}

}  // namespace zqcheck
