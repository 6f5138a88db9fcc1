#pragma once
// What a caller's VARIANT is: a value, a typed reference, a reference to a VARIANT of the caller's
// (a variable) and what that holds, a reference to nothing, or a chain of references. Every path
// that takes a caller's VARIANT asks this one reading, so that the late-bound arguments and the
// early-bound outputs cannot come to different answers for the same argument.
//
// A reference to a VARIANT designates a variable that holds a value or a typed reference, never
// another reference to a VARIANT: such a chain is no argument that a caller makes (VB and the
// script engines never do), and it is refused whichever binding it arrives through rather than
// followed some levels deep. A reference to VT_EMPTY or VT_NULL is no valid VARIANT type at all,
// with or without a pointer.

#include <cstdint>

#include "core/pal.h"

namespace zq {

enum class Shape : uint8_t {
  value,      // holder holds a value of `type`
  reference,  // holder holds a reference to a `type` that designates a cell
  nothing,    // a reference without a cell: the argument's own, or one that its variable holds
  chain,      // the variable holds another reference to a VARIANT
  bad_type,   // a reference to a type that no VARIANT may refer to
};

struct CallerVariant {
  Shape shape;
  uint16_t type;           // of the value, or of what the reference refers to
  pal::Variant* variable;  // what a reference to a VARIANT designates; null for none
  pal::Variant* holder;    // what holds the value or the reference: the variable, else the argument

  // The cell that a reference designates; every reference of a VARIANT shares one pointer.
  void* cell() const { return holder->pbstrVal; }
  bool held_by_variable() const { return variable != nullptr; }
};

// A VARIANT that holds a value or a typed reference, told by its own type.
inline CallerVariant read_holder(pal::Variant& holder, pal::Variant* variable) {
  const uint16_t type = holder.vt & static_cast<uint16_t>(~pal::vt_byref);
  if ((holder.vt & pal::vt_byref) == 0) return {Shape::value, type, variable, &holder};
  if (type == pal::vt_empty || type == pal::vt_null)
    return {Shape::bad_type, type, variable, &holder};
  if (type == pal::vt_variant) return {Shape::chain, type, variable, &holder};
  if (holder.pbstrVal == nullptr) return {Shape::nothing, type, variable, &holder};
  return {Shape::reference, type, variable, &holder};
}

// What a reference to the caller's VARIANT `variable` designates. An early-bound VARIANT*
// parameter is such a reference, as a late-bound argument of type VT_BYREF|VT_VARIANT is.
inline CallerVariant read_variable(pal::Variant* variable) {
  if (variable == nullptr) return {Shape::nothing, pal::vt_variant, nullptr, nullptr};
  return read_holder(*variable, variable);
}

// A late-bound argument as the caller put it into DISPPARAMS.
inline CallerVariant read_argument(pal::Variant& argument) {
  if (argument.vt == (pal::vt_byref | pal::vt_variant)) return read_variable(argument.pvarVal);
  return read_holder(argument, nullptr);
}

}  // namespace zq
