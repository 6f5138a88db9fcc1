/*
 * Reads a type library's identifier and version by following offsets from the header to the
 * segment directory and on to the identifier table, giving nothing as soon as a part is missing or
 * out of bounds.
 */
#include "type_library.h"

namespace zqcheck {
namespace {

constexpr uint32_t format_magic = 0x5446534Du;  // "MSFT"
constexpr size_t header_size = 84;
constexpr uint32_t help_library_flag = 0x100;  // the header holds one more field
constexpr size_t identifier_table = 5;         // among the segments of the directory
constexpr size_t segment_count = 15;
constexpr uint32_t most_type_infos = 1u << 16;

}  // namespace

std::optional<LibraryIdentity> read_type_library(const Bytes& library) {
  if (library.u32(0) != format_magic || !library.holds(0, header_size)) return std::nullopt;
  const uint32_t identifier_at = *library.u32(8);
  const uint32_t flags = *library.u32(20);
  const uint32_t version = *library.u32(24);
  const uint32_t type_infos = *library.u32(32);
  if (type_infos > most_type_infos) return std::nullopt;
  // The header, its optional field, one offset per type description, then the segments.
  const size_t segments =
      header_size + ((flags & help_library_flag) != 0 ? 4 : 0) + size_t{type_infos} * 4;
  if (!library.holds(segments, segment_count * 16)) return std::nullopt;
  // With no optional field and no type descriptions the directory starts at 84, so this entry lies
  // at 84 + 5 * 16 = 164.
  const uint32_t table_offset = *library.u32(segments + identifier_table * 16);
  const uint32_t table_length = *library.u32(segments + identifier_table * 16 + 4);
  // The first test keeps the unsigned subtraction from wrapping. In a table of 20 bytes, offset 4
  // leaves 16 and passes; offset 5 leaves 15 and is refused.
  if (identifier_at > table_length || table_length - identifier_at < 16) return std::nullopt;
  const std::optional<Bytes> id = library.slice(size_t{table_offset} + identifier_at, 16);
  if (!id) return std::nullopt;
  LibraryIdentity out{};
  out.id.data1 = *id->u32(0);
  out.id.data2 = *id->u16(4);
  out.id.data3 = *id->u16(6);
  for (size_t i = 0; i < 8; ++i) out.id.data4[i] = id->data()[8 + i];
  // The low half is the major number: 0x00040008 gives 8 and 4.
  out.version = {static_cast<uint16_t>(version), static_cast<uint16_t>(version >> 16)};
  return out;
}

}  // namespace zqcheck
