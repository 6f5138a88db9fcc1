#pragma once
// The arguments of a late-bound method call in the form that the method's slot takes them,
// converted as the platform's ITypeInfo::Invoke converts them, for the shapes that scripts and
// applications pass. References to VARIANTs for short* and BSTR* parameters, which the platform
// refuses, have become typed references before (ByReferenceArguments).

#include <windows.h>

#include "core/method_table.h"
#include "core/object.h"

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

// A method's slot called with converted arguments.
using LateSlot = HRESULT (*)(Object* self, const SlotArgument* arguments, SlotResult& result);

class SlotArguments {
 public:
  // params holds exactly one argument per parameter, and none named.
  SlotArguments(const Method& method, const DISPPARAMS& params) {
    // The arguments come last first.
    for (UINT i = 0; i < params.cArgs && complete_; ++i)
      complete_ = take(method.args[i].kind, params.rgvarg[params.cArgs - 1 - i], values_[i]);
  }
  ~SlotArguments() {
    for (UINT i = 0; i < converted_count_; ++i) VariantClear(&converted_[i].value);
  }
  SlotArguments(const SlotArguments&) = delete;
  SlotArguments& operator=(const SlotArguments&) = delete;

  // False when an argument has a shape that only the platform's Invoke converts, or one that it
  // refuses: the call is then the platform's to answer, and nothing has changed for the caller.
  bool complete() const { return complete_; }
  const SlotArgument* values() const { return values_; }

  // After the call, whatever its outcome. A plain value given for a by-reference parameter went
  // to the slot as a converted copy, which goes back into the value, converted to the value's own
  // type, parameter by parameter as the platform does it; the first failure is the call's answer.
  HRESULT write_back();

 private:
  struct Converted {
    VARIANT value;
    VARIANTARG* caller;  // the plain value that takes it back, or null
  };

  bool take(Kind kind, VARIANTARG& argument, SlotArgument& value);
  template <VARTYPE Type, class Value>
  bool take_value(VARIANTARG& argument, Value& value);
  template <VARTYPE Type, class Cell>
  bool take_reference(VARIANTARG& argument, Cell*& cell);
  Converted& next_converted();

  SlotArgument values_[max_args];
  Converted converted_[max_args];  // freed after the call, in parameter order
  UINT converted_count_ = 0;
  bool complete_ = true;
};

}  // namespace zq::com
