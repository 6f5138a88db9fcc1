#pragma once
// The machine as this 32-bit process reads it: the registry's two views, files, the search order.

#include "system.h"

namespace zqcheck {

class WindowsSystem final : public System {
 public:
  bool is_64_bit_windows() const override;
  bool key_exists(View view, const std::string& key) const override;
  std::optional<std::string> read_text(View view, const std::string& key,
                                       const std::string& name) const override;
  std::optional<std::vector<uint8_t>> read_file(const std::string& path) const override;
  bool file_exists(const std::string& path) const override;
  bool is_folder(const std::string& path) const override;
  std::vector<std::string> programs_in(const std::string& folder) const override;
  std::vector<SearchFolder> search_folders(
      const std::optional<std::string>& application) const override;
  std::string load_library(const std::string& path) override;
};

std::wstring wide_of(const std::string& utf8);
std::string utf8_of(const std::wstring& wide);
// The full form of a path as given on the command line; nothing when it cannot be made.
std::optional<std::string> full_path(const std::string& path);

}  // namespace zqcheck
