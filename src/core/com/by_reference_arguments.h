#pragma once
// Script callers hand a by-reference parameter over as a VARIANT that refers to their variable
// (VBScript) or as a plain value (JScript). The platform's ITypeInfo::Invoke takes neither for a
// short* or BSTR* parameter and answers a type mismatch, so a script could not call those methods
// at all. Such arguments are handed to it as the typed references it does take: straight to the
// caller's own value where it already has the parameter's type, else to a converted temporary that
// goes back into the caller's variable after a successful call.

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
