#pragma once
// Texts as the test clients read them from their files and hand them to the component.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zqtest {

struct FreeText {
  void operator()(BSTR text) const { SysFreeString(text); }
};
using OwnedText = std::unique_ptr<OLECHAR, FreeText>;

// A UTF-8 text of a client's file, widened.
inline std::wstring widen(std::string_view utf8) {
  std::wstring wide(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n : 0);
  return wide;
}

// The tab-separated fields of one line of a client's file.
inline std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace zqtest
