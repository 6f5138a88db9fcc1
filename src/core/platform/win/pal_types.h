#pragma once
// windows.h brings the automation declarations (through ole2.h) after the macros they need;
// oleauto.h on its own, or sorted before it, does not compile.
#include <windows.h>

#define ZQ_STDCALL __stdcall

namespace zq::pal {

using WideChar = OLECHAR;
using Bstr = BSTR;
using Variant = VARIANT;
using VariantBool = VARIANT_BOOL;
using Status = HRESULT;

inline constexpr Status status_ok = S_OK;
inline constexpr Status status_out_of_memory = E_OUTOFMEMORY;
inline constexpr Status status_null_pointer = E_POINTER;
inline constexpr Status status_entry_not_found = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);

}  // namespace zq::pal
