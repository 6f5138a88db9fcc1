#pragma once
// windows.h brings the automation declarations (through ole2.h) after the macros they need;
// oleauto.h on its own, or sorted before it, does not compile.
#include <windows.h>

#include <cstdint>

#define ZQ_STDCALL __stdcall

namespace zq::pal {

using WideChar = OLECHAR;
using Bstr = BSTR;
using Variant = VARIANT;
using VariantBool = VARIANT_BOOL;
using Status = HRESULT;

inline constexpr VARTYPE vt_empty = VT_EMPTY;
inline constexpr VARTYPE vt_null = VT_NULL;
inline constexpr VARTYPE vt_i2 = VT_I2;
inline constexpr VARTYPE vt_bstr = VT_BSTR;
inline constexpr VARTYPE vt_variant = VT_VARIANT;
inline constexpr VARTYPE vt_void = VT_VOID;
inline constexpr VARTYPE vt_record = VT_RECORD;
inline constexpr VARTYPE vt_clsid = VT_CLSID;
inline constexpr VARTYPE vt_vector = VT_VECTOR;
inline constexpr VARTYPE vt_array = VT_ARRAY;
inline constexpr VARTYPE vt_byref = VT_BYREF;
inline constexpr VARTYPE vt_reserved = VT_RESERVED;

// The thread's last-error value, read and set where the frame runs: inline, since every call does
// both.
inline uint32_t last_error() {
  return GetLastError();
}
inline void set_last_error(uint32_t value) {
  SetLastError(value);
}

inline constexpr Status status_ok = S_OK;
inline constexpr Status status_out_of_memory = E_OUTOFMEMORY;
inline constexpr Status status_null_pointer = E_POINTER;
inline constexpr Status status_entry_not_found = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
inline constexpr Status status_library_not_found = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
inline constexpr Status status_bad_variant_type = DISP_E_BADVARTYPE;
inline constexpr Status status_type_mismatch = DISP_E_TYPEMISMATCH;
inline constexpr Status status_invalid_argument = E_INVALIDARG;

}  // namespace zq::pal
