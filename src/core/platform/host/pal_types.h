#pragma once
// Host stand-ins for the automation types, with the platform's layout where the component's
// tests depend on it (length-prefixed strings, a tagged value) and the platform's status values.

#include <cstdint>

#define ZQ_STDCALL

namespace zq::pal {

using WideChar = char16_t;
using Bstr = WideChar*;
using VariantBool = int16_t;
using Status = int32_t;

inline constexpr uint16_t vt_empty = 0;
inline constexpr uint16_t vt_null = 1;
inline constexpr uint16_t vt_i2 = 2;
inline constexpr uint16_t vt_bstr = 8;
inline constexpr uint16_t vt_variant = 12;
inline constexpr uint16_t vt_void = 24;
inline constexpr uint16_t vt_record = 36;
inline constexpr uint16_t vt_clsid = 72;
// Flags over the base type.
inline constexpr uint16_t vt_vector = 0x1000;
inline constexpr uint16_t vt_array = 0x2000;
inline constexpr uint16_t vt_byref = 0x4000;
inline constexpr uint16_t vt_reserved = 0x8000;

struct Variant {
  uint16_t vt;
  uint16_t reserved[3];
  union {
    int16_t iVal;
    Bstr bstrVal;
    Bstr* pbstrVal;
    Variant* pvarVal;
    int64_t llVal;
  };
};

// The thread's last-error value, which the host models per thread.
uint32_t last_error();
void set_last_error(uint32_t value);

inline constexpr Status status_ok = 0;
inline constexpr Status status_out_of_memory = static_cast<Status>(0x8007000E);
inline constexpr Status status_null_pointer = static_cast<Status>(0x80004003);
inline constexpr Status status_entry_not_found = static_cast<Status>(0x8007007F);
inline constexpr Status status_library_not_found = static_cast<Status>(0x8007007E);
inline constexpr Status status_bad_variant_type = static_cast<Status>(0x80020008);
inline constexpr Status status_type_mismatch = static_cast<Status>(0x80020005);
inline constexpr Status status_invalid_argument = static_cast<Status>(0x80070057);

}  // namespace zq::pal
