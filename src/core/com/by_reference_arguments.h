#pragma once
// Script callers hand a by-reference parameter over as a VARIANT that refers to their variable
// (VBScript) or as a plain value (JScript). For a short* or BSTR* parameter the platform's
// ITypeInfo::Invoke refuses the first with a type mismatch, so VBScript could not call those
// methods at all; the second it converts into a copy, and after the call converts the copy back
// into the caller's own VARIANT, freeing what it held (a text that the caller only lent) or failing
// after the native has run. Both are handed on as the typed references it takes: straight to the
// caller's own value where it already has the parameter's type, else to a converted temporary that
// goes back into the caller's variable after a successful call; a plain value is left as it was.

#include <windows.h>

#include "core/method_table.h"

namespace zq::com {

class ByReferenceArguments {
 public:
  // Nothing is adapted for named arguments or a count that does not match: those get exactly the
  // platform's answer.
  ByReferenceArguments(const Method& method, DISPPARAMS* params);
  ~ByReferenceArguments();
  ByReferenceArguments(const ByReferenceArguments&) = delete;
  ByReferenceArguments& operator=(const ByReferenceArguments&) = delete;

  DISPPARAMS* params() { return params_; }
  void write_back();

 private:
  struct Temporary {
    VARIANT value;
    VARIANT* caller_variable;  // null: a value, or a variable that keeps its value
  };
  void adapt(Kind kind, VARIANTARG& argument, Temporary& temporary);

  DISPPARAMS* params_;
  DISPPARAMS adapted_{};
  VARIANTARG arguments_[max_args];
  Temporary temporaries_[max_args];
  UINT count_ = 0;
};

}  // namespace zq::com
