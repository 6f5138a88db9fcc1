#include "core/com/slot_arguments.h"

#include <cstdint>

#include "core/caller_variant.h"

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
};

// A reference to nothing that a caller's variable holds is never followed (Wine 8's VariantCopyInd
// follows it without a check, and the platform's Invoke answers E_INVALIDARG for it where it does
// not crash); the argument's own reference to nothing is an argument of no type at all.
HRESULT unfollowed(const CallerVariant& held) {
  return held.held_by_variable() ? E_INVALIDARG : DISP_E_TYPEMISMATCH;
}

// A value that says that the caller gave no argument: the parameters are not optional.
bool is_missing(const CallerVariant& held) {
  return !held.held_by_variable() && held.type == VT_ERROR;
}

}  // namespace

// Every late-bound call with arguments makes one: what it does per argument is inlined here, so
// that an argument costs its reading and not a chain of calls.
[[gnu::flatten]] SlotArguments::SlotArguments(const Method& method, const DISPPARAMS& params) {
  status_ = place(method, params);
  for (UINT i = 0; SUCCEEDED(status_) && i < params.cArgs; ++i) {
    status_ = take(method.args[i].kind, params.rgvarg[where_[i]], values_[i]);
    if (FAILED(status_)) argument_error_ = where_[i];
  }
}

SlotArguments::~SlotArguments() {
  for (UINT i = 0; i < temporary_count_; ++i)
    if (V_VT(&temporaries_[i].value) != VT_EMPTY) VariantClear(&temporaries_[i].value);
}

// rgvarg holds the named arguments first, then the positional ones last first. Each name takes
// the parameter that it names, once; the positional arguments take the others in order.
HRESULT SlotArguments::place(const Method& method, const DISPPARAMS& params) {
  const UINT count = params.cArgs;
  const UINT named = params.cNamedArgs;
  if (named > count || (count != 0 && params.rgvarg == nullptr) ||
      (named != 0 && params.rgdispidNamedArgs == nullptr))
    return E_INVALIDARG;
  if (count != method.args.size()) return DISP_E_BADPARAMCOUNT;
  static_assert(max_args <= 32, "a parameter's bit in `taken`");
  uint32_t taken = 0;
  for (UINT j = 0; j < named; ++j) {
    const DISPID parameter = params.rgdispidNamedArgs[j];
    if (parameter < 0 || static_cast<UINT>(parameter) >= count || (taken >> parameter & 1) != 0) {
      argument_error_ = j;
      return DISP_E_PARAMNOTFOUND;
    }
    taken |= 1u << parameter;
    where_[parameter] = j;
  }
  UINT positional = count;
  for (UINT i = 0; i < count; ++i)
    if ((taken >> i & 1) == 0) where_[i] = --positional;
  return S_OK;
}

HRESULT SlotArguments::take(Kind kind, VARIANTARG& argument, SlotArgument& value) {
  switch (kind) {
    case Kind::in_text:
      return take_value<VT_BSTR>(argument, value.text);
    case Kind::in_int16:
      return take_value<VT_I2>(argument, value.value);
    case Kind::in_flag:
      return take_value<VT_BOOL>(argument, value.value);
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return take_reference<VT_I2>(kind, argument, value.value_ref);
    case Kind::ref_text:
    case Kind::ref_text_address:
      return take_reference<VT_BSTR>(kind, argument, value.text_ref);
    case Kind::out_text:
    case Kind::out_text_raw:
      return take_output(argument, value.variant_ref);
  }
  return E_UNEXPECTED;
}

SlotArguments::Temporary& SlotArguments::converted(VARIANT& from, VARTYPE type, HRESULT& status) {
  Temporary& t = temporaries_[temporary_count_++];
  VariantInit(&t.value);
  t.variable = nullptr;
  status = VariantChangeType(&t.value, &from, 0, type);
  return t;
}

// A by-value parameter. Where the argument holds a value of the parameter's type (as it is, in the
// variable that it designates, or through a typed reference), the platform's conversion would only
// copy it, and the slot never changes it: it takes the value itself. Any other argument is
// converted as the platform converts it.
template <VARTYPE Type, class Value>
HRESULT SlotArguments::take_value(VARIANTARG& argument, Value& value) {
  const CallerVariant held = read_argument(argument);
  switch (held.shape) {
    case Shape::value:
      if (held.type == Type) {
        value = Held<Type>::value(*held.holder);
        return S_OK;
      }
      if (is_missing(held)) return DISP_E_TYPEMISMATCH;
      break;
    case Shape::reference:
      if (held.type == Type) {
        value = *static_cast<const Value*>(held.cell());
        return S_OK;
      }
      break;
    case Shape::nothing:
      return unfollowed(held);
    case Shape::chain:
      return E_INVALIDARG;
    case Shape::bad_type:
      return DISP_E_BADVARTYPE;
  }
  HRESULT status;
  const Temporary& t = converted(*held.holder, Type, status);
  if (SUCCEEDED(status)) value = Held<Type>::value(t.value);
  return status;
}

// A by-reference parameter. A typed reference of its type goes as it came, given or held by the
// caller's variable (a null one too, for the method to refuse), and so does a reference to a
// variable that holds a value of that type. Any other variable, and a plain value, go as a
// temporary converted to the parameter's type; the variable takes the temporary back after the
// call, but for a ref-int16-value, whose variable never changes.
template <VARTYPE Type, class Cell>
HRESULT SlotArguments::take_reference(Kind kind, VARIANTARG& argument, Cell*& cell) {
  const CallerVariant held = read_argument(argument);
  switch (held.shape) {
    case Shape::reference:
      if (held.type != Type) return DISP_E_TYPEMISMATCH;
      cell = static_cast<Cell*>(held.cell());
      return S_OK;
    case Shape::nothing:
      if (held.held_by_variable() || held.holder == nullptr || held.type != Type)
        return unfollowed(held);
      cell = nullptr;
      return S_OK;
    case Shape::chain:
      return E_INVALIDARG;
    case Shape::bad_type:
      return DISP_E_BADVARTYPE;
    case Shape::value:
      break;
  }
  HRESULT status;
  if (held.held_by_variable()) {
    if (held.type == Type) {
      cell = Held<Type>::cell(*held.variable);
      return S_OK;
    }
    Temporary& t = converted(*held.variable, Type, status);
    // The platform refuses any variable for such a parameter: a variable taken on purpose that
    // does not convert gets that answer.
    if (FAILED(status)) return DISP_E_TYPEMISMATCH;
    if (kind != Kind::ref_int16_value) t.variable = held.variable;
    cell = Held<Type>::cell(t.value);
    return S_OK;
  }
  if (is_missing(held)) return DISP_E_TYPEMISMATCH;
  Temporary& t = converted(argument, Type, status);
  if (FAILED(status)) return status;
  cell = Held<Type>::cell(t.value);
  return S_OK;
}

// An output. A plain value stays as the caller passed it: the answer goes into a VARIANT of the
// call's own. A variable, or a reference to a text, is what the answer is stored through; a
// reference to any other type cannot hold it, and is refused before anything runs.
HRESULT SlotArguments::take_output(VARIANTARG& argument, VARIANT*& target) {
  const CallerVariant held = read_argument(argument);
  switch (held.shape) {
    case Shape::value:
      if (held.held_by_variable()) {
        target = held.variable;
      } else {
        Temporary& t = temporaries_[temporary_count_++];
        VariantInit(&t.value);
        t.variable = nullptr;
        target = &t.value;
      }
      return S_OK;
    case Shape::reference:
      if (held.type != VT_BSTR) return DISP_E_TYPEMISMATCH;
      target = held.held_by_variable() ? held.variable : &argument;
      return S_OK;
    case Shape::nothing:
      // Given as it came, for the method to refuse.
      if (held.held_by_variable()) return E_INVALIDARG;
      if (held.holder != nullptr && held.type != VT_BSTR) return DISP_E_TYPEMISMATCH;
      target = held.holder;
      return S_OK;
    case Shape::chain:
      return E_INVALIDARG;
    case Shape::bad_type:
      return DISP_E_BADVARTYPE;
  }
  return E_UNEXPECTED;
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
