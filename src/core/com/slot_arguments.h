#pragma once
// The arguments of a late-bound method call in the form that the method's slot takes them, made
// in one pass over the caller's DISPPARAMS, which are never written: each argument becomes what
// its slot parameter takes (the caller's own value, a cell of the caller's, or a converted
// temporary of the call's) plus at most one variable of the caller's that the temporary goes back
// into after the call. Positional and named arguments are taken alike: a name only says which
// parameter an argument is for.
//
// Scripts hand a by-reference parameter over as a VARIANT that refers to their variable (VBScript)
// or as a plain value (JScript, and VBScript's constants and expressions). The platform's
// ITypeInfo::Invoke refuses the first for a short* or BSTR* parameter, so VBScript could not call
// those methods at all; the second it converts into a copy that it writes back into the caller's
// value after the call, freeing a text that the caller only lent. Here a variable takes the answer
// as a typed reference to it would, and a plain value stays as the caller passed it.
//
// What the request is (the argument count, the named identifiers) is answered before any argument
// is looked at; then the arguments, in parameter order, the first one refused giving the call's
// answer and, for a type mismatch, its index in rgvarg. Nothing is converted twice, an object's
// default value included, and nothing of the method runs for a refused call.

#include <windows.h>

#include "core/method_table.h"

namespace zq::com {

// One argument as the slot takes it, by its parameter's kind.
union SlotArgument {
  BSTR text;             // in-text
  SHORT value;           // in-int16, and in-flag as its VARIANT_BOOL
  SHORT* value_ref;      // ref-int16-value, ref-int16-address
  VARIANT* variant_ref;  // out-text, out-text-raw
  BSTR* text_ref;        // ref-text, ref-text-address
};

// Where the slot stores its result: a 16-bit integer, or a VARIANT for the VARIANT result form.
union SlotResult {
  SHORT value;
  VARIANT variant;
};

class SlotArguments {
 public:
  // For a method call of `method`.
  SlotArguments(const Method& method, const DISPPARAMS& params);
  ~SlotArguments();
  SlotArguments(const SlotArguments&) = delete;
  SlotArguments& operator=(const SlotArguments&) = delete;

  // S_OK when values() is what the slot takes; otherwise the call's answer.
  HRESULT status() const { return status_; }
  // Whether the answer names an argument, by its index in rgvarg.
  bool names_an_argument() const {
    return status_ == DISP_E_TYPEMISMATCH || status_ == DISP_E_PARAMNOTFOUND;
  }
  UINT argument_error() const { return argument_error_; }
  const SlotArgument* values() const { return values_; }

  // After a successful call: each variable of the caller's whose answer went through a temporary
  // takes it.
  void write_back();

 private:
  struct Temporary {
    VARIANT value;
    VARIANT* variable;  // the caller's variable that takes value back, or null
  };

  HRESULT place(const Method& method, const DISPPARAMS& params);
  HRESULT take(Kind kind, VARIANTARG& argument, SlotArgument& value);
  template <VARTYPE Type, class Value>
  HRESULT take_value(VARIANTARG& argument, Value& value);
  template <VARTYPE Type, class Cell>
  HRESULT take_reference(Kind kind, VARIANTARG& argument, Cell*& cell);
  HRESULT take_output(VARIANTARG& argument, VARIANT*& target);
  Temporary& converted(VARIANT& from, VARTYPE type, HRESULT& status);

  UINT where_[max_args];  // each parameter's argument, as an index in rgvarg
  SlotArgument values_[max_args];
  Temporary temporaries_[max_args];
  UINT temporary_count_ = 0;
  HRESULT status_ = S_OK;
  UINT argument_error_ = 0;
};

}  // namespace zq::com
