#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/pal.h"
#include "core/platform/win/platform_guid.h"

namespace zq::pal {
namespace {

// The narrow code page is fixed for the life of the process.
struct NarrowCodePage {
  // Best-fit mapping could turn a look-alike into a path separator or a quote inside a file
  // name the native opens, so unrepresentable characters become the code page's default
  // character. The UTF-8 code page takes no such flag and has no best-fit table to avoid.
  DWORD flags;
  UINT max_bytes_per_char;
};

NarrowCodePage read_narrow_code_page() {
  CPINFO info{};
  const UINT max_bytes = GetCPInfo(CP_ACP, &info) ? info.MaxCharSize : 4;
  return NarrowCodePage{GetACP() == CP_UTF8 ? 0u : DWORD{WC_NO_BEST_FIT_CHARS}, max_bytes};
}

// Read when the module loads rather than on first use: a guarded local static takes a lock whose
// first use may allocate, and a failure there would end the client's process.
const NarrowCodePage narrow_page = read_narrow_code_page();

// Where the processor has SSE2, a single-byte text's runs of units and bytes below 0x80, and the
// spaces around what a native wrote into an output, are taken a block at a time; decided once,
// when the module loads.
const bool has_sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != FALSE;

// A single-byte code page converts unit for unit, so the platform's conversion of its 256 byte
// values, and of the units that they give, is all of it: the conversion of any text follows from
// tables of those answers, without the platform's no-best-fit check, the dearest step of a text
// argument. A unit that no byte gives cannot make the round trip that the check demands, and the
// platform gives it the code page's default character. Multi-byte code pages keep the platform's
// conversion.
class SingleByteTables {
 public:
  SingleByteTables() {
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

const SingleByteTables single_byte_tables;

void narrow_units(const WideChar* chars, uint32_t length, char* bytes) {
  for (uint32_t i = 0; i < length; ++i) bytes[i] = single_byte_tables.narrow(chars[i]);
}

void widen_bytes(const char* bytes, uint32_t length, WideChar* chars) {
  for (uint32_t i = 0; i < length; ++i) chars[i] = single_byte_tables.wide(bytes[i]);
}

// As narrow_units, a block of 8 units at a time: a block of units below 0x80 is packed into its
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
      narrow_units(chars + i, 8, bytes + i);
  }
  narrow_units(chars + i, length - i, bytes + i);
}

// As widen_bytes, a block of 16 bytes at a time: a block of bytes below 0x80 is unpacked into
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
      widen_bytes(bytes + i, 16, chars + i);
    }
  }
  widen_bytes(bytes + i, length - i, chars + i);
}

Status narrow_by_tables(const WideChar* chars, uint32_t length, Bstr* bytes_out, uint32_t room) {
  Bstr copy = alloc_bytes(nullptr, length, room);
  if (copy == nullptr) return status_out_of_memory;
  char* bytes = reinterpret_cast<char*>(copy);
  if (single_byte_tables.ascii_blocks())
    narrow_units_by_blocks(chars, length, bytes);
  else
    narrow_units(chars, length, bytes);
  *bytes_out = copy;
  return status_ok;
}

Status widen_by_tables(const char* bytes, uint32_t length, Bstr* text_out) {
  Bstr text = SysAllocStringLen(nullptr, length);
  if (text == nullptr) return status_out_of_memory;
  if (single_byte_tables.ascii_blocks())
    widen_bytes_by_blocks(bytes, length, text);
  else
    widen_bytes(bytes, length, text);
  *text_out = text;
  return status_ok;
}

// Puts the thread's last-error value back as it was when the scope began.
class KeptLastError {
 public:
  KeptLastError() : value_(GetLastError()) {}
  ~KeptLastError() { SetLastError(value_); }
  KeptLastError(const KeptLastError&) = delete;
  KeptLastError& operator=(const KeptLastError&) = delete;

 private:
  DWORD value_;
};

// Texts up to this many bytes are converted once, on the stack, instead of measured first.
constexpr UINT short_text_bytes = 2048;

// Trimming what a native wrote into an output buffer.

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

// What is left of bytes[0, length) without the bytes 0x20 at either end.
std::pair<uint32_t, uint32_t> without_space_bytes(const char* bytes, uint32_t length) {
  auto [begin, end] =
      has_sse2 ? without_space_blocks(bytes, 0, length) : std::pair<uint32_t, uint32_t>{0, length};
  while (begin < end && bytes[begin] == ' ') ++begin;
  while (end > begin && bytes[end - 1] == ' ') --end;
  return {begin, end};
}

// Removes every U+0020 at both ends of a text, which a shorter copy then replaces; on failure the
// text is freed.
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

// Whether trimming the bytes 0x20 off a narrow text trims exactly the U+0020 off its conversion,
// so that only what is left need be converted.
const bool trims_space_bytes = single_byte_tables.usable() ? single_byte_tables.spaces_are_0x20()
                                                           : double_byte_trims_space_bytes();

// A UTF-8 text as a terminated wide text in a buffer of the caller's, cut to its first N - 1
// bytes: n bytes take at most n units, so what is left always fits.
template <size_t N>
wchar_t* widen_utf8(std::string_view text, wchar_t (&wide)[N]) {
  // Room for no unit would ask the platform to measure instead of convert.
  static_assert(N > 1);
  const std::string_view fitting = text.substr(0, N - 1);
  const int n = MultiByteToWideChar(CP_UTF8, 0, fitting.data(), static_cast<int>(fitting.size()),
                                    wide, static_cast<int>(N - 1));
  wide[n > 0 ? n : 0] = L'\0';
  return wide;
}

}  // namespace

Bstr alloc_text(const WideChar* chars, uint32_t length) {
  return SysAllocStringLen(chars, length);
}

Bstr alloc_bytes(const char* bytes, uint32_t length, uint32_t room) {
  if (room == 0) return SysAllocStringByteLen(bytes, length);
  if (room >= UINT32_MAX - length) return nullptr;
  // One string of the whole size, then told its length is the text's alone: its length prefix is
  // all that the string services read of it, and a block larger than its prefix says is safe to
  // free, to cache and to reuse for any string that the prefix's size would hold.
  Bstr text = SysAllocStringByteLen(nullptr, length + 1 + room);
  if (text == nullptr) return nullptr;
  char* text_bytes = reinterpret_cast<char*>(text);
  if (bytes != nullptr) std::memcpy(text_bytes, bytes, length);
  std::memset(text_bytes + length, 0, 1 + room);
  const UINT recorded = length;
  std::memcpy(text_bytes - sizeof recorded, &recorded, sizeof recorded);
  return text;
}

void free_text(Bstr text) {
  // Most frees of a call are of texts never made or already handed on.
  if (text != nullptr) SysFreeString(text);
}
uint32_t text_length(Bstr text) {
  return SysStringLen(text);
}
uint32_t byte_length(Bstr text) {
  return SysStringByteLen(text);
}

Status to_narrow(const WideChar* chars, uint32_t length, Bstr* bytes_out, uint32_t room) {
  *bytes_out = nullptr;
  if (single_byte_tables.usable()) return narrow_by_tables(chars, length, bytes_out, room);
  const NarrowCodePage& page = narrow_page;
  const int wide_length = static_cast<int>(length);
  if (length == 0) {
    *bytes_out = alloc_bytes(nullptr, 0, room);
    return *bytes_out != nullptr ? status_ok : status_out_of_memory;
  }
  if (length <= short_text_bytes / page.max_bytes_per_char) {
    char buffer[short_text_bytes];
    int bytes = WideCharToMultiByte(CP_ACP, page.flags, chars, wide_length, buffer, sizeof buffer,
                                    nullptr, nullptr);
    if (bytes <= 0) return HRESULT_FROM_WIN32(GetLastError());
    *bytes_out = alloc_bytes(buffer, static_cast<UINT>(bytes), room);
    return *bytes_out != nullptr ? status_ok : status_out_of_memory;
  }
  int bytes =
      WideCharToMultiByte(CP_ACP, page.flags, chars, wide_length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return HRESULT_FROM_WIN32(GetLastError());
  Bstr copy = alloc_bytes(nullptr, static_cast<UINT>(bytes), room);
  if (copy == nullptr) return status_out_of_memory;
  if (WideCharToMultiByte(CP_ACP, page.flags, chars, wide_length, reinterpret_cast<char*>(copy),
                          bytes, nullptr, nullptr) != bytes) {
    Status s = HRESULT_FROM_WIN32(GetLastError());
    SysFreeString(copy);
    return s;
  }
  *bytes_out = copy;
  return status_ok;
}

Status from_narrow(const char* bytes, uint32_t length, Bstr* text_out) {
  *text_out = nullptr;
  if (single_byte_tables.usable()) return widen_by_tables(bytes, length, text_out);
  const int byte_count = static_cast<int>(length);
  int chars = 0;
  if (length > 0) {
    chars = MultiByteToWideChar(CP_ACP, 0, bytes, byte_count, nullptr, 0);
    if (chars <= 0) return HRESULT_FROM_WIN32(GetLastError());
  }
  Bstr text = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
  if (text == nullptr) return status_out_of_memory;
  if (chars > 0 && MultiByteToWideChar(CP_ACP, 0, bytes, byte_count, text, chars) != chars) {
    Status s = HRESULT_FROM_WIN32(GetLastError());
    SysFreeString(text);
    return s;
  }
  *text_out = text;
  return status_ok;
}

Status from_narrow_trimmed(const char* bytes, uint32_t length, Bstr* text_out) {
  if (trims_space_bytes) {
    const auto [begin, end] = without_space_bytes(bytes, length);
    return from_narrow(bytes + begin, end - begin, text_out);
  }
  // Elsewhere (UTF-8, or a double-byte conversion that fails the check) the bytes of a character
  // may reach into the spaces: the whole text is converted first.
  Status s = from_narrow(bytes, length, text_out);
  return failed(s) ? s : trim_spaces(text_out);
}

Status store_text(Variant* target, Bstr text) {
  Status s = VariantClear(target);
  if (failed(s)) return s;
  V_VT(target) = VT_BSTR;
  V_BSTR(target) = text;
  return status_ok;
}

void set_empty(Variant* target) {
  V_VT(target) = VT_EMPTY;
}

void set_int16(Variant* target, int16_t value) {
  V_VT(target) = VT_I2;
  V_I2(target) = value;
}

void report_failure(const Guid& interface_id, std::string_view source,
                    std::string_view description) noexcept {
  // The thread's last-error value stays the native's, whatever the error-object services leave.
  const KeptLastError kept;
  // Without an error object of this failure, none is better than an earlier call's.
  SetErrorInfo(0, nullptr);
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return;
  wchar_t source_text[64];
  wchar_t description_text[description_room];
  create->SetGUID(platform_guid(interface_id));
  create->SetSource(widen_utf8(source, source_text));
  create->SetDescription(widen_utf8(description, description_text));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

}  // namespace zq::pal
