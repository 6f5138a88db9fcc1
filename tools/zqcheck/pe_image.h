#pragma once
// What the diagnostic reads of a Windows program or library file, from its bytes alone: it never
// loads a file to learn about it, since loading the device library may open its port.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace zqcheck {

inline constexpr uint16_t machine_i386 = 0x014C;
inline constexpr uint16_t machine_amd64 = 0x8664;

// "i386", "x86-64", "ARM64", or the number of another machine.
std::string machine_name(uint16_t machine);

using FileVersion = std::array<uint16_t, 4>;
std::string version_text(const FileVersion& version);

// A resource's type: a number (24 for manifests) or a name ("TYPELIB").
struct ResourceType {
  uint16_t id = 0;
  std::string_view name = {};  // ASCII, compared without case; empty for a numbered type
};
inline constexpr ResourceType manifest_resource{24};
inline constexpr ResourceType type_library_resource{0, "TYPELIB"};

class PeImage {
 public:
  // Nothing when the bytes are not a PE image whose headers lie within them.
  static std::optional<PeImage> read(std::span<const uint8_t> file);

  uint16_t machine() const { return machine_; }
  bool is_dll() const { return is_dll_; }
  // The names that the image exports, and the files that it imports at load time (not those it
  // loads on first use, whose absence does not fail the load).
  const std::vector<std::string>& exports() const { return exports_; }
  const std::vector<std::string>& imports() const { return imports_; }
  bool exports_name(std::string_view name) const;

  // The data of resource `id` of that type, in its first language.
  std::optional<Bytes> resource(ResourceType type, uint16_t id) const;

  // From the version resource: the fixed file version, and a text of its string tables.
  std::optional<FileVersion> file_version() const;
  std::optional<std::string> version_string(std::string_view key) const;

 private:
  struct Section {
    uint32_t address;
    uint32_t virtual_size;
    uint32_t file_offset;
    uint32_t file_size;
  };
  struct Directory {
    uint32_t address = 0;
    uint32_t size = 0;
  };

  std::optional<Bytes> at_address(uint32_t address, uint32_t length) const;
  std::optional<size_t> offset_of(uint32_t address) const;
  void read_exports(Directory directory);
  void read_imports(Directory directory);
  std::optional<uint32_t> resource_entry(uint32_t directory, ResourceType type, bool first) const;

  Bytes file_;
  uint16_t machine_ = 0;
  bool is_dll_ = false;
  uint32_t header_size_ = 0;
  std::vector<Section> sections_;
  Directory resources_;
  std::vector<std::string> exports_;
  std::vector<std::string> imports_;
};

}  // namespace zqcheck
