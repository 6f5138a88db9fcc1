// Automation strings and values, and the description of a failure, through the automation
// runtime. The narrow conversion has units of its own (narrow_win.h).

#include <cstring>
#include <string_view>

#include "core/pal.h"
#include "core/platform/win/platform_guid.h"

namespace zq::pal {
namespace {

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
