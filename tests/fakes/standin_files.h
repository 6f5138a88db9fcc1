#pragma once
// Where the stand-in finds its script and its log. Tests name them in the environment; a
// developer who starts a point-of-sale program from no prepared shell puts them beside the library.

#include <functional>
#include <string>
#include <string_view>

namespace zq::standin {

inline constexpr std::wstring_view script_file_name = L"Zarpenframework.script";
inline constexpr std::wstring_view log_file_name = L"Zarpenframework.log";

struct Files {
  std::wstring script;  // empty: no rules, every entry answers 0
  std::wstring log;     // empty: nothing is recorded
  // A log that a test names is made when missing. One beside the library is only ever appended
  // to: its presence is the developer's switch for recording, which the stand-in never turns on.
  bool create_log = false;
};

using FileExists = std::function<bool(const std::wstring& path)>;

// Each variable that is set wins over its file beside the library, which is taken only when it
// exists. `library_path` is the loaded library's own full path.
Files find_files(std::wstring_view script_variable, std::wstring_view log_variable,
                 std::wstring_view library_path, const FileExists& exists);

// A full path in the form that the wide file functions open whatever its length: past the classic
// limit, prefixed so that the system does not cut it.
std::wstring without_length_limit(std::wstring path);

}  // namespace zq::standin
