#pragma once
// A machine of the tests' own: registry keys of both views, files by path, the search folders.
// Paths and keys are compared without case, as on Windows.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/registry_entries.h"
#include "system.h"

namespace zqcheck::testing {

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const;
};

class MemorySystem final : public System {
 public:
  bool sixty_four_bit = true;
  std::vector<SearchFolder> folders_after_application = {{"system folder", "C:\\Windows\\SysWOW64"},
                                                         {"Windows folder", "C:\\Windows"}};
  std::string load_failure;         // what a load answers
  std::vector<std::string> loaded;  // what was loaded

  void set(View view, const std::string& key, const std::string& name, const std::string& value);
  void remove_key(View view, const std::string& key);  // the key and all below it
  void put_file(const std::string& path, std::vector<uint8_t> bytes);
  void remove_file(const std::string& path);

  // What the component's registration writes for the file at `path` (the platform's type-library
  // registration included), as the Wine tests show regsvr32 writing it.
  void register_component(const std::string& path);

  bool is_64_bit_windows() const override { return sixty_four_bit; }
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

 private:
  std::map<std::string, std::map<std::string, std::string, NoCase>, NoCase> keys_[2];
  std::map<std::string, std::vector<uint8_t>, NoCase> files_;
};

// The component file as the build makes it, in the parts the diagnostic reads.
std::vector<uint8_t> component_image();
// A device library exporting every entry but those named.
std::vector<uint8_t> device_library(const std::vector<std::string>& without = {},
                                    uint16_t machine = 0x014C,
                                    const std::vector<std::string>& imports = {"KERNEL32.dll"});

}  // namespace zqcheck::testing
