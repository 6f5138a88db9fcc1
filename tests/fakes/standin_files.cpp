/*
 * Picks the script and the log independently, taking a non-empty variable as it stands and
 * otherwise the file in the library's folder, whose path is first put into long form so that the
 * one checked for existence is the one returned.
 */
#include "standin_files.h"

#include <utility>

namespace zq::standin {
namespace {

// The classic path limit, its terminating NUL included, past which a path opens only prefixed.
constexpr size_t classic_limit = 260;

std::wstring beside(std::wstring_view library_path, std::wstring_view name) {
  // Without a backslash the folder is empty and the bare name remains.
  const size_t cut = library_path.rfind(L'\\');
  std::wstring path(library_path.substr(0, cut == std::wstring_view::npos ? 0 : cut + 1));
  path += name;
  return without_length_limit(std::move(path));
}

}  // namespace

Files find_files(std::wstring_view script_variable, std::wstring_view log_variable,
                 std::wstring_view library_path, const FileExists& exists) {
  Files files;
  if (!script_variable.empty()) {
    files.script = script_variable;
  } else if (std::wstring path = beside(library_path, script_file_name); exists(path)) {
    files.script = std::move(path);
  }
  if (!log_variable.empty()) {
    files.log = log_variable;
    files.create_log = true;
  } else if (std::wstring path = beside(library_path, log_file_name); exists(path)) {
    files.log = std::move(path);
  }
  return files;
}

std::wstring without_length_limit(std::wstring path) {
  // The limit counts the NUL, so 259 characters pass unchanged.
  if (path.size() < classic_limit || path.starts_with(L"\\\\?\\")) return path;
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

}  // namespace zq::standin
