#pragma once
// The arguments of a late-bound method call in the form that the method's slot takes them, made
// in one pass over the caller's DISPPARAMS, which are never written: each argument becomes what
// its slot parameter takes (the caller's own value, a cell of the caller's, or a converted
// temporary of the call's) plus at most one variable of the caller's that the temporary goes back
// into after the call.
//
// Scripts hand a by-reference parameter over as a VARIANT that refers to their variable (VBScript)
// or as a plain value (JScript, and VBScript's constants and expressions). The platform's
// ITypeInfo::Invoke refuses the first for a short* or BSTR* parameter, so VBScript could not call
// those methods at all; the second it converts into a copy that it writes back into the caller's
// value after the call, freeing a text that the caller only lent. Here a variable takes the answer
// as a typed reference to it would, and a plain value stays as the caller passed it.
//
// Shapes that the platform refuses (a missing argument, a reference to nothing, a typed reference
// of another type for a by-reference parameter) and arguments that do not convert get its answer
// here, in its order: the platform answers only requests that the tables do not describe, so
// nothing is converted twice, an object's default value included.

#include <windows.h>

#include "core/method_table.h"
#include "core/object.h"

namespace zq::com {

// Whether a method call can be given to the platform's Invoke as it is: a caller's variable that
// holds a reference to nothing, or to another VARIANT reference, makes that Invoke answer
// E_INVALIDARG for some parameter types and crash for others (Wine 8's VariantCopyInd follows the
// chain without a check). The call follows one reference only.
bool follows_every_reference(const DISPPARAMS& params);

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

// A method's slot called with converted arguments.
using LateSlot = HRESULT (*)(Object* self, const SlotArgument* arguments, SlotResult& result);

class SlotArguments {
 public:
  enum class Outcome {
    ready,    // values() is what the slot takes
    refused,  // an argument has a shape that the slot does not take, or does not convert
  };

  // params holds exactly one positional argument per parameter, none named, and follows every
  // reference.
  SlotArguments(const Method& method, const DISPPARAMS& params);
  ~SlotArguments();
  SlotArguments(const SlotArguments&) = delete;
  SlotArguments& operator=(const SlotArguments&) = delete;

  Outcome outcome() const { return outcome_; }
  const SlotArgument* values() const { return values_; }
  // What the platform answers for the first argument refused (it leaves the argument error index
  // as the caller set it).
  HRESULT refusal() const { return refusal_; }

  // After a successful call: each variable of the caller's whose answer went through a temporary
  // takes it.
  void write_back();

 private:
  struct Temporary {
    VARIANT value;
    VARIANT* variable;  // the caller's variable that takes value back, or null
  };

  bool convert(Kind kind, VARIANTARG& argument, SlotArgument& value, Temporary& temporary);
  template <VARTYPE Type, class Value>
  bool take_value(VARIANTARG& argument, Value& value, Temporary& temporary);
  template <VARTYPE Type, class Cell>
  bool take_reference(Kind kind, VARIANTARG& argument, Cell*& cell, Temporary& temporary);
  bool change_type(VARIANT& into, VARIANT& from, VARTYPE type);

  SlotArgument values_[max_args];
  Temporary temporaries_[max_args];  // in parameter order
  UINT temporary_count_ = 0;
  Outcome outcome_ = Outcome::ready;
  HRESULT refusal_ = S_OK;
};

}  // namespace zq::com
