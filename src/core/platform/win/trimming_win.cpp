// The spaces trimmed off what a native wrote into an output buffer: as bytes, a block of 16 at a
// time where the processor has SSE2, or as the units of a converted text.

#include <emmintrin.h>

#include <utility>

#include "core/platform/win/narrow_win.h"

namespace zq::pal::narrow {
namespace {

// The bits of a block of 16 bytes that are not the byte 0x20.
__attribute__((target("sse2"))) inline unsigned not_spaces(const char* block) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))) &
         0xFFFF;
}

// Skips the blocks of 16 bytes 0x20 that begin bytes[begin, end) and those that end it, and the
// spaces that begin and end the first and last block that is not all spaces: what is left.
__attribute__((target("sse2"))) std::pair<uint32_t, uint32_t> without_space_blocks(
    const char* bytes, uint32_t begin, uint32_t end) {
  for (; end - begin >= 16; begin += 16)
    if (const unsigned others = not_spaces(bytes + begin)) {
      begin += static_cast<uint32_t>(__builtin_ctz(others));
      break;
    }
  for (; end - begin >= 16; end -= 16)
    if (const unsigned others = not_spaces(bytes + end - 16)) {
      end -= static_cast<uint32_t>(__builtin_clz(others)) - 16;
      break;
    }
  return {begin, end};
}

}  // namespace

std::pair<uint32_t, uint32_t> without_space_bytes(const char* bytes, uint32_t length) {
  auto [begin, end] =
      has_sse2 ? without_space_blocks(bytes, 0, length) : std::pair<uint32_t, uint32_t>{0, length};
  while (begin < end && bytes[begin] == ' ') ++begin;
  while (end > begin && bytes[end - 1] == ' ') --end;
  return {begin, end};
}

Status trim_spaces(Bstr* text) {
  const uint32_t length = SysStringLen(*text);
  uint32_t begin = 0;
  uint32_t end = length;
  while (begin < end && (*text)[begin] == L' ') ++begin;
  while (end > begin && (*text)[end - 1] == L' ') --end;
  if (begin == 0 && end == length) return status_ok;
  Bstr trimmed = SysAllocStringLen(*text + begin, end - begin);
  SysFreeString(std::exchange(*text, trimmed));
  return trimmed != nullptr ? status_ok : status_out_of_memory;
}

}  // namespace zq::pal::narrow
