#pragma once
// Ownership of automation strings, and the narrow copies the native library takes.

#include <utility>

#include "core/caller_variant.h"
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

// Replaces the text in a caller's BSTR variable with text, freeing the one it held.
inline void replace_text(pal::Bstr& variable, UniqueText& text) {
  pal::free_text(std::exchange(variable, text.release()));
}

// Where an output text goes. VB6 and VBA pass a String variable given for a Variant parameter as a
// reference to its text, and a Variant variable as a reference to it: the answer goes into the
// variable that the reference designates, not over the reference, which would leave the variable
// as it was. The caller's own value of any other type cannot hold a text and is refused before the
// native runs, so that no answer is lost after the device acted.
class TextTarget {
 public:
  pal::Status find(pal::Variant* caller) {
    const CallerVariant held = read_variable(caller);
    switch (held.shape) {
      case Shape::value:
        variant_ = held.holder;
        return pal::status_ok;
      case Shape::reference:
        if (held.type != pal::vt_bstr) return pal::status_type_mismatch;
        text_ = static_cast<pal::Bstr*>(held.cell());
        return pal::status_ok;
      case Shape::nothing:
        return held.holder == nullptr || held.type == pal::vt_bstr ? pal::status_null_pointer
                                                                   : pal::status_type_mismatch;
      case Shape::chain:
        return pal::status_invalid_argument;
      case Shape::bad_type:
        return pal::status_bad_variant_type;
    }
    return pal::status_invalid_argument;
  }

  // Takes text on success, releasing what the target held.
  pal::Status store(UniqueText& text) const {
    if (text_ != nullptr) {
      replace_text(*text_, text);
      return pal::status_ok;
    }
    const pal::Status s = pal::store_text(variant_, text.get());
    if (!pal::failed(s)) text.release();
    return s;
  }

 private:
  pal::Variant* variant_ = nullptr;
  pal::Bstr* text_ = nullptr;
};

}  // namespace zq
