#include "core/com/dispatch.h"

#include <optional>

#include "core/com/com_ptr.h"
#include "core/com/type_info_cache.h"

namespace zq::com {
namespace {

// Scripts ask for one method name at a time, and VB for a method name followed by the names of the
// parameters that it passes by name, each parameter's DISPID being its position. The table answers
// when it holds the method and every name is ASCII; any other name may name a member of the
// inherited interface, or match through the folding of characters beyond ASCII, which only the
// type information can tell.
std::optional<HRESULT> names_from_table(const ClassDispatch& c, LPOLESTR* names, UINT count,
                                        DISPID* ids) {
  for (UINT i = 0; i < count; ++i)
    if (names[i] == nullptr || !is_ascii_name(names[i])) return std::nullopt;
  const std::optional<size_t> slot = find_method(c.names, names[0]);
  if (!slot) return std::nullopt;
  ids[0] = static_cast<DISPID>(dispid_of(c.table, *slot));
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    const std::optional<size_t> parameter = find_parameter(c.table.methods[*slot], names[i]);
    ids[i] = parameter ? static_cast<DISPID>(*parameter) : DISPID_UNKNOWN;
    if (!parameter) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

}  // namespace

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

HRESULT ids_of_names(const ClassDispatch& c, REFIID riid, LPOLESTR* names, UINT count,
                     DISPID* ids) {
  if (!is_null_iid(riid)) return DISP_E_UNKNOWNINTERFACE;
  if (names != nullptr && ids != nullptr && count != 0)
    if (const std::optional<HRESULT> answer = names_from_table(c, names, count, ids))
      return *answer;
  InterfaceTypeInfo info;
  HRESULT hr = type_info_of(c.class_index, info);
  if (FAILED(hr)) return hr;
  return info.vtable->GetIDsOfNames(names, count, ids);
}

HRESULT refused(const SlotArguments& arguments, UINT* argument_error) {
  if (argument_error != nullptr && arguments.names_an_argument())
    *argument_error = arguments.argument_error();
  return arguments.status();
}

HRESULT refused_request(const Method& method, const DISPPARAMS* params, UINT* argument_error) {
  if (params == nullptr) return E_INVALIDARG;
  return refused(SlotArguments(method, *params), argument_error);
}

// An EXCEPINFO that the platform fills starts cleared, as one that the tables fill: some platforms
// (Wine 8) keep what the caller left in the fields that they do not fill. One that it does not
// fill stays as the caller left it.
HRESULT platform_invoke(size_t class_index, Object* self, DISPID id, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, UINT* argument_error) {
  InterfaceTypeInfo info;
  HRESULT hr = type_info_of(class_index, info);
  if (FAILED(hr)) return hr;
  const EXCEPINFO as_given = exception != nullptr ? *exception : EXCEPINFO{};
  if (exception != nullptr) *exception = EXCEPINFO{};
  hr = info.vtable->Invoke(self, id, flags, params, result, exception, argument_error);
  if (exception != nullptr && hr != DISP_E_EXCEPTION) *exception = as_given;
  return hr;
}

}  // namespace zq::com
