// keysweep: removes ZarpenQuintor's registration from HKEY_CLASSES_ROOT and prints one line for
// each key it handled.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "sweep.h"
#include "windows_registry.h"

namespace {

// The pause keeps the window of a tool started by a double click open until it is read. Only a
// person at a console can answer it: with input from a file, a pipe or nothing, the command
// interpreter's pause would wait on a pipe that never ends, or return at once and leave its prompt
// in the output that a calling script reads.
bool input_is_console() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace

int main() {
  keysweep::WindowsRegistry registry;
  keysweep::sweep(registry,
                  [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stdout); });
  std::fflush(stdout);
  if (input_is_console()) std::system("PAUSE");
  // Scripts that call the tool rely on 0 whatever became of the keys.
  return 0;
}
