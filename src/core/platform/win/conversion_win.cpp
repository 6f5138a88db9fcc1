// Conversion with the system narrow (ANSI) code page: through tables in a single-byte code page,
// through the platform's conversion in the others.

#include "core/platform/win/narrow_win.h"

namespace zq::pal {
namespace {

using narrow::narrow_page;
using narrow::NarrowCodePage;
using narrow::single_byte_tables;

// A single-byte code page gives one byte per unit, so length is already the final byte count and
// nothing is measured first. The caller's pointer is written only once the copy is complete.
Status narrow_by_tables(const WideChar* chars, uint32_t length, Bstr* bytes_out, uint32_t room) {
  Bstr copy = alloc_bytes(nullptr, length, room);
  if (copy == nullptr) return status_out_of_memory;
  char* bytes = reinterpret_cast<char*>(copy);
  narrow::narrow_units(chars, length, bytes);
  *bytes_out = copy;
  return status_ok;
}

// The reverse of narrow_by_tables: one unit per byte, so the string is allocated at its final size
// and filled in place.
Status widen_by_tables(const char* bytes, uint32_t length, Bstr* text_out) {
  Bstr text = SysAllocStringLen(nullptr, length);
  if (text == nullptr) return status_out_of_memory;
  narrow::widen_bytes(bytes, length, text);
  *text_out = text;
  return status_ok;
}

// Texts up to this many bytes are converted once, on the stack, instead of measured first.
constexpr UINT short_text_bytes = 2048;

}  // namespace

Status to_narrow(const WideChar* chars, uint32_t length, Bstr* bytes_out, uint32_t room) {
  *bytes_out = nullptr;
  if (single_byte_tables.usable()) return narrow_by_tables(chars, length, bytes_out, room);
  const NarrowCodePage& page = narrow_page;
  const int wide_length = static_cast<int>(length);
  // WideCharToMultiByte returns 0 for a zero length, which the checks below would take for a
  // failure, so an empty text gets its own empty, non-null string.
  if (length == 0) {
    *bytes_out = alloc_bytes(nullptr, 0, room);
    return *bytes_out != nullptr ? status_ok : status_out_of_memory;
  }
  // The division keeps the worst case inside the buffer: at 4 bytes per character up to 512 units
  // come this way, at 2 bytes up to 1024.
  if (length <= short_text_bytes / page.max_bytes_per_char) {
    char buffer[short_text_bytes];
    int bytes = WideCharToMultiByte(CP_ACP, page.flags, chars, wide_length, buffer, sizeof buffer,
                                    nullptr, nullptr);
    if (bytes <= 0) return HRESULT_FROM_WIN32(GetLastError());
    *bytes_out = alloc_bytes(buffer, static_cast<UINT>(bytes), room);
    return *bytes_out != nullptr ? status_ok : status_out_of_memory;
  }
  // A longer text is converted twice: this call has no output buffer and only counts the bytes,
  // the next one fills a string of that size.
  int bytes =
      WideCharToMultiByte(CP_ACP, page.flags, chars, wide_length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return HRESULT_FROM_WIN32(GetLastError());
  Bstr copy = alloc_bytes(nullptr, static_cast<UINT>(bytes), room);
  if (copy == nullptr) return status_out_of_memory;
  if (WideCharToMultiByte(CP_ACP, page.flags, chars, wide_length, reinterpret_cast<char*>(copy),
                          bytes, nullptr, nullptr) != bytes) {
    // The error is read before the string is freed, since a later system call may overwrite the
    // thread's last-error value.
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
  // An empty text skips both conversion calls, which reject a zero length, and still yields an
  // allocated string of no characters.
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
  if (narrow::trims_space_bytes) {
    // For the five bytes of "  ab " the range is 2 to 4, so only two bytes are converted and
    // allocated.
    const auto [begin, end] = narrow::without_space_bytes(bytes, length);
    return from_narrow(bytes + begin, end - begin, text_out);
  }
  // Elsewhere (UTF-8, or a double-byte conversion that fails the check) the bytes of a character
  // may reach into the spaces: the whole text is converted first.
  Status s = from_narrow(bytes, length, text_out);
  // On failure trim_spaces has already freed the text, so nothing is released here.
  return failed(s) ? s : narrow::trim_spaces(text_out);
}

}  // namespace zq::pal
