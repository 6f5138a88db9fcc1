#pragma once
// Builds small PE images and type libraries byte by byte, with just the parts the diagnostic
// reads, so that a test states what a file holds and sees what the readers make of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/identity.h"

namespace zqcheck::testing {

struct VersionResource {
  std::vector<uint16_t> file_version;  // four fields; empty: no fixed information
  std::vector<std::pair<std::string, std::string>> strings;
};

struct ImageContents {
  uint16_t machine = 0x014C;
  bool wide = false;  // PE32+
  bool dll = true;
  std::vector<std::string> exports;
  std::vector<std::string> imports;
  std::optional<VersionResource> version;
  std::vector<uint8_t> type_library;  // resource TYPELIB 1 when not empty
  std::string manifest;               // resource 24, 1 when not empty
};

std::vector<uint8_t> build_image(const ImageContents& contents);

// A program, with an embedded manifest when one is given.
std::vector<uint8_t> program_image(const std::string& manifest = {});

// A type library in the "MSFT" format holding only its header, segment directory and identifier.
// `help_library` sets the flag that puts one more field in the header.
std::vector<uint8_t> build_type_library(const zq::Guid& id, zq::Version version,
                                        bool help_library = false);

}  // namespace zqcheck::testing
