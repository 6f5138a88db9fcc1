#include "core/com/dispatch.h"

#include <optional>

#include "core/com/type_info_cache.h"

namespace zq::com {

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

}  // namespace zq::com
