// Loads the stand-in by its full path, which may be longer than any folder that a script host can
// start in, and calls one entry without arguments: the test reads what it answered and recorded.
//
//   load_standin <library file>    prints "answered <result>", or why it could not

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: load_standin <library file>\n");
    return 2;
  }
  HMODULE library = LoadLibraryW(argv[1]);
  if (library == nullptr) {
    std::printf("cannot load the library: error %lu\n", GetLastError());
    return 1;
  }
  using NoArguments = int(__stdcall*)();
  const auto entry =
      reinterpret_cast<NoArguments>(GetProcAddress(library, "iCFAbrirPadrao_ECF_Zarpen"));
  const int result = entry != nullptr ? entry() : 0;
  FreeLibrary(library);
  if (entry == nullptr) {
    std::printf("the library lacks iCFAbrirPadrao_ECF_Zarpen\n");
    return 1;
  }
  std::printf("answered %d\n", result);
  return 0;
}
