#pragma once
// Whether a narrow code page spells a text character for character, as a reader that takes the
// text through that code page needs it (the platform's type-library marshaler reads the library's
// registered location so).

#include <windows.h>

#include <string>

namespace zq::com {

inline bool code_page_spells(UINT code_page, const std::wstring& text) {
  // UTF-8 spells every character and takes neither the best-fit flag nor the lost-character
  // report, which make the conversion fail; only a lone surrogate has no spelling.
  if (code_page == CP_UTF8)
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0, nullptr,
                               nullptr) > 0;
  BOOL lost = FALSE;
  return WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr,
                             &lost) > 0 &&
         !lost;
}

}  // namespace zq::com
