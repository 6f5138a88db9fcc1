// Whether a narrow code page spells a module's path, as registration decides where the platform's
// type-library marshaler, which reads the path through the ANSI code page, finds the library.
// Each code page is named rather than taken from the system, so one run covers them all.

#include <windows.h>

#include <string>

#include "check.h"
#include "core/com/code_page_spelling.h"

int main() {
  const struct {
    UINT code_page;
    std::wstring path;
    bool spelled;
  } cases[] = {
      {1252, L"C:\\Program Files\\Zarpen\\ZarpenQuintor.ocx", true},
      {1252, L"C:\\Caf\u00e9\\ZarpenQuintor.ocx", true},
      {1252, L"C:\\\u65e5\u672c\\ZarpenQuintor.ocx", false},
      {1252, L"C:\\\u2215x\\ZarpenQuintor.ocx", false},  // a best fit would give a slash
      {932, L"C:\\\u65e5\u672c\\ZarpenQuintor.ocx", true},
      {CP_UTF8, L"C:\\Caf\u00e9\\ZarpenQuintor.ocx", true},
      {CP_UTF8, L"C:\\\u65e5\u672c\\\U0001F600\\ZarpenQuintor.ocx", true},
      {CP_UTF8, std::wstring(L"C:\\") + wchar_t(0xD800) + L"\\ZarpenQuintor.ocx", false},
  };
  for (const auto& c : cases)
    ZQ_CHECK_MSG(zq::com::code_page_spells(c.code_page, c.path) == c.spelled,
                 "code page " + std::to_string(c.code_page) + ", case " +
                     std::to_string(&c - cases) + ": expected " +
                     (c.spelled ? "spelled" : "not spelled"));
  return zqtest::finish();
}
