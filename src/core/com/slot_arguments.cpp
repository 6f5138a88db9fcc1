#include "core/com/slot_arguments.h"

namespace zq::com {
namespace {

// What a parameter of this kind is in the slot's signature: the type of its value, or of what it
// points at.
VARTYPE parameter_type(Kind kind) {
  switch (kind) {
    case Kind::in_text:
    case Kind::ref_text:
    case Kind::ref_text_address:
      return VT_BSTR;
    case Kind::in_int16:
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return VT_I2;
    case Kind::in_flag:
      return VT_BOOL;
    case Kind::out_text:
    case Kind::out_text_raw:
      return VT_VARIANT;
  }
  return VT_EMPTY;
}

bool by_reference(Kind kind) {
  return kind != Kind::in_text && kind != Kind::in_int16 && kind != Kind::in_flag;
}

constexpr bool is_reference(VARTYPE vt) {
  return (vt & VT_BYREF) != 0;
}

// The VARIANT that holds an argument's value or typed reference: the argument itself, or the
// caller's variable that a reference to a VARIANT designates (VB passes a Variant that holds a
// reference to a String on as a reference to that Variant). Null for a reference to nothing.
VARIANT* holder_of(VARIANTARG& argument) {
  VARIANT* holder =
      V_VT(&argument) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(&argument) : &argument;
  if (holder == nullptr || (is_reference(V_VT(holder)) && V_BYREF(holder) == nullptr))
    return nullptr;
  return holder;
}

// A reference that a caller's variable holds, and that the call cannot follow.
bool holds_unfollowable_reference(const VARIANTARG& argument) {
  if (V_VT(&argument) != (VT_BYREF | VT_VARIANT) || V_VARIANTREF(&argument) == nullptr)
    return false;
  const VARIANT& variable = *V_VARIANTREF(&argument);
  return is_reference(V_VT(&variable)) &&
         (V_VT(&variable) == (VT_BYREF | VT_VARIANT) || V_BYREF(&variable) == nullptr);
}

// Whether the argument has a shape that the slot can take, told from its types and references
// alone. The platform refuses a missing argument, a reference to nothing and, for a short* or
// BSTR* parameter, a typed reference of another type. A typed reference of the parameter's own
// type goes to the slot as it came, a null one included. An output takes any VARIANT: what it
// refers to is the frame's to judge.
bool slot_takes(Kind kind, VARIANTARG& argument) {
  const VARTYPE type = parameter_type(kind);
  if (type == VT_VARIANT || (by_reference(kind) && V_VT(&argument) == (VT_BYREF | type)))
    return true;
  if (V_VT(&argument) == VT_ERROR) return false;
  const VARIANT* holder = holder_of(argument);
  if (holder == nullptr) return false;
  return !by_reference(kind) || !is_reference(V_VT(holder)) || V_VT(holder) == (VT_BYREF | type);
}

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
};

}  // namespace

bool follows_every_reference(const DISPPARAMS& params) {
  for (UINT i = 0; i < params.cArgs; ++i)
    if (holds_unfollowable_reference(params.rgvarg[i])) return false;
  return true;
}

SlotArguments::SlotArguments(const Method& method, const DISPPARAMS& params) {
  // The arguments come last first.
  const auto argument = [&](UINT i) -> VARIANTARG& { return params.rgvarg[params.cArgs - 1 - i]; };
  // In parameter order, as the platform goes: the first argument refused is the call's answer.
  for (UINT i = 0; i < params.cArgs; ++i) {
    if (!slot_takes(method.args[i].kind, argument(i))) {
      outcome_ = Outcome::refused;
      refusal_ = DISP_E_TYPEMISMATCH;
      return;
    }
    Temporary& temporary = temporaries_[temporary_count_++];
    VariantInit(&temporary.value);
    temporary.variable = nullptr;
    if (!convert(method.args[i].kind, argument(i), values_[i], temporary)) {
      outcome_ = Outcome::refused;
      return;
    }
  }
}

SlotArguments::~SlotArguments() {
  for (UINT i = 0; i < temporary_count_; ++i) VariantClear(&temporaries_[i].value);
}

bool SlotArguments::convert(Kind kind, VARIANTARG& argument, SlotArgument& value,
                            Temporary& temporary) {
  switch (kind) {
    case Kind::in_text:
      return take_value<VT_BSTR>(argument, value.text, temporary);
    case Kind::in_int16:
      return take_value<VT_I2>(argument, value.value, temporary);
    case Kind::in_flag:
      return take_value<VT_BOOL>(argument, value.value, temporary);
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return take_reference<VT_I2>(kind, argument, value.value_ref, temporary);
    case Kind::ref_text:
    case Kind::ref_text_address:
      return take_reference<VT_BSTR>(kind, argument, value.text_ref, temporary);
    case Kind::out_text:
    case Kind::out_text_raw:
      // A plain value stays as the caller passed it: the answer goes into a VARIANT of the
      // call's own. A reference goes as it came, to be stored through.
      value.variant_ref = V_VT(&argument) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(&argument)
                          : is_reference(V_VT(&argument))            ? &argument
                                                                     : &temporary.value;
      return true;
  }
  return false;
}

// A by-value parameter. Where the argument holds a value of the parameter's type (as it is, in the
// variable that it designates, or through a typed reference), the platform's conversion would only
// copy it, and the slot never changes it: it takes the value itself. Any other argument is
// converted as the platform converts it.
template <VARTYPE Type, class Value>
bool SlotArguments::take_value(VARIANTARG& argument, Value& value, Temporary& temporary) {
  VARIANT* holder = holder_of(argument);
  if (V_VT(holder) == Type) {
    value = Held<Type>::value(*holder);
  } else if (V_VT(holder) == (VT_BYREF | Type)) {
    value = *static_cast<const Value*>(V_BYREF(holder));
  } else {
    if (!change_type(temporary.value, *holder, Type)) return false;
    value = Held<Type>::value(temporary.value);
  }
  return true;
}

// A by-reference parameter. A typed reference of its type goes as it came, given or held by the
// caller's variable, and so does a reference to a variable that holds a value of that type. Any
// other variable, and a plain value, go as a temporary converted to the parameter's type; the
// variable takes the temporary back after the call, but for a ref-int16-value, whose variable
// never changes.
template <VARTYPE Type, class Cell>
bool SlotArguments::take_reference(Kind kind, VARIANTARG& argument, Cell*& cell,
                                   Temporary& temporary) {
  VARIANT* holder = V_VT(&argument) == (VT_BYREF | Type) ? &argument : holder_of(argument);
  if (V_VT(holder) == (VT_BYREF | Type)) {
    cell = static_cast<Cell*>(V_BYREF(holder));
    return true;
  }
  VARIANT* variable = holder != &argument ? holder : nullptr;
  if (variable != nullptr && V_VT(variable) == Type) {
    cell = Held<Type>::cell(*variable);
    return true;
  }
  if (!change_type(temporary.value, *holder, Type)) {
    // The platform refuses any variable for such a parameter: a variable taken on purpose that
    // does not convert gets that answer.
    if (variable != nullptr) refusal_ = DISP_E_TYPEMISMATCH;
    return false;
  }
  if (kind != Kind::ref_int16_value) temporary.variable = variable;
  cell = Held<Type>::cell(temporary.value);
  return true;
}

bool SlotArguments::change_type(VARIANT& into, VARIANT& from, VARTYPE type) {
  refusal_ = VariantChangeType(&into, &from, 0, type);
  return SUCCEEDED(refusal_);
}

void SlotArguments::write_back() {
  for (UINT i = 0; i < temporary_count_; ++i) {
    Temporary& t = temporaries_[i];
    if (t.variable == nullptr || FAILED(VariantClear(t.variable))) continue;
    *t.variable = t.value;
    V_VT(&t.value) = VT_EMPTY;
  }
}

}  // namespace zq::com
