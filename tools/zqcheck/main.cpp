// zqcheck: says how ZarpenQuintor is installed on this machine, for 32-bit and 64-bit clients, and
// which device library a client would load, without changing anything.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "checks.h"
#include "options.h"
#include "report.h"
#include "windows_system.h"

namespace {

constexpr int could_not_run = 2;

// A console shows the text as it is; a file or a pipe receives its UTF-8 bytes.
void write(FILE* stream, DWORD handle_id, const std::string& text) {
  const HANDLE handle = GetStdHandle(handle_id);
  DWORD mode;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = zqcheck::wide_of(text);
    DWORD written;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int refuse(const std::string& why) {
  write(stderr, STD_ERROR_HANDLE, "zqcheck: " + why + "\n" + zqcheck::usage);
  return could_not_run;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(zqcheck::utf8_of(argv[i]));
  std::string error;
  const std::optional<zqcheck::Options> options = zqcheck::parse_options(arguments, error);
  if (!options) return refuse(error);
  if (options->help) {
    write(stdout, STD_OUTPUT_HANDLE, zqcheck::usage);
    return 0;
  }

  zqcheck::WindowsSystem system;
  zqcheck::Request request;
  request.load = options->load;
  if (options->app) {
    const std::optional<std::string> app = zqcheck::full_path(*options->app);
    if (app && system.is_folder(*app)) {
      request.application_folder = *app;
    } else if (app && system.file_exists(*app)) {
      request.application_program = *app;
      request.application_folder = zqcheck::folder_of(*app);
    } else {
      return refuse("--app " + *options->app + " does not exist");
    }
  }
  const zqcheck::Report report = zqcheck::check_till(system, request);
  write(stdout, STD_OUTPUT_HANDLE,
        options->json ? zqcheck::json_report(report) : zqcheck::human_report(report));
  return zqcheck::exit_status(report);
}
