// Prints what late binding costs, taken in one run: GetIDsOfNames of the first and the last name
// that the type library lists for the largest class, through the component and through the
// platform's ITypeInfo of the same interface, as a ratio; and calls by DISPID through Invoke
// against the same methods called early-bound through their slots (no argument, one text, three
// texts): what the late-bound call costs beyond the early one, beside what an Invoke that does
// nothing costs, the floor of any late-bound call.
// Run from a folder holding ZarpenQuintor.ocx and the stand-in Zarpenframework.dll.

#include <windows.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "bench_support.h"
#include "classes.h"
#include "core/com/com_ptr.h"
#include "interface_type_info.h"

namespace {

using zq::com::ComPtr;

constexpr int iterations = 200000;

constexpr const zq::ClassTable& largest_class = *[] {
  const zq::ClassTable* largest = zq::component_classes[0];
  for (const zq::ClassTable* c : zq::component_classes)
    if (c->methods.size() > largest->methods.size()) largest = c;
  return largest;
}();

// The slots that the type library lists first and last.
constexpr std::pair<size_t, size_t> listed_ends(const zq::ClassTable& c) {
  if (c.listing.empty()) return {0, c.methods.size() - 1};
  return {c.listing.front(), c.listing.back()};
}

// The first method of the class whose parameters are exactly `texts` in-texts.
constexpr size_t slot_with_texts(const zq::ClassTable& c, size_t texts) {
  for (size_t slot = 0; slot < c.methods.size(); ++slot) {
    const zq::Method& m = c.methods[slot];
    bool only_texts = m.result == zq::ResultForm::int16 && m.args.size() == texts;
    for (const zq::Arg& a : m.args) only_texts = only_texts && a.kind == zq::Kind::in_text;
    if (only_texts) return slot;
  }
  throw "the class has no method of that shape";
}

void names_against_the_platform(IDispatch* object, ITypeInfo* platform) {
  const auto [first, last] = listed_ends(largest_class);
  std::printf("GetIDsOfNames, %.*s (%zu methods), best of %d rounds:\n",
              static_cast<int>(largest_class.identity.name.size()),
              largest_class.identity.name.data(), largest_class.methods.size(), bench::rounds);
  std::printf("  %-40s %10s %11s %9s\n", "name", "component", "platform", "faster");
  for (size_t slot : {first, last}) {
    const std::string_view ascii = largest_class.methods[slot].name;
    bench::Name name(ascii);
    std::wstring text(ascii.begin(), ascii.end());
    LPOLESTR names[] = {text.data()};
    MEMBERID member = 0;
    const double component = bench::per_call(iterations / 10, [&] { name.look_up(object); });
    const double by_type_info =
        bench::per_call(iterations / 10, [&] { platform->GetIDsOfNames(names, 1, &member); });
    std::printf("  %-40s %7.1f ns %8.1f ns %8.1fx\n",
                (std::string(slot == first ? "first: " : "last:  ") + std::string(ascii)).c_str(),
                component, by_type_info, by_type_info / component);
  }
}

// An IDispatch whose Invoke does nothing: what calling Invoke costs at all.
class EmptyDispatch final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return S_OK;
  }
};

// The late-bound call of `object` by DISPID, timed.
double late_call(IDispatch* object, DISPID id, DISPPARAMS& params) {
  VARIANT out;  // the 16-bit result: nothing to free
  VariantInit(&out);
  // Through the vtable as a client calls it, which the compiler cannot turn into a direct call.
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, DISPID, REFIID, LCID, WORD, DISPPARAMS*,
                                             VARIANT*, EXCEPINFO*, UINT*);
  const auto invoke = reinterpret_cast<Invoke>((*reinterpret_cast<void***>(object))[6]);
  return bench::per_call(iterations, [&] {
    invoke(object, id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out, nullptr,
           nullptr);
  });
}

template <size_t Texts>
void late_against_early(IDispatch* object, const char* what, double empty_invoke) {
  const size_t slot = slot_with_texts(largest_class, Texts);
  std::array<BSTR, Texts> texts{};
  for (BSTR& t : texts) t = SysAllocString(L"Obrigado pela preferencia!");
  short result = 0;
  const double early = [&]<size_t... I>(std::index_sequence<I...>) {
    using Slot = HRESULT(__stdcall*)(IDispatch*, decltype(I, BSTR{})..., short*);
    const auto early_slot = bench::slot_function<Slot>(object, slot);
    return bench::per_call(iterations, [&] { early_slot(object, texts[I]..., &result); });
  }
  (std::make_index_sequence<Texts>{});

  std::array<VARIANTARG, Texts + 1> arguments{};  // one more, so that none is of size 0
  for (size_t i = 0; i < Texts; ++i) {
    V_VT(&arguments[i]) = VT_BSTR;
    V_BSTR(&arguments[i]) = texts[Texts - 1 - i];  // arguments go last first
  }
  DISPPARAMS params{Texts != 0 ? arguments.data() : nullptr, nullptr, Texts, 0};
  const double late =
      late_call(object, static_cast<DISPID>(zq::dispid_of(largest_class, slot)), params);
  const std::string_view name = largest_class.methods[slot].name;
  std::printf("  %-12s %-24.*s %7.1f ns %7.1f ns %9.1f ns %+10.1f ns\n", what,
              static_cast<int>(name.size()), name.data(), early, late, late - early,
              late - early - empty_invoke);
  for (BSTR t : texts) SysFreeString(t);
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  {
    const bench::Component component;
    if (!component.loaded()) return 1;
    ComPtr<IDispatch> object;
    *object.put() = component.create(largest_class.identity);
    if (!object) return 1;
    ComPtr<ITypeInfo> platform = interface_type_info(object.get());
    if (!platform) {
      std::printf("no type information for %.*s\n",
                  static_cast<int>(largest_class.identity.name.size()),
                  largest_class.identity.name.data());
      return 1;
    }
    names_against_the_platform(object.get(), platform.get());
    EmptyDispatch empty;
    DISPPARAMS no_arguments{nullptr, nullptr, 0, 0};
    const double empty_invoke = late_call(&empty, 1, no_arguments);
    std::printf(
        "Calls once bound, early-bound through the slot and late-bound by DISPID, beside\n"
        "an Invoke that does nothing (%.1f ns):\n",
        empty_invoke);
    std::printf("  %-12s %-24s %10s %10s %12s %13s\n", "arguments", "method", "early", "late",
                "late-early", "beyond Invoke");
    late_against_early<0>(object.get(), "none", empty_invoke);
    late_against_early<1>(object.get(), "one text", empty_invoke);
    late_against_early<3>(object.get(), "three texts", empty_invoke);
  }
  CoUninitialize();
  return 0;
}
