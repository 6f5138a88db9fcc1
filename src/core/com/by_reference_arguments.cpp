#include "core/com/by_reference_arguments.h"

namespace zq::com {
namespace {

// The type that a by-reference parameter of this kind points at; VT_EMPTY for the other kinds.
VARTYPE referenced_type(Kind kind) {
  switch (kind) {
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return VT_I2;
    case Kind::ref_text:
    case Kind::ref_text_address:
      return VT_BSTR;
    default:
      return VT_EMPTY;
  }
}

// A reference of the parameter's type to the value that variant holds.
void refer(VARIANTARG& argument, VARTYPE type, VARIANT& variant) {
  V_VT(&argument) = VT_BYREF | type;
  if (type == VT_I2)
    V_I2REF(&argument) = &V_I2(&variant);
  else
    V_BSTRREF(&argument) = &V_BSTR(&variant);
}

}  // namespace

ByReferenceArguments::ByReferenceArguments(const Method& method, DISPPARAMS* params)
    : params_(params) {
  bool has_reference = false;
  for (const Arg& a : method.args)
    has_reference = has_reference || referenced_type(a.kind) != VT_EMPTY;
  if (!has_reference || params == nullptr || params->cNamedArgs != 0 ||
      params->cArgs != method.args.size() || params->cArgs > max_args || params->rgvarg == nullptr)
    return;
  bool adapted = false;
  for (UINT i = 0; i < params->cArgs; ++i) {
    // The arguments come last first.
    const UINT at = params->cArgs - 1 - i;
    arguments_[at] = params->rgvarg[at];
    VariantInit(&temporaries_[at].value);
    temporaries_[at].caller_variable = nullptr;
    adapt(method.args[i].kind, arguments_[at], temporaries_[at]);
    adapted = adapted || V_VT(&arguments_[at]) != V_VT(&params->rgvarg[at]);
  }
  count_ = params->cArgs;
  if (!adapted) return;
  adapted_ = *params;
  adapted_.rgvarg = arguments_;
  params_ = &adapted_;
}

ByReferenceArguments::~ByReferenceArguments() {
  for (UINT i = 0; i < count_; ++i) VariantClear(&temporaries_[i].value);
}

void ByReferenceArguments::adapt(Kind kind, VARIANTARG& argument, Temporary& temporary) {
  const VARTYPE type = referenced_type(kind);
  if (type == VT_EMPTY || V_VT(&argument) == (VT_BYREF | type)) return;
  VARIANT* source = &argument;
  if (V_VT(&argument) == (VT_BYREF | VT_VARIANT)) {
    source = V_VARIANTREF(&argument);
    if (source == nullptr) return;
    if (V_VT(source) == type) return refer(argument, type, *source);
  } else if ((V_VT(&argument) & VT_BYREF) != 0) {
    return;  // a typed reference of another type: the platform's answer
  }
  // What cannot be converted is left to the platform, which answers the type mismatch.
  if (FAILED(VariantChangeType(&temporary.value, source, 0, type))) return;
  // The caller's variable of a ref-int16-value keeps its value, and its type with it.
  if (source != &argument && kind != Kind::ref_int16_value) temporary.caller_variable = source;
  refer(argument, type, temporary.value);
}

void ByReferenceArguments::write_back() {
  for (UINT i = 0; i < count_; ++i) {
    Temporary& t = temporaries_[i];
    if (t.caller_variable == nullptr || FAILED(VariantClear(t.caller_variable))) continue;
    *t.caller_variable = t.value;
    V_VT(&t.value) = VT_EMPTY;
  }
}

}  // namespace zq::com
