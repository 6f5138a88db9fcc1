#pragma once
// A small class of test methods covering every argument kind and both result forms, with native
// entries that record what they received and act as the test says.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DeclaraFramework.h"
#include "core/frame.h"
#include "core/platform/pal_testing.h"

namespace zq::test {

inline constexpr ClassIdentity TEST_identity{"TEST",
                                             "ZarpenQuintor.TEST",
                                             "_TEST",
                                             make_guid("00000000-0000-0000-0000-00000000000A"),
                                             make_guid("00000000-0000-0000-0000-00000000000B"),
                                             {1, 0},
                                             0x60030000,
                                             {}};

enum Slot : size_t {
  no_args,
  scalars,      // in-text, in-int16, in-flag, ref-int16-value, ref-int16-address
  out_texts,    // in-int16, out-text 512, out-text-raw 512
  long_out,     // in-text, out-text 1546
  ref_texts,    // ref-text, ref-text
  ref_address,  // ref-text-address, in-text, in-text
  variant_result,
  variant_with_pointer,  // ref-int16-value
  answers,               // ref-text-address, ref-text, in-text answered
};

inline constexpr Method TEST_methods[] = {
    {"noArgs", "", {}},
    {"scalars",
     "",
     {in_text("stA"), in_int16("iB"), in_flag("bC"), ref_int16_value("piD"),
      ref_int16_address("piE")}},
    {"outTexts", "", {in_int16("iIndice"), out_text("stOut", 512), out_text_raw("stRaw", 512)}},
    {"longOut", "", {in_text("stIndice"), out_text("stInfo", 1546)}},
    {"refTexts", "", {ref_text("stX"), ref_text("stY")}},
    {"refAddress", "", {ref_text_address("origem"), in_text("stB"), in_text("stC")}},
    {"variantResult", "", {}, ResultForm::variant},
    {"variantWithPointer", "", {ref_int16_value("piA")}, ResultForm::variant},
    {"answers", "", {ref_text_address("origem"), ref_text("stX"), in_text_answered("stDados")}},
};

inline constexpr ClassTable TEST_class{TEST_identity, "_Test", TEST_methods};

template <size_t S>
inline constexpr auto slot_function =
    MethodSlot<TEST_class, S, binding_for<TEST_class, S>()>::function;

// What the last native call received: texts as all bytes of their byte strings, integers as
// passed, and the addresses of by-reference arguments.
struct Received {
  int calls = 0;
  std::vector<std::string> texts;
  std::vector<int16_t> ints;
  int16_t* int_address = nullptr;
  char** cell = nullptr;
  std::vector<char*> buffers;  // valid only while the native runs
};

struct NativeScript {
  int32_t returns = 0;
  std::function<void(Received&)> act;  // runs after recording, may write into buffers
};

Received& received();
NativeScript& script();

// Gives the host platform layer a library with the test entries; entries named in `missing`
// are absent from it.
void provide_test_library(std::vector<std::string> missing = {});
void reset_test_library();  // no library, bindings forgotten, recordings cleared

// All bytes, by the byte string's length; marked when no NUL byte follows them.
std::string bytes_of(const char* narrow_copy);
// Texts in the tests are UTF-16 literals whatever the platform's character type: these two
// convert unit by unit at the boundary.
UniqueText text(std::u16string_view chars);
std::u16string chars_of(pal::Bstr text);

}  // namespace zq::test
