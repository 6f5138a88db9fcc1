#pragma once
// The interface form of an object's type information: for a dual interface, the one on which the
// platform's ITypeInfo::GetIDsOfNames and ITypeInfo::Invoke work.

#include <windows.h>

#include "core/com/com_ptr.h"

inline zq::com::ComPtr<ITypeInfo> interface_type_info(IDispatch* object) {
  zq::com::ComPtr<ITypeInfo> described;
  zq::com::ComPtr<ITypeInfo> interface_form;
  HREFTYPE reference = 0;
  if (SUCCEEDED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, described.put())) &&
      SUCCEEDED(described->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference)))
    described->GetRefTypeInfo(reference, interface_form.put());
  return interface_form;
}
