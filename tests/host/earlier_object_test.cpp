// Outputs whose VARIANT held an object: storing the new text releases the object, whose Release
// may set the thread's last-error value; the caller still finds the native's. Only the real
// platform's VARIANTs hold objects.

#include <gtest/gtest.h>

#include <atomic>

#include "test_object.h"

namespace zq::test {
namespace {

// An object that says its last reference went by setting the thread's last-error value, as any
// object's Release may set it on its way.
class SettingErrorOnRelease final : public IUnknown {
 public:
  static constexpr DWORD error_of_release = ERROR_INVALID_HANDLE;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown ? this : nullptr;
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    SetLastError(error_of_release);
    return --references_;
  }
  ULONG references() const { return references_; }

 private:
  std::atomic<ULONG> references_{1};
};

using EarlierObject = WithTestObject<>;

TEST_F(EarlierObject, LastErrorIsTheNativesAfterTheObjectInAnOutputIsReleased) {
  constexpr DWORD native_error = 4321;
  script().act = [](Received&) { SetLastError(native_error); };
  const struct {
    const char* what;
    bool in_out_text;
    bool in_raw_text;
  } cases[] = {{"out-text", true, false}, {"out-text-raw", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SettingErrorOnRelease earlier;
    VARIANT out, raw;
    VariantInit(&out);
    VariantInit(&raw);
    for (auto [variant, holds] : {std::pair{&out, c.in_out_text}, std::pair{&raw, c.in_raw_text}})
      if (holds) {
        V_VT(variant) = VT_UNKNOWN;
        V_UNKNOWN(variant) = &earlier;
        earlier.AddRef();
      }
    int16_t result = 0;
    SetLastError(0);
    EXPECT_EQ(slot_function<out_texts>(object, 2, &out, &raw, &result), S_OK) << c.what;
    EXPECT_EQ(GetLastError(), native_error) << c.what;
    EXPECT_EQ(earlier.references(), 1u) << c.what << ": the outputs' references are given back";
    EXPECT_EQ(V_VT(&out), VT_BSTR) << c.what;
    EXPECT_EQ(V_VT(&raw), VT_BSTR) << c.what;
    VariantClear(&out);
    VariantClear(&raw);
  }
}

}  // namespace
}  // namespace zq::test
