/*
 * Writes small PE files, version resources and type libraries byte by byte in memory. Writer
 * collects the bytes; where a length or an address isn't known yet, zeros are written first and
 * patched later. build_image makes the contents of its single section first, because the headers
 * written after it need the addresses and sizes found on the way. Inside the section, positions
 * are turned into addresses by adding section_address.
 */
#include "pe_builder.h"

#include <utility>

namespace zqcheck::testing {
namespace {

// Numbers are stored with the low byte first, whatever the host's own order. The put functions
// overwrite bytes that must already have been written.
class Writer {
 public:
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  void u8(uint8_t v) { bytes_.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void text(const std::string& s) {
    for (char c : s) u8(static_cast<uint8_t>(c));
    u8(0);
  }
  // UTF-8 of one or two bytes a character, which is all the tests write.
  void wide(const std::string& s) {
    // The two bytes 0xC3 0xA9 give 3 << 6 | 0x29 = 0xE9. Unlike text, this adds no zero at the
    // end; callers write it where the format wants one.
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<uint8_t>(s[i]);
      if (c >= 0xC0 && i + 1 < s.size())
        u16(static_cast<uint16_t>((c & 0x1F) << 6 | (static_cast<uint8_t>(s[++i]) & 0x3F)));
      else
        u16(c);
    }
  }
  // Counts from the start of this writer, so a block built separately keeps its alignment only if
  // it's appended at an aligned position.
  void align(size_t to) {
    while (bytes_.size() % to != 0) u8(0);
  }
  void append(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void put16(size_t at, uint16_t v) {
    bytes_[at] = static_cast<uint8_t>(v);
    bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Offset 0x10 in the section has the address 0x1010 in memory and the position 0x210 in the file.
constexpr uint32_t section_address = 0x1000;
constexpr uint32_t section_file_offset = 0x200;

// A node of a version resource with its children, laid out as the format wants.
std::vector<uint8_t> version_node(const std::string& key, const std::vector<uint8_t>& value,
                                  uint16_t value_length, bool is_text,
                                  const std::vector<std::vector<uint8_t>>& children) {
  Writer w;
  // Room for the node's length, which is known only when the children are in and is filled in at
  // the end.
  w.u16(0);
  w.u16(value_length);
  w.u16(is_text ? 1 : 0);
  w.wide(key);
  w.u16(0);
  w.align(4);
  w.append(value);
  w.align(4);
  for (const auto& child : children) {
    w.append(child);
    w.align(4);
  }
  // The length covers the header, the value, the children and their padding, and has to fit in 16
  // bits.
  w.put16(0, static_cast<uint16_t>(w.size()));
  return w.bytes();
}

std::vector<uint8_t> version_bytes(const VersionResource& v) {
  std::vector<uint8_t> fixed;
  // Without exactly four numbers the fixed part stays empty, and the resource carries only its
  // strings.
  if (v.file_version.size() == 4) {
    Writer f;
    f.u32(0xFEEF04BDu);
    f.u32(0x00010000u);
    f.u32(static_cast<uint32_t>(v.file_version[0]) << 16 | v.file_version[1]);
    f.u32(static_cast<uint32_t>(v.file_version[2]) << 16 | v.file_version[3]);
    for (int i = 0; i < 9; ++i) f.u32(0);
    fixed = f.bytes();
  }
  std::vector<std::vector<uint8_t>> strings;
  for (const auto& [key, text] : v.strings) {
    Writer t;
    // A text value's length counts characters with the final zero, not bytes: \"abc\" is 4, though
    // it takes 8 bytes.
    t.wide(text);
    t.u16(0);
    strings.push_back(
        version_node(key, t.bytes(), static_cast<uint16_t>(text.size() + 1), true, {}));
  }
  // Built from the inside out, since a parent copies the finished bytes of its children.
  const auto table = version_node("040904B0", {}, 0, true, strings);
  const auto info = version_node("StringFileInfo", {}, 0, true, {table});
  return version_node("VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), false, {info});
}

struct Resource {
  uint16_t type_id;
  std::string type_name;
  std::vector<uint8_t> data;
};

// The resource tree: root by type, then by identifier 1, then one language; the data after it.
std::vector<uint8_t> resource_section(const std::vector<Resource>& resources, uint32_t address) {
  // Two passes: the directories first, with empty data entries, then the data, whose addresses are
  // patched into those entries. Offsets within the tree count from its start.
  Writer w;
  const size_t count = resources.size();
  size_t named = 0;
  for (const Resource& r : resources) named += r.type_name.empty() ? 0 : 1;
  // Twelve zero bytes and two counts make the 16 bytes of a directory; its entries of 8 bytes must
  // follow at once.
  auto directory = [&w](size_t names, size_t ids) {
    for (int i = 0; i < 3; ++i) w.u32(0);
    w.u16(static_cast<uint16_t>(names));
    w.u16(static_cast<uint16_t>(ids));
  };
  directory(named, count - named);
  const size_t root_entries = w.size();
  for (size_t i = 0; i < count; ++i) {
    w.u32(0);
    w.u32(0);
  }
  std::vector<size_t> data_entries;
  // Named entries come first, as the format orders them.
  std::vector<size_t> order;
  for (size_t i = 0; i < count; ++i)
    if (!resources[i].type_name.empty()) order.push_back(i);
  for (size_t i = 0; i < count; ++i)
    if (resources[i].type_name.empty()) order.push_back(i);
  for (size_t n = 0; n < count; ++n) {
    const Resource& r = resources[order[n]];
    const size_t by_id = w.size();
    directory(0, 1);
    w.u32(1);
    // The high bit says that the offset leads to another directory. That directory begins right
    // after this field of 4 bytes, hence the 4. The language entry below has no such bit, because
    // it leads to data.
    w.u32(0x80000000u | static_cast<uint32_t>(w.size() + 4));
    directory(0, 1);
    w.u32(0x409);
    w.u32(static_cast<uint32_t>(w.size() + 4));
    data_entries.push_back(w.size());
    for (int i = 0; i < 4; ++i) w.u32(0);
    w.put32(root_entries + n * 8 + 4, 0x80000000u | static_cast<uint32_t>(by_id));
    if (r.type_name.empty()) {
      w.put32(root_entries + n * 8, r.type_id);
    } else {
      // Here the high bit marks a name instead of a number. The name is stored after the data
      // entry, as a count and its characters, then padded so that the next directory is aligned.
      w.put32(root_entries + n * 8, 0x80000000u | static_cast<uint32_t>(w.size()));
      w.u16(static_cast<uint16_t>(r.type_name.size()));
      w.wide(r.type_name);
      w.align(4);
    }
  }
  for (size_t n = 0; n < count; ++n) {
    const Resource& r = resources[order[n]];
    w.align(4);
    // A data entry holds an address in the loaded image and not an offset in the tree, so the
    // section's place has to be added.
    w.put32(data_entries[n], address + static_cast<uint32_t>(w.size()));
    w.put32(data_entries[n] + 4, static_cast<uint32_t>(r.data.size()));
    w.append(r.data);
  }
  return w.bytes();
}

}  // namespace

std::vector<uint8_t> build_image(const ImageContents& contents) {
  // The one section: exports, imports, then resources.
  Writer s;
  auto address = [](size_t offset) { return section_address + static_cast<uint32_t>(offset); };
  uint32_t export_at = 0, import_at = 0, resource_at = 0, resource_size = 0;
  if (!contents.exports.empty()) {
    export_at = address(s.size());
    // The export directory takes 40 bytes. Only the number of names, at 24, and the address of
    // their table, at 32, are filled in below: the names can be read, but no functions stand
    // behind them.
    for (int i = 0; i < 10; ++i) s.u32(0);
    const size_t names = s.size();
    for (size_t i = 0; i < contents.exports.size(); ++i) s.u32(0);
    for (size_t i = 0; i < contents.exports.size(); ++i) {
      s.put32(names + i * 4, address(s.size()));
      s.text(contents.exports[i]);
    }
    s.put32(export_at - section_address + 24, static_cast<uint32_t>(contents.exports.size()));
    s.put32(export_at - section_address + 32, address(names));
    s.align(4);
  }
  if (!contents.imports.empty()) {
    import_at = address(s.size());
    // One descriptor more than there are imports: the zero one ends the list. Two imports thus
    // take 60 bytes, and the field at 12 in a descriptor is the address of the name.
    for (size_t i = 0; i <= contents.imports.size(); ++i)
      for (int f = 0; f < 5; ++f) s.u32(0);
    for (size_t i = 0; i < contents.imports.size(); ++i) {
      s.put32(import_at - section_address + i * 20 + 12, address(s.size()));
      s.text(contents.imports[i]);
    }
    s.align(4);
  }
  std::vector<Resource> resources;
  // Type 16 goes in before type 24, because numbered entries must ascend and resource_section
  // keeps the order given.
  if (contents.version) resources.push_back({16, "", version_bytes(*contents.version)});
  if (!contents.type_library.empty()) resources.push_back({0, "TYPELIB", contents.type_library});
  if (!contents.manifest.empty())
    resources.push_back(
        {24, "", std::vector<uint8_t>(contents.manifest.begin(), contents.manifest.end())});
  if (!resources.empty()) {
    s.align(16);
    resource_at = address(s.size());
    const std::vector<uint8_t> tree = resource_section(resources, resource_at);
    resource_size = static_cast<uint32_t>(tree.size());
    s.append(tree);
  }
  s.align(0x200);
  // With no contents at all the section still gets one block of zeros, so its size is never 0.
  if (s.size() == 0) s.append(std::vector<uint8_t>(0x200, 0));

  Writer w;
  w.u16(0x5A4D);
  while (w.size() < 0x3C) w.u8(0);
  // Stands at 0x3C, where the DOS header keeps the position of the PE header; that follows
  // directly at 0x40.
  w.u32(0x40);
  w.u32(0x00004550u);
  w.u16(contents.machine);
  w.u16(1);
  w.u32(0);
  w.u32(0);
  w.u32(0);
  // The fields before the directories take 96 or 112 bytes, and the sixteen directories add 128.
  const uint16_t optional_size = contents.wide ? 240 : 224;
  w.u16(optional_size);
  w.u16(static_cast<uint16_t>(0x0102 | (contents.dll ? 0x2000 : 0)));
  const size_t optional = w.size();
  w.u16(contents.wide ? 0x20B : 0x10B);
  while (w.size() < optional + 60) w.u8(0);
  w.u32(section_file_offset);
  while (w.size() < optional + (contents.wide ? 108 : 92)) w.u8(0);
  w.u32(16);
  // The three listed are exports, imports and resources; the other thirteen pairs are zero. An
  // address of 0 means that there is no such directory.
  const uint32_t directories[16][2] = {
      {export_at, 40},
      {import_at, 20 * static_cast<uint32_t>(contents.imports.size())},
      {resource_at, resource_size}};
  for (const auto& d : directories) {
    w.u32(d[0]);
    w.u32(d[1]);
  }
  // .data
  w.text(".data");  // eight bytes with the padding
  w.u16(0);
  // Size in memory, address, size in the file and position in the file. Both sizes are the padded
  // one.
  w.u32(static_cast<uint32_t>(s.size()));
  w.u32(section_address);
  w.u32(static_cast<uint32_t>(s.size()));
  w.u32(section_file_offset);
  // Ends the section header of 40 bytes. The headers then take at most 64 + 24 + 240 + 40 = 368
  // bytes, which leaves room before the section at 512.
  for (int i = 0; i < 4; ++i) w.u32(0);
  while (w.size() < section_file_offset) w.u8(0);
  w.append(s.bytes());
  return w.bytes();
}

// An empty manifest adds no resource, so the program then has none embedded.
std::vector<uint8_t> program_image(const std::string& manifest) {
  ImageContents contents;
  contents.dll = false;
  contents.manifest = manifest;
  return build_image(contents);
}

std::vector<uint8_t> build_type_library(const zq::Guid& id, zq::Version version,
                                        bool help_library) {
  Writer w;
  w.u32(0x5446534Du);
  w.u32(0x00010002u);
  w.u32(24);  // the identifier's place in its table: after one other
  w.u32(0x409);
  w.u32(0x409);
  w.u32(help_library ? 0x141 : 0x41);
  // The minor number is in the high half: version 8.4 gives 0x00040008.
  w.u32(static_cast<uint32_t>(version.minor) << 16 | version.major);
  for (int i = 0; i < 14; ++i) w.u32(0);
  // The flag 0x100 above announces these four extra bytes. They move the directory from 84 to 88,
  // so a reader has to look at the flag to find it.
  if (help_library) w.u32(0);
  const size_t directory = w.size();
  for (int i = 0; i < 15 * 4; ++i) w.u32(0);
  const size_t table = w.size();
  for (int i = 0; i < 6; ++i) w.u32(0xEEEEEEEEu);  // another identifier first
  w.u32(id.data1);
  w.u16(id.data2);
  w.u16(id.data3);
  for (uint8_t b : id.data4) w.u8(b);
  w.u32(0);
  w.u32(0xFFFFFFFFu);
  // The sixth directory entry, at 16 bytes each, describes the table of identifiers: 48 bytes for
  // two records of 24, of which the second is the library's own.
  w.put32(directory + 5 * 16, static_cast<uint32_t>(table));
  w.put32(directory + 5 * 16 + 4, 48);
  return w.bytes();
}

}  // namespace zqcheck::testing
