#pragma once
// IDispatch of every class, served from its method table: names through the table's hash, and
// method calls by DISPID converted by the parameters' kinds and made through the slots. The
// platform's type information answers whatever the table cannot answer exactly as it would.

#include <windows.h>

#include <cstddef>
#include <span>

#include "core/com/name_index.h"
#include "core/com/slot_arguments.h"

namespace zq::com {

// What the dispatch slots of one class read.
struct ClassDispatch {
  const ClassTable& table;
  size_t class_index;  // in the component's class list, for the type information
  NameIndex names;
  std::span<const LateSlot> slots;  // in slot order
};

HRESULT ids_of_names(const ClassDispatch& c, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);

void store_result(ResultForm form, const SlotResult& returned, VARIANT& result);
HRESULT exception_from(HRESULT failure, EXCEPINFO* exception);

// IDispatch::Invoke of a class with the interface identifier already found IID_NULL.
HRESULT invoke_request(const ClassDispatch& c, Object* self, DISPID id, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                       UINT* argument_error);

}  // namespace zq::com
