// What the loaded narrow code page is and which conversions it allows, asked of the platform once,
// when the module loads: one unit, so that each fact is read after those that it rests on.

#include <algorithm>
#include <cstring>

#include "core/platform/win/narrow_win.h"

namespace zq::pal::narrow {
namespace {

NarrowCodePage read_narrow_code_page() {
  CPINFO info{};
  const UINT max_bytes = GetCPInfo(CP_ACP, &info) ? info.MaxCharSize : 4;
  return NarrowCodePage{GetACP() == CP_UTF8 ? 0u : DWORD{WC_NO_BEST_FIT_CHARS}, max_bytes};
}

// What a byte, or a byte and a space, give as from_narrow converts them (measured first): the
// units [begin, end) are what is left without U+0020 at either end; false if the platform fails.
bool trimmed_on_platform(const char* bytes, int byte_count, WCHAR (&units)[4], int& begin,
                         int& end) {
  end = MultiByteToWideChar(CP_ACP, 0, bytes, byte_count, nullptr, 0);
  if (end <= 0 || end > 4 || MultiByteToWideChar(CP_ACP, 0, bytes, byte_count, units, end) != end)
    return false;
  begin = 0;
  while (begin < end && units[begin] == L' ') ++begin;
  while (end > begin && units[end - 1] == L' ') --end;
  return true;
}

// In a double-byte code page the byte 0x20 is a character of its own, unless a lead byte before
// it takes it as its trail. Trimming the bytes 0x20 then trims the text exactly when 0x20 is no
// lead byte, no other byte alone gives only spaces, and each byte followed by 0x20 gives, once
// trimmed, what it gives alone: asked of the platform once, for each of the 256 bytes.
bool double_byte_trims_space_bytes() {
  CPINFO info{};
  if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 2 || IsDBCSLeadByte(' ')) return false;
  for (unsigned b = 0; b < 256; ++b) {
    const char bytes[] = {static_cast<char>(b), ' '};
    WCHAR alone[4], before_space[4];
    int alone_begin = 0, alone_end = 0, begin = 0, end = 0;
    if (!trimmed_on_platform(bytes, 1, alone, alone_begin, alone_end) ||
        !trimmed_on_platform(bytes, 2, before_space, begin, end))
      return false;
    if (b != ' ' && alone_begin == alone_end) return false;
    if (end - begin != alone_end - alone_begin ||
        std::memcmp(before_space + begin, alone + alone_begin,
                    static_cast<size_t>(end - begin) * sizeof(WCHAR)) != 0)
      return false;
  }
  return true;
}

}  // namespace

const NarrowCodePage narrow_page = read_narrow_code_page();
const bool has_sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != FALSE;

SingleByteTables::SingleByteTables() {
  CPINFO info{};
  if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 1) return;
  char bytes[byte_values];
  for (unsigned b = 0; b < byte_values; ++b) bytes[b] = static_cast<char>(b);
  char narrowed[byte_values];
  if (MultiByteToWideChar(CP_ACP, 0, bytes, byte_values, wide_, byte_values) != byte_values ||
      WideCharToMultiByte(CP_ACP, narrow_page.flags, wide_, byte_values, narrowed, byte_values,
                          nullptr, nullptr) != byte_values)
    return;
  std::memset(pages_[0], info.DefaultChar[0], sizeof pages_[0]);
  uint16_t pages_used = 1;
  for (unsigned b = 0; b < byte_values; ++b) {
    uint16_t& page = page_of_[wide_[b] >> 8];
    if (page == 0) std::memcpy(pages_[page = pages_used++], pages_[0], sizeof pages_[0]);
    pages_[page][wide_[b] & 0xFF] = narrowed[b];
  }
  bool ascii_as_itself = true;
  for (unsigned c = 0; c < 0x80; ++c)
    ascii_as_itself =
        ascii_as_itself && wide_[c] == c && narrow(static_cast<WCHAR>(c)) == static_cast<char>(c);
  ascii_blocks_ = has_sse2 && ascii_as_itself;
  spaces_are_0x20_ =
      std::count(std::begin(wide_), std::end(wide_), L' ') == 1 && wide_[' '] == L' ';
  usable_ = true;
}

const SingleByteTables single_byte_tables;
const bool trims_space_bytes = single_byte_tables.usable() ? single_byte_tables.spaces_are_0x20()
                                                           : double_byte_trims_space_bytes();

}  // namespace zq::pal::narrow
