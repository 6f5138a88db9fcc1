/*
 * Reads from the bytes of a PE file its machine, exported names, imported libraries, resources and
 * version, without loading it. PeImage::read checks the headers and records the sections first,
 * because every later lookup turns an image address into a file offset through them. Names are
 * gathered at once, while resources are searched on demand and the version functions parse the
 * block that such a search returns. Headers that do not fit reject the file; a damaged table
 * further in only yields fewer results. The image views the caller's bytes, which must outlive it.
 */
#include "pe_image.h"

#include <algorithm>
#include <cstdio>

namespace zqcheck {
namespace {

// Limits on what a damaged or hostile file can make the reader walk: far above what any real
// library holds, they keep a loop from running over the whole address space.
constexpr uint32_t most_names = 1u << 16;
constexpr uint32_t most_sections = 96;
constexpr size_t longest_name = 4096;

constexpr uint16_t dll_flag = 0x2000;
constexpr uint16_t optional_magic_32 = 0x10B;
constexpr uint16_t optional_magic_64 = 0x20B;
constexpr uint32_t export_directory = 0;
constexpr uint32_t import_directory = 1;
constexpr uint32_t resource_directory = 2;
constexpr uint32_t subdirectory_flag = 0x80000000u;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string utf8_of_utf16(std::span<const uint16_t> units) {
  std::string out;
  // Appends one code point as one to four UTF-8 bytes, the lead byte carrying the top bits and
  // each following byte six more.
  auto put = [&out](uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t unit = units[i];
    const bool high = unit >= 0xD800 && unit < 0xDC00;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half
      // is then skipped so that it is not read as unpaired.
      put(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      put(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
  }
  return out;
}

std::string machine_name(uint16_t machine) {
  switch (machine) {
    case machine_i386:
      return "i386";
    case machine_amd64:
      return "x86-64";
    case 0xAA64:
      return "ARM64";
    default:
      char text[16];
      std::snprintf(text, sizeof text, "0x%04X", unsigned{machine});
      return text;
  }
}

std::string version_text(const FileVersion& v) {
  // The longest text, four numbers of five digits with three dots and the terminator, takes 24
  // bytes.
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{v[0]}, unsigned{v[1]}, unsigned{v[2]},
                unsigned{v[3]});
  return text;
}

std::optional<PeImage> PeImage::read(std::span<const uint8_t> bytes) {
  PeImage image;
  image.file_ = Bytes(bytes);
  const Bytes& file = image.file_;
  // An empty optional is unequal to any value, so a file too short for the field leaves here as
  // well.
  if (file.u16(0) != 0x5A4D) return std::nullopt;  // "MZ"
  const std::optional<uint32_t> pe = file.u32(0x3C);
  if (!pe || file.u32(*pe) != 0x00004550u) return std::nullopt;  // "PE\0\0"
  // The 20-byte file header follows the four-byte signature, and the optional header follows that.
  const size_t header = size_t{*pe} + 4;
  const auto machine = file.u16(header);
  const auto section_count = file.u16(header + 2);
  const auto optional_size = file.u16(header + 16);
  const auto characteristics = file.u16(header + 18);
  const size_t optional = header + 20;
  const auto magic = file.u16(optional);
  if (!machine || !section_count || !optional_size || !characteristics || !magic)
    return std::nullopt;
  if (*magic != optional_magic_32 && *magic != optional_magic_64) return std::nullopt;
  const bool wide = *magic == optional_magic_64;
  const auto header_size = file.u32(optional + 60);
  // The 64-bit optional header has wider fields before this count, so the count and the
  // directories after it lie 16 bytes further on.
  const auto directory_count = file.u32(optional + (wide ? 108 : 92));
  if (!header_size || !directory_count || *section_count > most_sections) return std::nullopt;
  image.machine_ = *machine;
  image.is_dll_ = (*characteristics & dll_flag) != 0;
  image.header_size_ = *header_size;

  // The section table begins after the size the file header states for the optional header, not
  // after a fixed size.
  const size_t section_table = optional + *optional_size;
  for (uint32_t i = 0; i < *section_count; ++i) {
    const size_t at = section_table + size_t{i} * 40;
    const auto virtual_size = file.u32(at + 8);
    const auto address = file.u32(at + 12);
    const auto file_size = file.u32(at + 16);
    const auto file_offset = file.u32(at + 20);
    if (!virtual_size || !address || !file_size || !file_offset) return std::nullopt;
    image.sections_.push_back({*address, *virtual_size, *file_offset, *file_size});
  }

  // A directory that the count or the optional header's size leaves out comes back with address 0,
  // which the readers take as absent. In a 32-bit file the resource directory ends at 96 + 2 * 8 +
  // 8 = 120, so a smaller optional header has none.
  auto directory = [&](uint32_t index) {
    Directory d;
    const size_t at = optional + (wide ? 112 : 96) + size_t{index} * 8;
    if (index < *directory_count && at + 8 <= optional + *optional_size) {
      d.address = file.u32(at).value_or(0);
      d.size = file.u32(at + 4).value_or(0);
    }
    return d;
  };
  // These calls need header_size_ and the sections, so they must come after the loop above.
  image.read_exports(directory(export_directory));
  image.read_imports(directory(import_directory));
  image.resources_ = directory(resource_directory);
  return image;
}

// Turns an image address into a file offset. With a section at 0x1000 whose bytes start at 0x400
// in the file, 0x1234 becomes 0x400 + 0x234 = 0x634. Addresses inside the headers are the same in
// both.
std::optional<size_t> PeImage::offset_of(uint32_t address) const {
  if (address < header_size_) return address;
  for (const Section& s : sections_) {
    const uint32_t span = std::max(s.virtual_size, s.file_size);
    // Comparing the difference with span avoids adding address and size, a sum that could wrap in
    // 32 bits.
    if (address >= s.address && address - s.address < span) {
      const uint32_t into = address - s.address;
      // Beyond the section's bytes in the file lies memory the loader zeroes; nothing to read.
      if (into >= s.file_size) return std::nullopt;
      return size_t{s.file_offset} + into;
    }
  }
  return std::nullopt;
}

std::optional<Bytes> PeImage::at_address(uint32_t address, uint32_t length) const {
  const std::optional<size_t> offset = offset_of(address);
  if (!offset) return std::nullopt;
  return file_.slice(*offset, length);
}

void PeImage::read_exports(Directory directory) {
  if (directory.address == 0) return;
  const std::optional<Bytes> table = at_address(directory.address, 40);
  if (!table) return;
  // The cap also keeps count * 4 at 0x40000 or less, so the product below cannot overflow.
  const uint32_t count = std::min(table->u32(24).value_or(0), most_names);
  const uint32_t names = table->u32(32).value_or(0);
  const std::optional<Bytes> name_addresses = at_address(names, count * 4);
  if (!name_addresses) return;
  for (uint32_t i = 0; i < count; ++i) {
    const std::optional<size_t> at = offset_of(name_addresses->u32(size_t{i} * 4).value_or(0));
    // A name that cannot be located is skipped, and the others are still read.
    if (!at) continue;
    if (std::optional<std::string> name = file_.text(*at, longest_name))
      exports_.push_back(std::move(*name));
  }
  // exports_name does a binary search, so the list must be sorted before it is used.
  std::sort(exports_.begin(), exports_.end());
}

// Walks descriptors of 20 bytes until one has no name address or lies outside the file; the limit
// on i ends a table that never stops.
void PeImage::read_imports(Directory directory) {
  if (directory.address == 0) return;
  for (uint32_t i = 0; i < most_names; ++i) {
    const std::optional<Bytes> descriptor =
        at_address(directory.address + i * 20, 20);  // wraps to an address no section holds
    if (!descriptor) return;
    const uint32_t name = descriptor->u32(12).value_or(0);
    if (name == 0) return;
    const std::optional<size_t> at = offset_of(name);
    if (!at) continue;
    if (std::optional<std::string> file = file_.text(*at, longest_name))
      imports_.push_back(std::move(*file));
  }
}

// The comparison is case-sensitive, unlike that of resource type names.
bool PeImage::exports_name(std::string_view name) const {
  return std::binary_search(exports_.begin(), exports_.end(), name);
}

// The offset (within the resource section) of the entry of a directory that matches: by type, or
// the first entry whatever its name.
std::optional<uint32_t> PeImage::resource_entry(uint32_t directory, ResourceType type,
                                                bool first) const {
  const std::optional<Bytes> tree = at_address(resources_.address, resources_.size);
  if (!tree) return std::nullopt;
  // A directory has a 16-byte header with two counts, followed by entries of 8 bytes, the named
  // ones before the numbered. Both kinds are walked in one loop.
  const uint32_t named = tree->u16(size_t{directory} + 12).value_or(0);
  const uint32_t numbered = tree->u16(size_t{directory} + 14).value_or(0);
  for (uint32_t i = 0; i < named + numbered; ++i) {
    const size_t entry = size_t{directory} + 16 + size_t{i} * 8;
    const std::optional<uint32_t> name = tree->u32(entry);
    const std::optional<uint32_t> target = tree->u32(entry + 4);
    if (!name || !target) return std::nullopt;
    // When first is set, the first readable entry matches and neither test below runs.
    bool matches = first;
    // A clear top bit marks a number, a set one the offset of a name, so a type given by name
    // never matches a number, nor the reverse.
    if (!first && (*name & subdirectory_flag) == 0) {
      matches = type.name.empty() && *name == type.id;
    } else if (!first && !type.name.empty()) {
      const uint32_t at = *name & ~subdirectory_flag;
      // The stored name is a length followed by UTF-16 units without a terminator. Lengths are
      // compared first, then units without regard to ASCII case; a unit outside ASCII never
      // matches.
      const uint16_t length = tree->u16(at).value_or(0);
      matches = length == type.name.size();
      for (size_t c = 0; matches && c < length; ++c) {
        const std::optional<uint16_t> unit = tree->u16(at + 2 + c * 2);
        matches = unit && *unit < 0x80 &&
                  ascii_lower(static_cast<char>(*unit)) == ascii_lower(type.name[c]);
      }
    }
    // The target keeps its top bit, from which the caller tells a subdirectory from a leaf.
    if (matches) return *target;
  }
  return std::nullopt;
}

// Descends three levels: type, id, then whichever language comes first. The first two targets must
// be subdirectories and the third a leaf; anything else yields nothing.
std::optional<Bytes> PeImage::resource(ResourceType type, uint16_t id) const {
  if (resources_.address == 0) return std::nullopt;
  const std::optional<uint32_t> by_type = resource_entry(0, type, false);
  if (!by_type || (*by_type & subdirectory_flag) == 0) return std::nullopt;
  const std::optional<uint32_t> by_id =
      resource_entry(*by_type & ~subdirectory_flag, ResourceType{id}, false);
  if (!by_id || (*by_id & subdirectory_flag) == 0) return std::nullopt;
  const std::optional<uint32_t> language =
      resource_entry(*by_id & ~subdirectory_flag, ResourceType{}, true);
  if (!language || (*language & subdirectory_flag) != 0) return std::nullopt;
  const std::optional<Bytes> tree = at_address(resources_.address, resources_.size);
  if (!tree) return std::nullopt;
  // The leaf's position is an offset within the resource tree, but the address it holds is an
  // image address, so the data is looked up through the sections.
  const std::optional<uint32_t> address = tree->u32(*language);
  const std::optional<uint32_t> size = tree->u32(size_t{*language} + 4);
  if (!address || !size) return std::nullopt;
  return at_address(*address, *size);
}

namespace {

constexpr uint32_t fixed_info_signature = 0xFEEF04BDu;

// One node of a version resource: its key, its value's bytes and its children's bytes.
struct VersionNode {
  std::string key;
  Bytes value;
  Bytes children;
  bool is_text = false;
  uint16_t value_length = 0;  // in characters for a text
};

// Rounds up to a multiple of four: 6 becomes 8, and 8 stays 8.
size_t aligned(size_t offset) {
  return (offset + 3) & ~size_t{3};
}

// The node that starts at `at`, and where the next one starts.
std::optional<VersionNode> version_node(const Bytes& bytes, size_t at, size_t& next) {
  // A node starts with three 16-bit fields: its whole length, its value's length and its type. A
  // length below these six bytes is refused, and so is one that passes the end of the block.
  const auto length = bytes.u16(at);
  const auto value_length = bytes.u16(at + 2);
  const auto type = bytes.u16(at + 4);
  if (!length || !value_length || !type || *length < 6 || !bytes.holds(at, *length))
    return std::nullopt;
  // All further reads go through this slice, so a key without a terminator cannot run on into the
  // next node.
  const Bytes node = *bytes.slice(at, *length);
  VersionNode out;
  std::vector<uint16_t> key;
  size_t p = 6;
  for (;; p += 2) {
    const std::optional<uint16_t> unit = node.u16(p);
    if (!unit) return std::nullopt;
    if (*unit == 0) break;
    key.push_back(*unit);
  }
  out.key = utf8_of_utf16(key);
  // Skips the key's terminator and the padding. For "ProductName", 11 units end at 6 + 22 = 28,
  // the terminator ends at 30 and the value starts at 32.
  p = aligned(p + 2);
  out.is_text = *type == 1;
  out.value_length = *value_length;
  // A text states its length in UTF-16 units, so it is doubled; other values state bytes.
  const size_t value_bytes = out.is_text ? size_t{*value_length} * 2 : *value_length;
  if (value_bytes > 0) {
    const std::optional<Bytes> value = node.slice(p, value_bytes);
    if (!value) return std::nullopt;
    out.value = *value;
  }
  // The last node may end without padding, so the rounded offset is held to the node's size;
  // without that the slice below could be empty and its dereference invalid.
  const size_t children = std::min(aligned(p + value_bytes), node.size());
  out.children = *node.slice(children, node.size() - children);
  next = aligned(at + *length);
  return out;
}

template <class Visit>
void each_child(const Bytes& children, Visit visit) {
  size_t at = 0;
  while (at < children.size()) {
    size_t next = 0;
    const std::optional<VersionNode> node = version_node(children, at, next);
    // The first malformed node ends the walk, as the start of the next one is then unknown. The
    // second test makes each step go forward.
    if (!node || next <= at) return;
    visit(*node);
    at = next;
  }
}

}  // namespace

std::optional<FileVersion> PeImage::file_version() const {
  const std::optional<Bytes> data = resource(ResourceType{16}, 1);
  if (!data) return std::nullopt;
  size_t next = 0;
  const std::optional<VersionNode> root = version_node(*data, 0, next);
  // The signature must open the root's value; a missing or short value fails the comparison too.
  if (!root || root->value.u32(0) != fixed_info_signature) return std::nullopt;
  const auto high = root->value.u32(8);
  const auto low = root->value.u32(12);
  if (!high || !low) return std::nullopt;
  // Each 32-bit field holds two parts, the upper half first: 0x00020001 and 0x00030004 give
  // 2.1.3.4.
  return FileVersion{static_cast<uint16_t>(*high >> 16), static_cast<uint16_t>(*high),
                     static_cast<uint16_t>(*low >> 16), static_cast<uint16_t>(*low)};
}

// Searches root, StringFileInfo, its tables and their strings in turn. The first text with the
// exact key wins, so with tables in several languages the earliest in the file decides.
std::optional<std::string> PeImage::version_string(std::string_view key) const {
  const std::optional<Bytes> data = resource(ResourceType{16}, 1);
  if (!data) return std::nullopt;
  size_t next = 0;
  const std::optional<VersionNode> root = version_node(*data, 0, next);
  if (!root) return std::nullopt;
  std::optional<std::string> found;
  each_child(root->children, [&](const VersionNode& info) {
    if (info.key != "StringFileInfo") return;
    each_child(info.children, [&](const VersionNode& table) {
      each_child(table.children, [&](const VersionNode& entry) {
        if (found || entry.key != key || !entry.is_text) return;
        std::vector<uint16_t> units;
        // Stops at a NUL, because the stated length can include the terminator. The loop condition
        // guarantees two bytes at i, so the dereference is valid.
        for (size_t i = 0; i + 1 < entry.value.size(); i += 2) {
          const uint16_t unit = *entry.value.u16(i);
          if (unit == 0) break;
          units.push_back(unit);
        }
        found = utf8_of_utf16(units);
      });
    });
  });
  return found;
}

}  // namespace zqcheck
