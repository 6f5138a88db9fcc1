#pragma once
// Ownership of automation strings, and the narrow copies the native library takes.

#include <utility>

#include "core/pal.h"

namespace zq {

// Owns one automation string, wide or byte, and frees it on every path.
class UniqueText {
 public:
  UniqueText() = default;
  explicit UniqueText(pal::Bstr text) : text_(text) {}
  ~UniqueText() { pal::free_text(text_); }
  UniqueText(UniqueText&& other) noexcept : text_(other.release()) {}
  UniqueText& operator=(UniqueText&& other) noexcept {
    reset(other.release());
    return *this;
  }

  pal::Bstr get() const { return text_; }
  char* bytes() const { return reinterpret_cast<char*>(text_); }
  pal::Bstr release() { return std::exchange(text_, nullptr); }
  void reset(pal::Bstr text = nullptr) { pal::free_text(std::exchange(text_, text)); }
  pal::Bstr* replace() {
    reset();
    return &text_;
  }

 private:
  pal::Bstr text_ = nullptr;
};

// The narrow copy of a text: a byte string with its converted length, so that what the native
// writes into it can be converted back whole. A null text is the empty text. With room, the copy
// owns that many zeroed bytes after its NUL, which its length does not count.
inline pal::Status make_narrow_copy(pal::Bstr text, UniqueText& copy, uint32_t room = 0) {
  return pal::to_narrow(text, pal::text_length(text), copy.replace(), room);
}

// Converts all bytes of a narrow copy back, not stopping at a NUL.
inline pal::Status convert_narrow_copy(pal::Bstr copy, UniqueText& text) {
  return pal::from_narrow(reinterpret_cast<const char*>(copy), pal::byte_length(copy),
                          text.replace());
}

}  // namespace zq
