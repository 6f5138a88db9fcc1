#include "core/com/dispatch.h"

#include <optional>

#include "core/com/com_ptr.h"
#include "core/com/type_info_cache.h"

namespace zq::com {
namespace {

// An EXCEPINFO that the platform fills starts cleared, as one that the tables fill: some platforms
// (Wine 8) keep what the caller left in the fields that they do not fill. One that it does not
// fill stays as the caller left it.
HRESULT platform_invoke(const ClassDispatch& c, Object* self, DISPID id, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argument_error) {
  InterfaceTypeInfo info;
  HRESULT hr = type_info_of(c.class_index, info);
  if (FAILED(hr)) return hr;
  const EXCEPINFO as_given = exception != nullptr ? *exception : EXCEPINFO{};
  if (exception != nullptr) *exception = EXCEPINFO{};
  hr = info.vtable->Invoke(self, id, flags, params, result, exception, argument_error);
  if (exception != nullptr && hr != DISP_E_EXCEPTION) *exception = as_given;
  return hr;
}

// As the platform's Invoke reports the failure of a dual method: DISP_E_EXCEPTION, with the
// failure code and what the thread's error object tells, in an EXCEPINFO that starts cleared. Only
// a caller's EXCEPINFO takes the error object from the thread; without one it stays there.
HRESULT exception_from(HRESULT failure, EXCEPINFO* exception) {
  if (exception != nullptr) {
    *exception = EXCEPINFO{};
    exception->scode = failure;
    ComPtr<IErrorInfo> error;
    if (GetErrorInfo(0, error.put()) == S_OK) {
      error->GetDescription(&exception->bstrDescription);
      error->GetHelpFile(&exception->bstrHelpFile);
      error->GetSource(&exception->bstrSource);
      error->GetHelpContext(&exception->dwHelpContext);
    }
  }
  return DISP_E_EXCEPTION;
}

// The result as the platform's Invoke hands it over: whatever the caller's VARIANT held is not the
// callee's to free.
void store_result(ResultForm form, const SlotResult& returned, VARIANT& result) {
  if (form == ResultForm::variant) {
    result = returned.variant;
    return;
  }
  V_VT(&result) = VT_I2;
  V_I2(&result) = returned.value;
}

// A method call with one positional argument per parameter is the tables' to answer; any other
// request is the platform's, with the caller's arguments as they came.
bool is_table_call(const Method& method, WORD flags, const DISPPARAMS* params) {
  return (flags & DISPATCH_METHOD) != 0 && params != nullptr && params->cNamedArgs == 0 &&
         params->cArgs == method.args.size() && (params->cArgs == 0 || params->rgvarg != nullptr);
}

HRESULT call_from_table(LateSlot slot, const Method& method, Object* self, SlotArguments& arguments,
                        VARIANT* result, EXCEPINFO* exception) {
  if (arguments.outcome() == SlotArguments::Outcome::refused) return arguments.refusal();
  SlotResult returned{};
  const HRESULT hr = slot(self, arguments.values(), returned);
  if (SUCCEEDED(hr)) arguments.write_back();
  if (result != nullptr) store_result(method.result, returned, *result);
  return FAILED(hr) ? exception_from(hr, exception) : S_OK;
}

}  // namespace

HRESULT ids_of_names(const ClassDispatch& c, REFIID riid, LPOLESTR* names, UINT count,
                     DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // Scripts ask for one method name at a time. Parameter names for named arguments, and names
  // that the table does not hold, are for the type information to answer.
  if (count == 1 && names != nullptr && names[0] != nullptr && ids != nullptr) {
    if (const std::optional<size_t> slot = find_method(c.names, names[0])) {
      ids[0] = static_cast<DISPID>(dispid_of(c.table, *slot));
      return S_OK;
    }
  }
  InterfaceTypeInfo info;
  HRESULT hr = type_info_of(c.class_index, info);
  if (FAILED(hr)) return hr;
  return info.vtable->GetIDsOfNames(names, count, ids);
}

HRESULT invoke(const ClassDispatch& c, Object* self, DISPID id, REFIID riid, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argument_error) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  const uint32_t slot = static_cast<uint32_t>(id) - c.table.identity.dispid_base;
  if (slot >= c.table.methods.size())
    return platform_invoke(c, self, id, flags, params, result, exception, argument_error);
  const Method& method = c.table.methods[slot];
  if ((flags & DISPATCH_METHOD) != 0 && params != nullptr && params->rgvarg != nullptr &&
      !follows_every_reference(*params))
    return E_INVALIDARG;  // the platform's answer where it answers without crashing
  if (!is_table_call(method, flags, params))
    return platform_invoke(c, self, id, flags, params, result, exception, argument_error);
  SlotArguments arguments(method, *params);
  return call_from_table(c.slots[slot], method, self, arguments, result, exception);
}

}  // namespace zq::com
