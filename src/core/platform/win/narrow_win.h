#pragma once
// What the units of the narrow conversion share: what the loaded code page is and allows, read
// once when the module loads (code_page_win.cpp); a single-byte text converted through tables
// (single_byte_win.cpp); and the spaces trimmed off what a native wrote (trimming_win.cpp).

#include <cstdint>
#include <utility>

#include "core/pal.h"

namespace zq::pal::narrow {

// The narrow code page is fixed for the life of the process.
struct NarrowCodePage {
  // Best-fit mapping could turn a look-alike into a path separator or a quote inside a file
  // name the native opens, so unrepresentable characters become the code page's default
  // character. The UTF-8 code page takes no such flag and has no best-fit table to avoid.
  DWORD flags;
  UINT max_bytes_per_char;
};

// A single-byte code page converts unit for unit, so the platform's conversion of its 256 byte
// values, and of the units that they give, is all of it: the conversion of any text follows from
// tables of those answers, without the platform's no-best-fit check, the dearest step of a text
// argument. A unit that no byte gives cannot make the round trip that the check demands, and the
// platform gives it the code page's default character. Multi-byte code pages keep the platform's
// conversion.
class SingleByteTables {
 public:
  SingleByteTables();
  SingleByteTables(const SingleByteTables&) = delete;
  SingleByteTables& operator=(const SingleByteTables&) = delete;

  bool usable() const { return usable_; }
  // Whether the byte 0x20 is U+0020 and no other byte is.
  bool spaces_are_0x20() const { return spaces_are_0x20_; }

  // Whether blocks of units and bytes below 0x80 convert as they are, with SSE2.
  bool ascii_blocks() const { return ascii_blocks_; }
  char narrow(WCHAR unit) const { return pages_[page_of_[unit >> 8]][unit & 0xFF]; }
  WCHAR wide(char byte) const { return wide_[static_cast<unsigned char>(byte)]; }

 private:
  static constexpr int byte_values = 256;

  bool usable_ = false;
  bool ascii_blocks_ = false;
  bool spaces_are_0x20_ = false;
  WCHAR wide_[byte_values] = {};
  // By the high byte of a unit, its page of narrow answers by the low byte. Page 0 answers the
  // default character throughout; 256 byte values give at most 256 pages more.
  uint16_t page_of_[256] = {};
  char pages_[1 + byte_values][256];
};

// Read when the module loads rather than on first use, in this order, all by code_page_win.cpp: a
// guarded local static takes a lock whose first use may allocate, and a failure there would end
// the client's process. No other unit reads them before its own code runs.
extern const NarrowCodePage narrow_page;
// Where the processor has SSE2, a single-byte text's runs of units and bytes below 0x80, and the
// spaces around what a native wrote into an output, are taken a block at a time.
extern const bool has_sse2;
extern const SingleByteTables single_byte_tables;
// Whether trimming the bytes 0x20 off a narrow text trims exactly the U+0020 off its conversion,
// so that only what is left need be converted.
extern const bool trims_space_bytes;

// A text of a single-byte code page, unit for byte, through single_byte_tables.
void narrow_units(const WideChar* chars, uint32_t length, char* bytes);
void widen_bytes(const char* bytes, uint32_t length, WideChar* chars);

// What is left of bytes[0, length) without the bytes 0x20 at either end.
std::pair<uint32_t, uint32_t> without_space_bytes(const char* bytes, uint32_t length);
// Removes every U+0020 at both ends of a text, which a shorter copy then replaces; on failure the
// text is freed.
Status trim_spaces(Bstr* text);

}  // namespace zq::pal::narrow
