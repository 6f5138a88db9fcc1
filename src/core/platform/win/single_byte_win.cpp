// A single-byte text converted unit for byte through the tables of its code page; where the
// processor has SSE2, a block of units or bytes below 0x80 at a time.

#include <emmintrin.h>

#include "core/platform/win/narrow_win.h"

namespace zq::pal::narrow {
namespace {

void narrow_each_unit(const WideChar* chars, uint32_t length, char* bytes) {
  for (uint32_t i = 0; i < length; ++i) bytes[i] = single_byte_tables.narrow(chars[i]);
}

void widen_each_byte(const char* bytes, uint32_t length, WideChar* chars) {
  for (uint32_t i = 0; i < length; ++i) chars[i] = single_byte_tables.wide(bytes[i]);
}

// As narrow_each_unit, a block of 8 units at a time: a block of units below 0x80 is packed into its
// bytes as it is, any other goes through the tables.
__attribute__((target("sse2"))) void narrow_units_by_blocks(const WideChar* chars, uint32_t length,
                                                            char* bytes) {
  const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    const __m128i high = _mm_and_si128(units, high_bits);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(units, units));
    else
      narrow_each_unit(chars + i, 8, bytes + i);
  }
  narrow_each_unit(chars + i, length - i, bytes + i);
}

// As widen_each_byte, a block of 16 bytes at a time: a block of bytes below 0x80 is unpacked into
// its units as it is, any other goes through the tables.
__attribute__((target("sse2"))) void widen_bytes_by_blocks(const char* bytes, uint32_t length,
                                                           WideChar* chars) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 16 <= length; i += 16) {
    const __m128i narrow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if (_mm_movemask_epi8(narrow) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + i), _mm_unpacklo_epi8(narrow, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + i + 8), _mm_unpackhi_epi8(narrow, zero));
    } else {
      widen_each_byte(bytes + i, 16, chars + i);
    }
  }
  widen_each_byte(bytes + i, length - i, chars + i);
}

}  // namespace

void narrow_units(const WideChar* chars, uint32_t length, char* bytes) {
  if (single_byte_tables.ascii_blocks())
    narrow_units_by_blocks(chars, length, bytes);
  else
    narrow_each_unit(chars, length, bytes);
}

void widen_bytes(const char* bytes, uint32_t length, WideChar* chars) {
  if (single_byte_tables.ascii_blocks())
    widen_bytes_by_blocks(bytes, length, chars);
  else
    widen_each_byte(bytes, length, chars);
}

}  // namespace zq::pal::narrow
