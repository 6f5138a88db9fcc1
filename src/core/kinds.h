#pragma once
// One type per argument kind: what it keeps for one call, what the native entry receives, and
// what goes back to the caller. The frame runs the same step of every argument in turn; a step
// that does not concern a kind does nothing.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/method_table.h"
#include "core/texts.h"

namespace zq {

// A pointer parameter must point somewhere.
template <class Pointer>
pal::Status present(Pointer p) {
  return p != nullptr ? pal::status_ok : pal::status_null_pointer;
}

struct NoSteps {
  static constexpr bool copied_first = false;
  pal::Status make_copy() { return pal::status_ok; }
  pal::Status convert_back() { return pal::status_ok; }
  void free_copy() {}
  pal::Status store() { return pal::status_ok; }
};

template <Kind K, uint16_t N = 0>
class ArgState;

// Room is 0 for a plain in-text; an in-text into which the native writes an answer (that is then
// dropped) has answer_room.
template <uint16_t Room>
class ArgState<Kind::in_text, Room> : public NoSteps {
 public:
  using Param = pal::Bstr;
  using Native = char*;
  static pal::Status check(Param) { return pal::status_ok; }
  explicit ArgState(Param caller) : caller_(caller) {}
  pal::Status make_copy() { return make_narrow_copy(caller_, copy_, Room); }
  Native native() const { return copy_.bytes(); }
  void free_copy() { copy_.reset(); }

 private:
  Param caller_;
  UniqueText copy_;
};

// A 16-bit value, passed on as it came: a flag too, even when it is neither 0 nor -1.
class Int16ByValue : public NoSteps {
 public:
  using Param = int16_t;
  using Native = int16_t;
  static pal::Status check(Param) { return pal::status_ok; }
  explicit Int16ByValue(Param caller) : value_(caller) {}
  Native native() const { return value_; }

 private:
  Param value_;
};

static_assert(std::is_same_v<pal::VariantBool, int16_t>);

template <>
class ArgState<Kind::in_int16> : public Int16ByValue {
  using Int16ByValue::Int16ByValue;
};

template <>
class ArgState<Kind::in_flag> : public Int16ByValue {
  using Int16ByValue::Int16ByValue;
};

// By reference for the caller, by value for the native: the caller's variable never changes.
template <>
class ArgState<Kind::ref_int16_value> : public NoSteps {
 public:
  using Param = int16_t*;
  using Native = int16_t;
  static pal::Status check(Param caller) { return present(caller); }
  explicit ArgState(Param caller) : caller_(caller) {}
  Native native() const { return *caller_; }

 private:
  Param caller_;
};

// The native writes straight into the caller's variable.
template <>
class ArgState<Kind::ref_int16_address> : public NoSteps {
 public:
  using Param = int16_t*;
  using Native = int16_t*;
  static pal::Status check(Param caller) { return present(caller); }
  explicit ArgState(Param caller) : caller_(caller) {}
  Native native() const { return caller_; }

 private:
  Param caller_;
};

// A buffer of N spaces for the native to write into; stored in the caller's VARIANT, trimmed of
// U+0020 at both ends or whole. U+0020 is the byte 0x20 in every narrow code page, so the buffer
// is made as bytes straight away, and converting back makes the very text that is stored.
template <uint16_t N, bool Trimmed>
class OutTextState : public NoSteps {
 public:
  using Param = pal::Variant*;
  using Native = char*;
  static pal::Status check(Param caller) { return TextTarget().find(caller); }
  explicit OutTextState(Param caller) : caller_(caller) {}

  pal::Status make_copy() {
    buffer_.reset(pal::alloc_bytes(nullptr, N));
    if (buffer_.get() == nullptr) return pal::status_out_of_memory;
    std::memset(buffer_.bytes(), ' ', N);
    return pal::status_ok;
  }
  Native native() const { return buffer_.bytes(); }
  pal::Status convert_back() {
    return Trimmed ? pal::from_narrow_trimmed(buffer_.bytes(), N, text_.replace())
                   : pal::from_narrow(buffer_.bytes(), N, text_.replace());
  }
  void free_copy() { buffer_.reset(); }

  pal::Status store() {
    TextTarget target;
    const pal::Status s = target.find(caller_);
    return pal::failed(s) ? s : target.store(text_);
  }

 private:
  Param caller_;
  UniqueText buffer_;
  UniqueText text_;
};

template <uint16_t N>
class ArgState<Kind::out_text, N> : public OutTextState<N, true> {
  using OutTextState<N, true>::OutTextState;
};

template <uint16_t N>
class ArgState<Kind::out_text_raw, N> : public OutTextState<N, false> {
  using OutTextState<N, false>::OutTextState;
};

// A narrow copy exactly as long as the caller's text, converted back over the caller's variable;
// it owns room beyond its NUL for an answer longer than the caller's text.
template <>
class ArgState<Kind::ref_text> : public NoSteps {
 public:
  using Param = pal::Bstr*;
  using Native = char*;
  static pal::Status check(Param caller) { return present(caller); }
  explicit ArgState(Param caller) : caller_(caller) {}
  pal::Status make_copy() { return make_narrow_copy(*caller_, copy_, answer_room); }
  Native native() const { return copy_.bytes(); }
  pal::Status convert_back() {
    UniqueText text;
    pal::Status s = convert_narrow_copy(copy_.get(), text);
    if (pal::failed(s)) return s;
    replace_text(*caller_, text);
    return pal::status_ok;
  }
  void free_copy() { copy_.reset(); }

 private:
  Param caller_;
  UniqueText copy_;
};

// The native gets the address of a cell that designates the narrow copy and may make the cell
// designate another byte string of its own; whatever the cell designates after the call is
// converted back by its own length and freed. A cell left null gives the empty text. The frame's
// own copy owns room beyond its NUL, as a ref-text copy does.
template <>
class ArgState<Kind::ref_text_address> : public NoSteps {
 public:
  static constexpr bool copied_first = true;
  using Param = pal::Bstr*;
  using Native = char**;
  static pal::Status check(Param caller) { return present(caller); }
  explicit ArgState(Param caller) : caller_(caller) {}
  ~ArgState() { free_copy(); }
  ArgState(const ArgState&) = delete;
  ArgState& operator=(const ArgState&) = delete;

  pal::Status make_copy() {
    UniqueText copy;
    pal::Status s = make_narrow_copy(*caller_, copy, answer_room);
    cell_ = reinterpret_cast<char*>(copy.release());
    return s;
  }
  Native native() { return &cell_; }
  pal::Status convert_back() {
    UniqueText text;
    pal::Status s = convert_narrow_copy(reinterpret_cast<pal::Bstr>(cell_), text);
    if (pal::failed(s)) return s;
    replace_text(*caller_, text);
    return pal::status_ok;
  }
  void free_copy() { pal::free_text(reinterpret_cast<pal::Bstr>(std::exchange(cell_, nullptr))); }

 private:
  Param caller_;
  char* cell_ = nullptr;  // owns the byte string it designates
};

struct Int16Result {
  using Param = int16_t*;
  static pal::Status check(Param result) { return present(result); }
  static void begin(Param) {}
  static void store(Param result, pal::Status, int16_t value) { *result = value; }
};

// Empty from the start of the call; holds the 16-bit result only when the call succeeded.
struct VariantResult {
  using Param = pal::Variant*;
  static pal::Status check(Param result) { return present(result); }
  static void begin(Param result) { pal::set_empty(result); }
  static void store(Param result, pal::Status status, int16_t value) {
    if (!pal::failed(status)) pal::set_int16(result, value);
  }
};

}  // namespace zq
