#include "core/com/slot_arguments.h"

namespace zq::com {
namespace {

// Where a VARIANT of one type keeps its value, and the value itself.
template <VARTYPE Type>
struct Held;

template <>
struct Held<VT_BSTR> {
  static BSTR value(const VARIANT& v) { return V_BSTR(&v); }
  static BSTR* cell(VARIANT& v) { return &V_BSTR(&v); }
};

template <>
struct Held<VT_I2> {
  static SHORT value(const VARIANT& v) { return V_I2(&v); }
  static SHORT* cell(VARIANT& v) { return &V_I2(&v); }
};

template <>
struct Held<VT_BOOL> {
  static VARIANT_BOOL value(const VARIANT& v) { return V_BOOL(&v); }
  static VARIANT_BOOL* cell(VARIANT& v) { return &V_BOOL(&v); }
};

template <>
struct Held<VT_VARIANT> {
  static VARIANT* cell(VARIANT& v) { return &v; }
};

}  // namespace

bool SlotArguments::take(Kind kind, VARIANTARG& argument, SlotArgument& value) {
  switch (kind) {
    case Kind::in_text:
      return take_value<VT_BSTR>(argument, value.text);
    case Kind::in_int16:
      return take_value<VT_I2>(argument, value.value);
    case Kind::in_flag:
      return take_value<VT_BOOL>(argument, value.value);
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return take_reference<VT_I2>(argument, value.value_ref);
    case Kind::out_text:
    case Kind::out_text_raw:
      return take_reference<VT_VARIANT>(argument, value.variant_ref);
    case Kind::ref_text:
    case Kind::ref_text_address:
      return take_reference<VT_BSTR>(argument, value.text_ref);
  }
  return false;
}

// A by-value parameter. Where the argument holds a value of the parameter's type (as it is,
// through a typed reference, or in the variable that a VARIANT reference designates), the
// platform's conversion would only copy it, and the slot never changes it: it takes the value
// itself. Any other argument is converted as the platform converts it, failing where it fails.
template <VARTYPE Type, class Value>
bool SlotArguments::take_value(VARIANTARG& argument, Value& value) {
  using H = Held<Type>;
  if (V_VT(&argument) == Type) {
    value = H::value(argument);
    return true;
  }
  if (V_VT(&argument) == (VT_BYREF | Type) && V_BYREF(&argument) != nullptr) {
    value = *static_cast<const Value*>(V_BYREF(&argument));
    return true;
  }
  const VARIANT* variable =
      V_VT(&argument) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(&argument) : nullptr;
  if (variable != nullptr && V_VT(variable) == Type) {
    value = H::value(*variable);
    return true;
  }
  Converted& converted = next_converted();
  if (FAILED(VariantChangeType(&converted.value, &argument, 0, Type))) return false;
  value = H::value(converted.value);
  return true;
}

// A by-reference parameter. A typed reference of exactly its type goes as it came, a null one
// included. A plain value goes as a copy converted to the parameter's type, which it takes back
// after the call. A reference of any other type is the platform's to answer.
template <VARTYPE Type, class Cell>
bool SlotArguments::take_reference(VARIANTARG& argument, Cell*& cell) {
  if (V_VT(&argument) == (VT_BYREF | Type)) {
    cell = static_cast<Cell*>(V_BYREF(&argument));
    return true;
  }
  if ((V_VT(&argument) & VT_BYREF) != 0) return false;
  Converted& copy = next_converted();
  const HRESULT hr = Type == VT_VARIANT ? VariantCopy(&copy.value, &argument)
                                        : VariantChangeType(&copy.value, &argument, 0, Type);
  if (FAILED(hr)) return false;
  copy.caller = &argument;
  cell = Held<Type>::cell(copy.value);
  return true;
}

SlotArguments::Converted& SlotArguments::next_converted() {
  Converted& c = converted_[converted_count_++];
  VariantInit(&c.value);
  c.caller = nullptr;
  return c;
}

HRESULT SlotArguments::write_back() {
  for (UINT i = 0; i < converted_count_; ++i) {
    Converted& c = converted_[i];
    if (c.caller == nullptr) continue;
    const HRESULT hr = VariantChangeType(c.caller, &c.value, 0, V_VT(c.caller));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace zq::com
