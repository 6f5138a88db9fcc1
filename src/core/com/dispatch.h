#pragma once
// IDispatch of every class, served from its method table: names through the table's hash, and
// method calls by DISPID converted by the parameters' kinds and made through the slots. The
// platform's type information answers whatever the table cannot answer exactly as it would.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/com/name_index.h"
#include "core/com/slot_arguments.h"
#include "core/object.h"

namespace zq::com {

// What the dispatch slots of one class read.
struct ClassDispatch {
  const ClassTable& table;
  size_t class_index;  // in the component's class list, for the type information
  NameIndex names;
};

// Every late-bound call asks this first: its four words against zero in registers, rather than
// against a copy of IID_NULL that would have to be loaded from memory.
inline bool is_null_iid(REFIID riid) {
  const auto word = [&riid](size_t at) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(&riid) + at, sizeof w);
    return w;
  };
  return (word(0) | word(4) | word(8) | word(12)) == 0;
}

HRESULT ids_of_names(const ClassDispatch& c, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);

// The result as the platform's Invoke hands it over: whatever the caller's VARIANT held is not the
// callee's to free.
inline void store_result(ResultForm form, const SlotResult& returned, VARIANT& result) {
  if (form == ResultForm::variant) {
    result = returned.variant;
    return;
  }
  V_VT(&result) = VT_I2;
  V_I2(&result) = returned.value;
}

// The rare answers are kept out of line, so that the common call's path stays short.

// A failed method: DISP_E_EXCEPTION, described in the caller's EXCEPINFO.
[[gnu::cold]] HRESULT exception_from(HRESULT failure, EXCEPINFO* exception);

// A request refused before the method runs: the arguments' answer, naming the argument that it is
// about.
[[gnu::cold]] HRESULT refused(const SlotArguments& arguments, UINT* argument_error);
// The answer to a request for a method without parameters that gives no DISPPARAMS, or gives any
// argument or name: each makes the request wrong.
[[gnu::cold]] HRESULT refused_request(const Method& method, const DISPPARAMS* params,
                                      UINT* argument_error);

// Any request other than a method call of the class's own member, with the interface identifier
// already found IID_NULL: the platform's type information answers it.
[[gnu::cold]] HRESULT platform_invoke(size_t class_index, Object* self, DISPID id, WORD flags,
                                      DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                      UINT* argument_error);

}  // namespace zq::com
