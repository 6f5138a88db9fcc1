// The frame over every argument kind: what the native receives, what the caller gets back, and
// what a binding failure or a null pointer leaves untouched.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string_view>

#include "test_object.h"

namespace zq::test {
namespace {

using pal::Status;

// Runs slot functions the way a client would, over a native whose behaviour a test scripts, and
// checks what the native received, what the caller's variables hold afterwards and how many
// strings are still alive. A test puts its behaviour into script().act before the call, the native
// runs it while the slot executes, and received() keeps what arrived. SetUp records the live
// string count, so a test must free its own texts, or add them to the expected number, before it
// compares. BindingFailure builds on the same fixture with the native library withdrawn or lacking
// an entry, and shows that a later call succeeds once the library is back.
class Frame : public WithTestObject<> {
 protected:
  void SetUp() override {
    WithTestObject::SetUp();
    // Taken after the base set-up, so strings that the base creates belong to the baseline and do
    // not look like leaks.
    strings_before = pal::testing::live_strings();
  }

  // Calls noArgs and returns its result.
  int16_t returned_for(int32_t native_return) {
    script().returns = native_return;
    // 12345 is none of the expected results, so a slot that returned success without storing
    // anything would be noticed.
    int16_t result = 12345;
    EXPECT_EQ(slot_function<no_args>(object, &result), pal::status_ok);
    return result;
  }

  // A test that still holds one text of its own when it compares expects this value plus one.
  int64_t strings_before = 0;
};

// The upper half of the native's 32-bit return is dropped and bit 15 becomes the sign: 65537 is
// 0x10001 and gives 1, while 40000 gives 40000 - 65536 = -25536. A nonzero return such as 65536
// therefore reaches the caller as 0.
TEST_F(Frame, ResultIsTheLowSixteenBitsOfTheNativeReturn) {
  const struct {
    int32_t native;
    int16_t result;
  } cases[] = {{65537, 1}, {40000, -25536}, {32768, -32768}, {-65536, 0},
               {-1, -1},   {65535, -1},     {65536, 0},      {7, 7}};
  for (const auto& c : cases) EXPECT_EQ(returned_for(c.native), c.result) << c.native;
}

TEST_F(Frame, ScalarKindsReachTheNativeAsTheyCame) {
  // The length is given because the text has a NUL inside: three letters, the NUL and five letters
  // make 9. Without it the text would end at the NUL and the test would not cover embedded ones.
  UniqueText a = text({u"Ol\u00e1\0mundo", 9});
  int16_t by_value = 77;
  int16_t by_address = 5;
  script().returns = 3;
  script().act = [](Received& r) {
    std::memcpy(r.buffers[0], "XYZ", 3);  // overwrites the in-text copy
    *r.int_address = -9;
  };
  int16_t result = 0;
  Status s = slot_function<scalars>(object, a.get(), -2, 5, &by_value, &by_address, &result);

  ASSERT_EQ(s, pal::status_ok);
  EXPECT_EQ(result, 3);
  // The narrow text keeps all nine characters, with U+00E1 as the single byte 0xE1, so the length
  // comes from the text and not from a search for a NUL.
  EXPECT_EQ(received().texts[0], std::string("Ol\xe1\0mundo", 9));
  EXPECT_EQ(received().ints, (std::vector<int16_t>{-2, 5, 77}));  // the flag's 5 untouched
  // The native got the value 77 although the slot took a pointer, so the caller's variable stays
  // as it was. The other pointer is passed on, which is how -9 arrives in by_address.
  EXPECT_EQ(by_value, 77);
  EXPECT_EQ(by_address, -9);
  // The script wrote XYZ into the native's narrow copy. An in-text is never copied back, so the
  // caller's wide text still has its first three letters.
  EXPECT_EQ(chars_of(a.get()), (std::u16string{u"Ol\u00e1\0mundo", 9}));
  // The one extra string is the test's own text, still owned by a; the frame's narrow copy must be
  // gone by now.
  EXPECT_EQ(pal::testing::live_strings(), strings_before + 1);
}

// A null text is a valid empty string here, unlike a null pointer for a by-reference argument,
// which makes the call fail before the native runs.
TEST_F(Frame, NullTextReachesTheNativeAsAnEmptyNarrowText) {
  int16_t d = 0, e = 0, result = 0;
  ASSERT_EQ(slot_function<scalars>(object, nullptr, 0, 0, &d, &e, &result), pal::status_ok);
  EXPECT_EQ(received().texts[0], "");
}

TEST_F(Frame, CharactersOutsideTheCodePageBecomeQuestionMarksNotLookAlikes) {
  // U+FF0F FULLWIDTH SOLIDUS would best-fit to '/', U+2215 DIVISION SLASH likewise.
  UniqueText a = text(u"a\uff0fb\u2215c\u20ac\U0001F600");
  int16_t d = 0, e = 0, result = 0;
  ASSERT_EQ(slot_function<scalars>(object, a.get(), 0, 0, &d, &e, &result), pal::status_ok);
  // U+20AC has a place in the code page and becomes the byte 0x80. U+1F600 takes two UTF-16 units,
  // and each unit is converted by itself, so one character yields two question marks.
  EXPECT_EQ(received().texts[0], "a?b?c\x80??");  // each half of a pair
}

// One behaviour of the native with the two results it must lead to: the same bytes are written
// into both output buffers, and the arguments differ only in how the frame stores them.
struct OutCase {
  const char* what;
  // May be null, in which case the buffers come back just as the frame filled them.
  std::function<void(Received&)> native_writes;
  std::u16string trimmed;
  std::u16string raw;
};

// Used for the padding that remains in a 512-byte buffer: 508 spaces after four written bytes, 506
// after six.
std::u16string spaces(size_t n) {
  return std::u16string(n, u' ');
}

// Trimming takes spaces off both ends and nothing else. A NUL is ordinary content, so "abc", NUL
// and 508 spaces trim to four characters, and a closing tab stops the trimming from the right. The
// raw argument keeps all 512 characters.
TEST_F(Frame, OutTextsAreTrimmedOfSpacesOnlyAndRawOnesStoredWhole) {
  const OutCase cases[] = {
      {"untouched", nullptr, u"", spaces(512)},
      {"terminated short text",
       [](Received& r) {
         // Four bytes, so the terminator is written too and has to show up in both expected texts.
         std::memcpy(r.buffers[0], "abc", 4);
         std::memcpy(r.buffers[1], "abc", 4);
       },
       std::u16string(u"abc\0", 4), std::u16string(u"abc\0", 4) + spaces(508)},
      {"spaces around and inside, tabs kept",
       [](Received& r) {
         // Six bytes without a terminator: the frame has to take the text from the buffer's size,
         // since no NUL marks its end.
         std::memcpy(r.buffers[0], "  a b\t", 6);
         std::memcpy(r.buffers[1], "  a b\t", 6);
       },
       u"a b\t", u"  a b\t" + spaces(506)},
  };
  for (const OutCase& c : cases) {
    script().act = c.native_writes;
    pal::Variant out{}, raw{};
    out.vt = pal::vt_bstr;
    out.bstrVal = text(u"previous").release();  // released when the new text is stored
    // An empty VARIANT needs no clearing, so raw covers the plain store while out covers replacing
    // a text that must be released.
    raw.vt = pal::vt_empty;
    int16_t result = 0;
    ASSERT_EQ(slot_function<out_texts>(object, 4, &out, &raw, &result), pal::status_ok) << c.what;
    // The native sees 512 spaces even in the cases where the script writes to the buffer, because
    // the arguments are recorded before the script runs.
    EXPECT_EQ(received().texts[0], std::string(512, ' ')) << c.what;
    // Stops the test on a wrong type, since bstrVal may be read and freed as a text only when the
    // tag says that it is one.
    ASSERT_EQ(out.vt, pal::vt_bstr);
    ASSERT_EQ(raw.vt, pal::vt_bstr);
    EXPECT_EQ(chars_of(out.bstrVal), c.trimmed) << c.what;
    EXPECT_EQ(chars_of(raw.bstrVal), c.raw) << c.what;
    pal::free_text(out.bstrVal);
    pal::free_text(raw.bstrVal);
    EXPECT_EQ(pal::testing::live_strings(), strings_before) << c.what;
  }
}

// Over a value of the caller's, whether the text is stored depends on what clearing the caller's
// VARIANT answers: the variant services clear every valid type with or without a payload (a record
// too) and refuse the rest, leaving it as it was. A reference is no value to store over: one that
// cannot take a text is refused before the native runs, and so is a reference to a type that no
// VARIANT may refer to.
TEST_F(Frame, OutTextIsStoredOverEveryTypeTheVariantServicesClearAndNoOther) {
  // Stored means success with both outputs replaced. Not_cleared means that the native ran but its
  // text could not be stored, which answers bad variant type. The two refused outcomes stop before
  // the native and differ in status: type mismatch for a legal reference that takes no text, bad
  // variant type for an illegal one.
  enum class Outcome { stored, not_cleared, refused, refused_bad_type };
  const struct {
    uint16_t vt;
    Outcome outcome;
  } cases[] = {
      {pal::vt_empty, Outcome::stored},
      {pal::vt_null, Outcome::stored},
      {pal::vt_bstr, Outcome::stored},  // a null text
      {23, Outcome::stored},            // the last type below void
      {pal::vt_record, Outcome::stored},
      {pal::vt_clsid, Outcome::stored},
      {pal::vt_array | pal::vt_bstr, Outcome::stored},  // a null array
      {15, Outcome::not_cleared},                       // the hole between the scalar types
      {pal::vt_void, Outcome::not_cleared},
      {pal::vt_record + 1, Outcome::not_cleared},
      {pal::vt_clsid - 1, Outcome::not_cleared},
      {pal::vt_clsid + 1, Outcome::not_cleared},
      {pal::vt_vector | pal::vt_i2, Outcome::not_cleared},
      {pal::vt_reserved | pal::vt_i2, Outcome::not_cleared},
      {pal::vt_array | pal::vt_empty, Outcome::not_cleared},
      {pal::vt_byref | pal::vt_i2, Outcome::refused},
      {pal::vt_byref | pal::vt_null, Outcome::refused_bad_type},
      {pal::vt_byref | pal::vt_empty, Outcome::refused_bad_type},
  };
  script().returns = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "vt 0x" << std::hex << c.vt);
    // Target of the reference in the by-reference cases; it must still be 5 afterwards, which
    // shows that nothing was written through the pointer.
    int16_t number = 5;
    pal::Variant out{}, raw{};
    out.vt = c.vt;
    // The pointer members of a VARIANT share storage, so setting pbstrVal gives the reference a
    // valid address whatever type the tag claims.
    if ((c.vt & pal::vt_byref) != 0) out.pbstrVal = reinterpret_cast<pal::Bstr*>(&number);
    // A recognisable value of another type, so that a store into raw can be told from leaving it
    // alone.
    raw.vt = pal::vt_i2;
    raw.iVal = 99;
    int16_t result = 42;
    // The call count runs on through the loop, so each case compares with the number just before
    // its own call.
    const int calls = received().calls;
    const Status s = slot_function<out_texts>(object, 4, &out, &raw, &result);
    const bool refused = c.outcome == Outcome::refused || c.outcome == Outcome::refused_bad_type;
    EXPECT_EQ(received().calls, calls + (refused ? 0 : 1));
    if (c.outcome == Outcome::stored) {
      EXPECT_EQ(s, pal::status_ok);
      EXPECT_EQ(result, 7);
      ASSERT_EQ(out.vt, pal::vt_bstr);
      ASSERT_EQ(raw.vt, pal::vt_bstr);
      pal::free_text(out.bstrVal);
      pal::free_text(raw.bstrVal);
    } else {
      EXPECT_EQ(s, c.outcome == Outcome::refused ? pal::status_type_mismatch
                                                 : pal::status_bad_variant_type);
      // When clearing fails, the native has already returned 7, yet the caller reads 0: a failed
      // status goes with a zero result even if the native ran.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(out.vt, c.vt);
      EXPECT_EQ(number, 5);
      EXPECT_EQ(raw.vt, pal::vt_i2);  // stored after the one that failed, or not at all
      EXPECT_EQ(raw.iVal, 99);
    }
    // In the failing cases the test has no text to free, so a text converted but not stored has to
    // be released by the frame.
    EXPECT_EQ(pal::testing::live_strings(), strings_before);
  }
}

// VB6 and VBA pass a String variable given for a Variant parameter as a reference to its text, and
// a Variant variable as itself; a late-bound reference to a Variant that holds a reference to a
// String reaches the slot as that Variant. The answer lands in the variable that the caller named.
// What the slot gets is a reference to a VARIANT, which never designates another such reference.
TEST_F(Frame, OutTextsAreStoredThroughTheReferenceTheCallerGave) {
  // The caller's variables, each as the case leaves them before the call.
  struct Variables {
    // Stays null unless a case assigns it; null is also what a String variable holds before its
    // first assignment.
    pal::Bstr text = nullptr;
    pal::Variant variant{};
    pal::Variant reference{};
    // Left null by the case without a Variant, which then passes a null pointer to the slot.
    pal::Variant* given = nullptr;  // what the slot receives
    ~Variables() {
      pal::free_text(text);
      // Freed only when the tag is exactly a text. A variant that holds a reference points at the
      // text member above, which has been freed already, and freeing through it would free the
      // same string twice.
      if (variant.vt == pal::vt_bstr) pal::free_text(variant.bstrVal);
    }
  };
  // Makes v a reference of the given type to cell. Storing through pbstrVal works for the other
  // types as well, since only the address matters; a null cell is allowed and is itself one of the
  // cases.
  auto refer = [](pal::Variant& v, uint16_t type, void* cell) {
    v.vt = pal::vt_byref | type;
    v.pbstrVal = static_cast<pal::Bstr*>(cell);
  };
  // Tells the checks below where the answer must appear. The first two expect success; refused
  // expects the case's own status, no native call and an untouched raw.
  enum class Lands { in_text, in_variant, refused };
  const struct {
    const char* what;
    std::function<void(Variables&)> make;
    Lands lands;
    Status refusal = pal::status_ok;
  } cases[] = {
      {"String variable",
       [&](Variables& v) {
         v.text = text(u"antes").release();  // freed when the answer replaces it
         refer(v.reference, pal::vt_bstr, &v.text);
         v.given = &v.reference;
       },
       Lands::in_text},
      {"String variable never assigned",
       [&](Variables& v) {
         // The cell holds a null text, so the answer is stored where there is nothing to release.
         refer(v.reference, pal::vt_bstr, &v.text);
         v.given = &v.reference;
       },
       Lands::in_text},
      {"Variant variable holding a text",
       [&](Variables& v) {
         v.variant.vt = pal::vt_bstr;
         v.variant.bstrVal = text(u"antes").release();
         v.given = &v.variant;
       },
       Lands::in_variant},
      {"Variant variable holding a reference to a String",
       [&](Variables& v) {
         v.text = text(u"antes").release();
         // The Variant itself is the reference, so the answer goes to the String and the Variant
         // keeps its by-reference type.
         refer(v.variant, pal::vt_bstr, &v.text);
         v.given = &v.variant;
       },
       Lands::in_text},
      {"reference to no String",
       [&](Variables& v) {
         refer(v.reference, pal::vt_bstr, nullptr);
         v.given = &v.reference;
       },
       Lands::refused, pal::status_null_pointer},
      {"no Variant", [&](Variables&) {}, Lands::refused, pal::status_null_pointer},
      {"Variant variable holding a reference to an Integer",
       [&](Variables& v) {
         // Any non-null address serves here, because the type alone decides the refusal; the
         // comparison of v.reference afterwards shows that nothing was written there.
         refer(v.variant, pal::vt_i2, &v.reference);
         v.given = &v.variant;
       },
       Lands::refused, pal::status_type_mismatch},
      {"Variant variable holding a reference to Empty",
       [&](Variables& v) {
         refer(v.variant, pal::vt_empty, &v.reference);
         v.given = &v.variant;
       },
       Lands::refused, pal::status_bad_variant_type},
      {"Variant variable holding a reference to a Variant that holds a text",
       [&](Variables& v) {
         // The inner Variant could take a text when passed by itself, as an earlier case shows.
         // One level of reference around it is enough for refusal, and its old text must survive
         // for the destructor to free.
         v.variant.vt = pal::vt_bstr;
         v.variant.bstrVal = text(u"antes").release();
         refer(v.reference, pal::vt_variant, &v.variant);
         v.given = &v.reference;
       },
       Lands::refused, pal::status_invalid_argument},
      {"Variant variable holding a reference to no Variant",
       [&](Variables& v) {
         // Answers invalid argument and not null pointer, unlike the null String reference above:
         // a reference to a Variant is rejected for its type, whether or not its address is null.
         refer(v.reference, pal::vt_variant, nullptr);
         v.given = &v.reference;
       },
       Lands::refused, pal::status_invalid_argument},
  };
  // Eight bytes with a space at either end, so the expected "pronta" also shows that the text
  // stored through a reference is trimmed.
  script().act = [](Received& r) { std::memcpy(r.buffers[0], " pronta ", 8); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner block ends the life of v before the live strings are counted; otherwise the
      // texts that v owns would count as leaks.
      Variables v;
      c.make(v);
      // Shallow copies for comparing tags and addresses. They own nothing, and a text they point
      // at may have been released by the call.
      const pal::Variant reference_before = v.reference;
      const pal::Variant variant_before = v.variant;
      pal::Variant raw{};
      int16_t result = 0;
      const int calls = received().calls;
      const Status s = slot_function<out_texts>(object, 4, v.given, &raw, &result);
      // Checked for each case, stored or refused: the answer may go through the reference, but the
      // reference keeps its type and address.
      EXPECT_EQ(v.reference.vt, reference_before.vt);
      EXPECT_EQ(v.reference.pbstrVal, reference_before.pbstrVal);
      switch (c.lands) {
        case Lands::in_text:
          ASSERT_EQ(s, pal::status_ok);
          EXPECT_EQ(chars_of(v.text), u"pronta");
          // A Variant that led to the String must still be a reference and not have turned into a
          // text of its own.
          EXPECT_EQ(v.variant.vt, variant_before.vt);
          break;
        case Lands::in_variant:
          ASSERT_EQ(s, pal::status_ok);
          ASSERT_EQ(v.variant.vt, pal::vt_bstr);
          EXPECT_EQ(chars_of(v.variant.bstrVal), u"pronta");
          break;
        case Lands::refused:
          EXPECT_EQ(s, c.refusal);
          EXPECT_EQ(received().calls, calls);
          EXPECT_EQ(raw.vt, pal::vt_empty);
          EXPECT_EQ(v.variant.vt, variant_before.vt);
          // The description has to name the argument, so that a user can tell which of several was
          // refused.
          EXPECT_NE(pal::testing::last_reported_failure().description.find("argument stOut"),
                    std::string::npos);
          break;
      }
      if (raw.vt == pal::vt_bstr) pal::free_text(raw.bstrVal);
    }
    EXPECT_EQ(pal::testing::live_strings(), strings_before);
  }
}

TEST_F(Frame, LongOutputBufferHoldsFifteenHundredFortySixSpaces) {
  pal::Variant info{};
  int16_t result = 0;
  UniqueText index = text(u"7");
  ASSERT_EQ(slot_function<long_out>(object, index.get(), &info, &result), pal::status_ok);
  // Index 1 because the in-text comes first in texts. The script writes nothing, so the 1546
  // spaces then trim to an empty text.
  EXPECT_EQ(received().texts[1], std::string(1546, ' '));
  EXPECT_EQ(chars_of(info.bstrVal), u"");
  pal::free_text(info.bstrVal);
}

TEST_F(Frame, RefTextsComeBackOverTheirWholeLength) {
  UniqueText x = text(u"12345678901234567890");
  UniqueText y = text(u"");
  script().act = [](Received& r) { std::memcpy(r.buffers[0], "abc", 4); };
  int16_t result = 0;
  // Ownership leaves the smart pointers because the slot may put another string into the variable;
  // a UniqueText would later free the old address.
  pal::Bstr x_var = x.release();
  pal::Bstr y_var = y.release();
  ASSERT_EQ(slot_function<ref_texts>(object, &x_var, &y_var, &result), pal::status_ok);
  EXPECT_EQ(received().texts[1], "");  // only the NUL byte for an empty text
  // The native wrote four bytes, NUL included, and the other sixteen characters come back as they
  // were, 20 in all. The literal is split since a digit right after \0 would be read as part of an
  // octal escape.
  EXPECT_EQ(chars_of(x_var), std::u16string(u"abc\0"
                                            u"5678901234567890",
                                            20));
  EXPECT_EQ(chars_of(y_var), u"");
  pal::free_text(x_var);
  pal::free_text(y_var);
  EXPECT_EQ(pal::testing::live_strings(), strings_before);
}

// The single-byte code page maps all 256 bytes to distinct characters and back, so whatever the
// native writes into a caller's text reaches it again unchanged on the next call.
TEST_F(Frame, EveryByteTheNativeWritesComesBackIntactThroughTheCallersText) {
  std::string every_byte(256, '\0');
  std::iota(every_byte.begin(), every_byte.end(), '\0');
  // The text must already have 256 characters, because a ref-text comes back with the length it
  // went in with and a shorter one would cut the answer.
  pal::Bstr x = text(std::u16string(every_byte.size(), u'a')).release();
  pal::Bstr y = text(u"").release();
  script().act = [&](Received& r) { std::memcpy(r.buffers[0], every_byte.data(), 256); };
  int16_t result = 0;
  ASSERT_EQ(slot_function<ref_texts>(object, &x, &y, &result), pal::status_ok);
  EXPECT_EQ(pal::text_length(x), 256u);

  // The second call writes nothing, so what the native records is exactly what the first call left
  // in the caller's text.
  script().act = nullptr;
  ASSERT_EQ(slot_function<ref_texts>(object, &x, &y, &result), pal::status_ok);
  EXPECT_EQ(received().texts[0], every_byte);
  pal::free_text(x);
  pal::free_text(y);
  EXPECT_EQ(pal::testing::live_strings(), strings_before);
}

// Here the native gets the address of a cell that holds the text's pointer, so it may change the
// text or swap the pointer. The caller's variable follows: "SP" over "Sao Paulo" gives "SPo
// Paulo", a new six-byte text comes back with its NUL, and a null cell becomes an empty text.
TEST_F(Frame, RefTextAddressCellMayBeWrittenReplacedOrCleared) {
  const struct {
    const char* what;
    std::function<void(Received&)> act;
    std::u16string expected;
  } cases[] = {
      {"written in place", [](Received& r) { std::memcpy(*r.cell, "SP", 2); }, u"SPo Paulo"},
      {"replaced by the native",
       [](Received& r) {
         // Whoever replaces the pointer must free the old text, as the live string count at the
         // end of the case would otherwise be one too high. The new one comes from alloc_bytes, so
         // that the frame can take it over and release it.
         pal::free_text(reinterpret_cast<pal::Bstr>(*r.cell));
         *r.cell = reinterpret_cast<char*>(pal::alloc_bytes("Rio\0RJ", 6));
       },
       std::u16string(u"Rio\0RJ", 6)},
      {"cleared by the native",
       [](Received& r) {
         pal::free_text(reinterpret_cast<pal::Bstr>(*r.cell));
         *r.cell = nullptr;
       },
       u""},
  };
  for (const auto& c : cases) {
    script().act = c.act;
    pal::Bstr origem = text(u"Sao Paulo").release();
    UniqueText b = text(u"b"), cc = text(u"c");
    int16_t result = 0;
    ASSERT_EQ(slot_function<ref_address>(object, &origem, b.get(), cc.get(), &result),
              pal::status_ok)
        << c.what;
    EXPECT_EQ(received().texts, (std::vector<std::string>{"Sao Paulo", "b", "c"})) << c.what;
    EXPECT_EQ(chars_of(origem), c.expected) << c.what;
    pal::free_text(origem);
    // Reset by hand because the count is taken while both smart pointers are still in scope.
    b.reset();
    cc.reset();
    EXPECT_EQ(pal::testing::live_strings(), strings_before) << c.what;
  }
}

// A copy sized by a one-letter or empty text would be overrun by a 512-byte answer, so the room
// has to come from the buffer size instead. The length still limits what returns: "Rio" comes back
// as "xxx" and an empty text stays empty.
TEST_F(Frame, CopiesTheNativeAnswersIntoHaveRoomForAWholeBufferYetKeepTheirLength) {
  // The native writes a whole 512-byte answer into each copy, whatever the caller's text was.
  script().act = [](Received& r) {
    for (char* buffer : r.buffers) std::memset(buffer, 'x', 512);
  };
  struct Case {
    std::u16string_view origem, x, dados;
  };
  // Over the three cases each argument is empty at least once and filled at least once.
  for (const Case& c : {Case{u"a", u"", u""}, Case{u"", u"b", u"c"}, Case{u"Rio", u"ab", u"d"}}) {
    UniqueText origem_text = text(c.origem), x_text = text(c.x), dados = text(c.dados);
    pal::Bstr origem = origem_text.release(), x = x_text.release();
    int16_t result = 0;
    ASSERT_EQ(slot_function<answers>(object, &origem, &x, dados.get(), &result), pal::status_ok);
    // Each copy reached the native with its own length and its NUL after it.
    EXPECT_EQ(received().texts,
              (std::vector<std::string>{std::string(c.origem.begin(), c.origem.end()),
                                        std::string(c.x.begin(), c.x.end()),
                                        std::string(c.dados.begin(), c.dados.end())}));
    // What comes back is as long as what the caller passed.
    EXPECT_EQ(chars_of(origem), std::u16string(c.origem.size(), u'x'));
    EXPECT_EQ(chars_of(x), std::u16string(c.x.size(), u'x'));
    // The third text is passed in only, so the answer written into its copy is discarded.
    EXPECT_EQ(chars_of(dados.get()), c.dados);
    pal::free_text(origem);
    pal::free_text(x);
  }
  EXPECT_EQ(pal::testing::live_strings(), strings_before);
}

TEST_F(Frame, VariantResultHoldsAnInt16OnSuccessAndStaysEmptyOnFailure) {
  // Low sixteen bits 5 with a higher bit set, so the VARIANT form is shown to cut the return just
  // as the int16 form does.
  script().returns = 0x10005;
  pal::Variant result{};
  result.vt = pal::vt_bstr;  // whatever an [out, retval] held is not read
  ASSERT_EQ(slot_function<variant_result>(object, &result), pal::status_ok);
  EXPECT_EQ(result.vt, pal::vt_i2);
  EXPECT_EQ(result.iVal, 5);

  reset_test_library();
  // A valid type is put back first, so that finding vt_empty after the failure proves that the
  // slot cleared the tag.
  result.vt = pal::vt_i2;
  EXPECT_TRUE(pal::failed(slot_function<variant_result>(object, &result)));
  EXPECT_EQ(result.vt, pal::vt_empty);
}

TEST_F(Frame, NullPointersAreRefusedBeforeAnythingHappensYetTheResultIsStoredAndDescribed) {
  int16_t d = 1;
  pal::Variant out{};
  struct Case {
    const char* refused;  // what the description must name
    std::function<Status(int16_t* result)> call;
  };
  // In the first two cases the null text is accepted and the null integer pointer is what gets
  // refused. With both ref-texts null, the description names the first of them.
  const Case cases[] = {
      {"argument piE is a null pointer",
       [&](int16_t* r) { return slot_function<scalars>(object, nullptr, 0, 0, &d, nullptr, r); }},
      {"argument piD is a null pointer",
       [&](int16_t* r) { return slot_function<scalars>(object, nullptr, 0, 0, nullptr, &d, r); }},
      {"argument stRaw is a null pointer",
       [&](int16_t* r) { return slot_function<out_texts>(object, 0, &out, nullptr, r); }},
      {"argument stX is a null pointer",
       [&](int16_t* r) { return slot_function<ref_texts>(object, nullptr, nullptr, r); }},
      {"the result pointer is null",
       [&](int16_t*) { return slot_function<no_args>(object, nullptr); }},
  };
  const int calls = received().calls;
  for (const Case& c : cases) {
    // An earlier failure of another kind leaves its own description behind.
    reset_test_library();
    int16_t earlier = 0;
    // Fails for the missing library and so leaves a description that does not fit the call below.
    // The library is then provided again, which makes the null pointer the sole cause of the next
    // failure.
    ASSERT_TRUE(pal::failed(slot_function<no_args>(object, &earlier)));
    provide_test_library();

    int16_t result = 42;
    EXPECT_EQ(c.call(&result), pal::status_null_pointer) << c.refused;
    // That call ignores the pointer it is handed and passes null to the slot, so the local result
    // keeps its 42.
    if (std::string_view(c.refused) != "the result pointer is null") {
      EXPECT_EQ(result, 0) << c.refused;
    }
    EXPECT_NE(pal::testing::last_reported_failure().description.find(c.refused), std::string::npos)
        << pal::testing::last_reported_failure().description;
  }
  EXPECT_EQ(received().calls, calls);
  EXPECT_EQ(out.vt, pal::vt_empty);
  // A reference taken for a refused call and not given back would leave more than one.
  EXPECT_EQ(object->references.load(), 1u);

  pal::Variant result{};
  result.vt = pal::vt_i2;
  result.iVal = 42;
  EXPECT_EQ(slot_function<variant_with_pointer>(object, nullptr, &result),
            pal::status_null_pointer);
  EXPECT_EQ(result.vt, pal::vt_empty);
  EXPECT_EQ(received().calls, calls);
}

TEST_F(Frame, CallHoldsAReferenceSoTheObjectOutlivesARelease) {
  Object* extra = create_object(nullptr);
  // Counted with extra already alive, so the expected number after the call is one less.
  const uint32_t objects = live_objects();
  uint32_t during = 0;
  script().act = [&](Received&) {
    // Two references: the creator's and the one that the running call holds. Dropping the first
    // inside the native brings the count to one, and the object goes when the slot returns.
    during = extra->references.load();
    release(extra);  // the client's last reference goes while the call runs
    EXPECT_EQ(live_objects(), objects);
  };
  int16_t result = 0;
  ASSERT_EQ(slot_function<no_args>(extra, &result), pal::status_ok);
  EXPECT_EQ(during, 2u);
  EXPECT_EQ(live_objects(), objects - 1);
}

// Whatever the frame does after the native (converting back, freeing copies, storing outputs)
// leaves the thread's last-error value as the native left it.
TEST_F(Frame, LastErrorIsWhatTheNativeLeftAfterEveryKindOfCall) {
  const auto answer_in_first_buffer = [](Received& r) { std::memcpy(r.buffers[0], " ok ", 4); };
  // Each call reads the value as soon as the slot returns, before its own texts are freed.
  const struct {
    const char* what;
    std::function<void(Received&)> native_writes;
    std::function<uint32_t()> call;
  } cases[] = {
      {"no arguments", nullptr,
       [&] {
         int16_t result = 0;
         EXPECT_EQ(slot_function<no_args>(object, &result), pal::status_ok);
         return pal::testing::system_error_now();
       }},
      {"in-text and scalars", answer_in_first_buffer,
       [&] {
         UniqueText a = text(u"caf\u00e9");
         int16_t d = 1, e = 2, result = 0;
         EXPECT_EQ(slot_function<scalars>(object, a.get(), 3, -1, &d, &e, &result), pal::status_ok);
         return pal::testing::system_error_now();
       }},
      {"out-text and out-text-raw", answer_in_first_buffer,
       [&] {
         pal::Variant out{}, raw{};
         int16_t result = 0;
         EXPECT_EQ(slot_function<out_texts>(object, 4, &out, &raw, &result), pal::status_ok);
         const uint32_t after = pal::testing::system_error_now();
         pal::free_text(out.bstrVal);
         pal::free_text(raw.bstrVal);
         return after;
       }},
      {"ref-texts", answer_in_first_buffer,
       [&] {
         pal::Bstr x = text(u"xx").release(), y = text(u"").release();
         int16_t result = 0;
         EXPECT_EQ(slot_function<ref_texts>(object, &x, &y, &result), pal::status_ok);
         const uint32_t after = pal::testing::system_error_now();
         pal::free_text(x);
         pal::free_text(y);
         return after;
       }},
      {"ref-text-address replaced by the native",
       [](Received& r) {
         pal::free_text(reinterpret_cast<pal::Bstr>(*r.cell));
         *r.cell = reinterpret_cast<char*>(pal::alloc_bytes("new", 3));
       },
       [&] {
         pal::Bstr origem = text(u"Rio").release();
         UniqueText b = text(u"b"), c = text(u"c");
         int16_t result = 0;
         EXPECT_EQ(slot_function<ref_address>(object, &origem, b.get(), c.get(), &result),
                   pal::status_ok);
         const uint32_t after = pal::testing::system_error_now();
         pal::free_text(origem);
         return after;
       }},
  };
  // Grows with each case, so a value left over from the previous one cannot pass for this one's.
  uint32_t error = 1234;
  for (const auto& c : cases) {
    // Setting the error is the native's last act, after any writing or freeing that could change
    // it, so a different value on return must come from the frame.
    script().act = [&](Received& r) {
      if (c.native_writes) c.native_writes(r);
      pal::testing::set_system_error(error);
    };
    // Starts from a value that no case expects, which shows that the script really set the error.
    pal::testing::set_system_error(0);
    EXPECT_EQ(c.call(), error) << c.what;
    ++error;
  }
  EXPECT_EQ(pal::testing::live_strings(), strings_before);
}

class BindingFailure : public Frame {
 protected:
  // Variables for a failing call, filled with values that show any write. The two text members
  // borrow their strings from the test's smart pointers, so they must not be freed through this
  // struct.
  struct Callers {
    pal::Variant out{};
    pal::Variant raw{};
    pal::Bstr x = nullptr;
    pal::Bstr y = nullptr;
    int16_t by_address = 31;
  };
};

TEST_F(BindingFailure, MissingLibraryFailsEveryMethodAndTouchesNothingUntilItAppears) {
  reset_test_library();
  Callers c;
  c.out.vt = pal::vt_i2;
  c.out.iVal = 99;
  UniqueText x = text(u"keep"), y = text(u"me");
  c.x = x.get();
  c.y = y.get();
  int16_t result = 42, value = 0;
  Status s1 = slot_function<out_texts>(object, 1, &c.out, &c.raw, &result);
  EXPECT_TRUE(pal::failed(s1));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c.out.vt, pal::vt_i2);
  EXPECT_EQ(c.out.iVal, 99);
  EXPECT_EQ(c.raw.vt, pal::vt_empty);

  result = 42;
  EXPECT_TRUE(pal::failed(slot_function<ref_texts>(object, &c.x, &c.y, &result)));
  // Compares addresses as well as content: a failed call may not even replace the string by an
  // equal one.
  EXPECT_EQ(c.x, x.get());
  EXPECT_EQ(chars_of(c.x), u"keep");
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(
      pal::failed(slot_function<scalars>(object, nullptr, 0, 0, &value, &c.by_address, &result)));
  // Still the 31 it was created with. The pointer itself was valid, so only the missing library
  // made this call fail.
  EXPECT_EQ(c.by_address, 31);
  EXPECT_EQ(received().calls, 0);
  EXPECT_EQ(pal::testing::live_strings(), strings_before + 2);  // only the test's own x and y

  const auto& report = pal::testing::last_reported_failure();
  EXPECT_NE(report.description.find("Zarpenframework.dll"), std::string::npos)
      << report.description;
  EXPECT_EQ(report.interface_id, TEST_identity.iid);

  // The earlier failures must not be remembered: once the library can be loaded, the next call
  // binds and runs on the same object.
  provide_test_library();
  result = 0;
  script().returns = 8;
  EXPECT_EQ(slot_function<no_args>(object, &result), pal::status_ok);
  EXPECT_EQ(result, 8);
}

TEST_F(BindingFailure, MissingEntryFailsOnlyItsMethodOnEveryCall) {
  reset_test_library();
  // The list names the entries to leave out, as the calls below show: noArgs is not found while
  // variant_result binds and runs.
  provide_test_library({"noArgs_Test"});
  int16_t result = 42;
  // The second attempt goes through the binding that failed before and has to give the same status
  // and a zero result, not a call through an address never found.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(slot_function<no_args>(object, &result), pal::status_entry_not_found);
    EXPECT_EQ(result, 0);
    result = 42;
  }
  EXPECT_NE(pal::testing::last_reported_failure().description.find("noArgs_Test"),
            std::string::npos);
  pal::Variant v{};
  EXPECT_EQ(slot_function<variant_result>(object, &v), pal::status_ok);
  EXPECT_EQ(received().calls, 1);
}

TEST_F(BindingFailure, EntryInAnotherCaseIsNotFound) {
  reset_test_library();
  // Answers only the lower-case spelling, and with abort, so a frame that fell back to ignoring
  // case would end the whole test run instead of passing unnoticed.
  pal::testing::provide_library(native_library_file, [](const char* name) -> void* {
    return std::strcmp(name, "noargs_test") == 0 ? reinterpret_cast<void*>(&std::abort) : nullptr;
  });
  int16_t result = 0;
  EXPECT_EQ(slot_function<no_args>(object, &result), pal::status_entry_not_found);
}

}  // namespace
}  // namespace zq::test
