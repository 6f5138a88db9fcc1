/*
 * Handles Windows paths as plain text, accepting both slashes and never asking the file system.
 */
#include <algorithm>

#include "system.h"

namespace zqcheck {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Only ASCII letters are folded; other bytes must match exactly.
char folded(char c) {
  if (c == '/') return '\\';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string join_path(const std::string& folder, const std::string& name) {
  // An empty folder yields the name alone, and "C:\" gains no second separator.
  if (folder.empty() || is_separator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

std::string folder_of(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  if (at == std::string::npos) return {};
  // A drive's root keeps its separator: "C:\" rather than "C:".
  return path.substr(0, at == 2 && path[1] == ':' ? at + 1 : at);
}

std::string name_of(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// "C:/Till/" and "c:\till" are equal, but relative parts such as ".." are not resolved, so two
// spellings of one file can still differ.
bool same_path(const std::string& a, const std::string& b) {
  std::string_view x = a, y = b;
  while (!x.empty() && is_separator(x.back())) x.remove_suffix(1);
  while (!y.empty() && is_separator(y.back())) y.remove_suffix(1);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [](char p, char q) { return folded(p) == folded(q); });
}

}  // namespace zqcheck
