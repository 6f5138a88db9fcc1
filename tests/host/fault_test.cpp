// Fails each allocation of a call in turn: every failure must free all the call took, store a
// result of 0, leave the caller's variables as the order of the frame's steps says, and the
// thread's last-error value as the native left it.

#include <gtest/gtest.h>

#include <cstring>

#include "test_object.h"

namespace zq::test {
namespace {

// One method called with caller variables that each end up either as the caller passed them or
// as the native made them; never anything in between.
struct Scenario {
  const char* name;
  std::function<void(Received&)> native_act;
  // Makes the caller's variables, calls, and reports for each output in parameter order
  // whether it still holds what the caller passed (true) or its new value (false); -1 for
  // anything else. Frees the caller's variables afterwards.
  std::function<pal::Status(Object*, int16_t& result, std::vector<int>& untouched)> call;
};

int state_of_text(pal::Bstr now, pal::Bstr passed, std::u16string_view passed_chars,
                  std::u16string_view new_chars) {
  if (now == passed && chars_of(now) == passed_chars) return 1;
  if (now != passed && chars_of(now) == new_chars) return 0;
  return -1;
}

int state_of_variant(const pal::Variant& v, std::u16string_view new_chars) {
  if (v.vt == pal::vt_i2 && v.iVal == 99) return 1;
  if (v.vt == pal::vt_bstr && chars_of(v.bstrVal) == new_chars) return 0;
  return -1;
}

// The frame freed the caller's old text when it stored a new one: own the new one instead.
void adopt(UniqueText& owned, pal::Bstr now) {
  if (now == owned.get()) return;
  (void)owned.release();
  owned.reset(now);
}

const Scenario scenarios[] = {
    {"out-text and out-text-raw",
     [](Received& r) {
       std::memcpy(r.buffers[0], " ok ", 4);
       std::memcpy(r.buffers[1], "raw", 3);
     },
     [](Object* o, int16_t& result, std::vector<int>& untouched) {
       pal::Variant out{}, raw{};
       out.vt = raw.vt = pal::vt_i2;
       out.iVal = raw.iVal = 99;
       pal::Status s = slot_function<out_texts>(o, 3, &out, &raw, &result);
       untouched = {state_of_variant(out, u"ok"),
                    state_of_variant(raw, u"raw" + std::u16string(509, u' '))};
       if (out.vt == pal::vt_bstr) pal::free_text(out.bstrVal);
       if (raw.vt == pal::vt_bstr) pal::free_text(raw.bstrVal);
       return s;
     }},
    {"in-text and out-text 1546", [](Received& r) { std::memcpy(r.buffers[1], "info", 5); },
     [](Object* o, int16_t& result, std::vector<int>& untouched) {
       UniqueText index = text(u"12");
       pal::Variant info{};
       info.vt = pal::vt_i2;
       info.iVal = 99;
       pal::Status s = slot_function<long_out>(o, index.get(), &info, &result);
       untouched = {state_of_variant(info, std::u16string(u"info\0", 5))};
       if (info.vt == pal::vt_bstr) pal::free_text(info.bstrVal);
       return s;
     }},
    {"two ref-texts",
     [](Received& r) {
       r.buffers[0][0] = 'X';
       r.buffers[1][0] = 'Y';
     },
     [](Object* o, int16_t& result, std::vector<int>& untouched) {
       UniqueText x = text(u"xx"), y = text(u"yyy");
       pal::Bstr xv = x.get(), yv = y.get();
       pal::Status s = slot_function<ref_texts>(o, &xv, &yv, &result);
       untouched = {state_of_text(xv, x.get(), u"xx", u"Xx"),
                    state_of_text(yv, y.get(), u"yyy", u"Yyy")};
       adopt(x, xv);
       adopt(y, yv);
       return s;
     }},
    {"ref-text-address replaced by the native, then two in-texts",
     [](Received& r) {
       pal::free_text(reinterpret_cast<pal::Bstr>(*r.cell));
       *r.cell = reinterpret_cast<char*>(pal::alloc_bytes("new", 3));
     },
     [](Object* o, int16_t& result, std::vector<int>& untouched) {
       UniqueText origem = text(u"old"), b = text(u"b"), c = text(u"c");
       pal::Bstr ov = origem.get();
       pal::Status s = slot_function<ref_address>(o, &ov, b.get(), c.get(), &result);
       untouched = {state_of_text(ov, origem.get(), u"old", u"new")};
       adopt(origem, ov);
       return s;
     }},
    {"scalars with an in-text", nullptr,
     [](Object* o, int16_t& result, std::vector<int>& untouched) {
       UniqueText a = text(u"abc");
       int16_t d = 1, e = 2;
       pal::Status s = slot_function<scalars>(o, a.get(), 0, 0, &d, &e, &result);
       untouched = {};
       return s;
     }},
};

class FaultInjection : public WithTestObject<::testing::TestWithParam<Scenario>> {
 protected:
  void TearDown() override {
    pal::testing::fail_allocation(0);
    WithTestObject::TearDown();
  }
};

TEST_P(FaultInjection, EachAllocationFailureReleasesEverythingAndReportsResultZero) {
  const Scenario& sc = GetParam();
  constexpr uint32_t native_error = 4321;
  script().act = [&](Received& r) {
    if (sc.native_act) sc.native_act(r);
    pal::testing::set_system_error(native_error);
  };
  script().returns = 5;
  const int64_t strings = pal::testing::live_strings();

  pal::testing::fail_allocation(0);
  int16_t result = 0;
  std::vector<int> untouched;
  ASSERT_EQ(sc.call(object, result, untouched), pal::status_ok);
  ASSERT_EQ(result, 5);
  for (int u : untouched) ASSERT_EQ(u, 0) << "a successful call stores every output";
  const uint32_t allocations = pal::testing::allocations_made();
  ASSERT_GT(allocations, 0u);

  uint32_t failed_calls = 0;
  for (uint32_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(::testing::Message() << sc.name << ", allocation " << k << " of " << allocations);
    const int calls_before = received().calls;
    pal::testing::set_system_error(0);
    pal::testing::fail_allocation(k);
    result = 42;
    pal::Status s = sc.call(object, result, untouched);
    const bool native_ran = received().calls != calls_before;
    // An allocation the test itself makes for its variables may be the one that fails; then
    // the call sees a null text, which is valid input.
    if (!pal::failed(s)) continue;
    ++failed_calls;
    EXPECT_EQ(s, pal::status_out_of_memory);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pal::testing::live_strings(), strings);
    EXPECT_EQ(object->references.load(), 1u);
    // Describing the failure leaves the thread's last-error value as the native left it.
    if (native_ran) {
      EXPECT_EQ(pal::testing::system_error_now(), native_error);
    }
    bool later_untouched = false;
    for (int u : untouched) {
      ASSERT_NE(u, -1) << "an output holds neither the caller's value nor the new one";
      if (!native_ran) {
        EXPECT_EQ(u, 1) << "the native did not run, yet an output changed";
      }
      if (later_untouched) {
        EXPECT_EQ(u, 1) << "an output after an untouched one was stored";
      }
      later_untouched = later_untouched || u == 1;
    }
  }
  EXPECT_GT(failed_calls, 0u) << "no allocation of the frame's own was made to fail";
  pal::testing::fail_allocation(0);
  EXPECT_EQ(pal::testing::live_strings(), strings);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FaultInjection, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace zq::test
