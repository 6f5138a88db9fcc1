// Prints what ECF calls cost once bound, each against the direct call of its native entry in one
// run: iCFVender with eight texts early-bound and late-bound, and the direct call that makes the
// component's eight narrow copies itself; two readers of an output text (512 and 1546 bytes);
// and looking a name up among ECF's 189 against DUAL's 23.
// Run from a folder holding ZarpenQuintor.ocx and the stand-in Zarpenframework.dll.

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DUAL.h"
#include "ECF.h"
#include "bench_support.h"
#include "core/texts.h"

namespace {

constexpr int iterations = 200000;
constexpr int late_iterations = iterations / 4;

size_t ecf_slot(std::string_view name) {
  return bench::slot_of(zq::ECF_methods, name);
}

std::string entry_of(size_t slot) {
  const zq::Method& m = zq::ECF_methods[slot];
  return std::string(m.name) + std::string(zq::entry_suffix_of(zq::ECF_class, m));
}

void print_row(const char* what, double ns, double base_ns) {
  std::printf("  %-46s %9.1f ns  %6.1fx\n", what, ns, ns / base_ns);
}

// The arguments of one late-bound call, given in the caller's order.
class Arguments {
 public:
  Arguments(std::initializer_list<VARIANT> in_order) : values_(in_order.size()) {
    // Invoke takes the arguments last first.
    std::copy(in_order.begin(), in_order.end(), values_.rbegin());
    params_ = {values_.data(), nullptr, static_cast<UINT>(values_.size()), 0};
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  void invoke(IDispatch* object, DISPID id) {
    VARIANT result;  // the 16-bit result: nothing to free
    VariantInit(&result);
    object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params_, &result, nullptr,
                   nullptr);
  }

 private:
  std::vector<VARIANT> values_;
  DISPPARAMS params_{};
};

VARIANT text_value(BSTR text) {
  VARIANT v;
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = text;  // borrowed
  return v;
}

// As a script passes its variable: by reference, for the method to store its output in.
VARIANT by_reference(VARIANT* variable) {
  VARIANT v;
  V_VT(&v) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&v) = variable;
  return v;
}

void vender(IDispatch* ecf) {
  static const wchar_t* const values[8] = {
      L"01", L"1,000", L"12,50", L"$", L"0,00", L"7891234567895", L"UN", L"Caf\u00e9 expresso"};
  std::array<zq::UniqueText, 8> texts;
  std::array<zq::UniqueText, 8> narrow;
  for (size_t i = 0; i < texts.size(); ++i) {
    texts[i].reset(SysAllocString(values[i]));
    zq::make_narrow_copy(texts[i].get(), narrow[i]);
  }
  const auto t = [&](size_t i) { return texts[i].get(); };
  const size_t slot = ecf_slot("iCFVender");
  using Slot =
      HRESULT(__stdcall*)(IDispatch*, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, short*);
  const auto early = bench::slot_function<Slot>(ecf, slot);
  short result = 0;
  const auto call_early = [&] {
    early(ecf, t(0), t(1), t(2), t(3), t(4), t(5), t(6), t(7), &result);
  };
  call_early();  // loads the library and binds the entry
  using Native = int(__stdcall*)(char*, char*, char*, char*, char*, char*, char*, char*);
  const auto native = bench::native_entry<Native>(entry_of(slot).c_str());

  const double direct = bench::per_call(iterations, [&] {
    native(narrow[0].bytes(), narrow[1].bytes(), narrow[2].bytes(), narrow[3].bytes(),
           narrow[4].bytes(), narrow[5].bytes(), narrow[6].bytes(), narrow[7].bytes());
  });
  const double copying = bench::per_call(iterations, [&] {
    std::array<zq::UniqueText, 8> copies;
    for (size_t i = 0; i < texts.size(); ++i) zq::make_narrow_copy(t(i), copies[i]);
    native(copies[0].bytes(), copies[1].bytes(), copies[2].bytes(), copies[3].bytes(),
           copies[4].bytes(), copies[5].bytes(), copies[6].bytes(), copies[7].bytes());
  });
  const double early_ns = bench::per_call(iterations, call_early);
  bench::Name name("iCFVender");
  const DISPID id = name.look_up(ecf);
  Arguments arguments{text_value(t(0)), text_value(t(1)), text_value(t(2)), text_value(t(3)),
                      text_value(t(4)), text_value(t(5)), text_value(t(6)), text_value(t(7))};
  const double late = bench::per_call(late_iterations, [&] { arguments.invoke(ecf, id); });

  std::printf("ECF.iCFVender(eight texts), bound, best of %d rounds:\n", bench::rounds);
  print_row("direct native call, texts narrowed once", direct, direct);
  print_row("direct native call and eight narrow copies", copying, direct);
  print_row("early-bound (interface slot)", early_ns, direct);
  print_row("late-bound (name looked up once, then Invoke)", late, direct);
}

template <class>
using Narrow = char*;

// A reader of one output text of N bytes after the texts in: early-bound into a VARIANT of the
// caller's, late-bound into a script's variable, against its native entry given the texts narrowed
// and a buffer of N spaces, all made once.
template <uint16_t N, class... In>
void reader(IDispatch* ecf, std::string_view method, In... in) {
  using Early = HRESULT(__stdcall*)(IDispatch*, In..., VARIANT*, short*);
  const size_t slot = ecf_slot(method);
  const auto early = bench::slot_function<Early>(ecf, slot);
  std::array<zq::UniqueText, sizeof...(In)> narrow_in;
  size_t next = 0;
  (zq::make_narrow_copy(in, narrow_in[next++]), ...);
  const std::string spaces(N, ' ');
  const zq::UniqueText buffer(SysAllocStringByteLen(spaces.c_str(), N));
  VARIANT output;
  VariantInit(&output);
  short result = 0;
  const auto call_early = [&] { early(ecf, in..., &output, &result); };
  call_early();  // loads the library and binds the entry
  using Native = int(__stdcall*)(Narrow<In>..., char*);
  const auto native = bench::native_entry<Native>(entry_of(slot).c_str());

  const double direct = bench::per_call(iterations, [&] {
    [&]<size_t... I>(std::index_sequence<I...>) {
      native(narrow_in[I].bytes()..., buffer.bytes());
    }
    (std::index_sequence_for<In...>{});
  });
  const double early_ns = bench::per_call(iterations, call_early);
  bench::Name name(method);
  const DISPID id = name.look_up(ecf);
  VARIANT variable;
  VariantInit(&variable);
  Arguments arguments{text_value(in)..., by_reference(&variable)};
  const double late = bench::per_call(late_iterations, [&] { arguments.invoke(ecf, id); });

  std::printf("ECF.%.*s, out-text %u, bound, best of %d rounds:\n", static_cast<int>(method.size()),
              method.data(), unsigned{N}, bench::rounds);
  print_row("direct native call, buffer made once", direct, direct);
  print_row("early-bound (interface slot)", early_ns, direct);
  print_row("late-bound (name looked up once, then Invoke)", late, direct);
  VariantClear(&output);
  VariantClear(&variable);
}

void readers(IDispatch* ecf) {
  reader<512>(ecf, "rStatusImpressora");
  const zq::UniqueText index(SysAllocString(L"12"));
  reader<1546>(ecf, "rRetornarInformacao", index.get());
}

// The first and the last name of each interface: a look-up whose cost grows with the number of
// names shows in the last ones.
void names(IDispatch* ecf, IDispatch* dual) {
  struct Lookup {
    const char* what;
    IDispatch* object;
    std::string_view name;
  } lookups[] = {
      {"DUAL, the first of its 23 names", dual, zq::DUAL_class.methods.front().name},
      {"DUAL, the last of its 23 names", dual, zq::DUAL_class.methods.back().name},
      {"ECF, the first of its 189 names", ecf, zq::ECF_class.methods.front().name},
      {"ECF, the last of its 189 names", ecf, zq::ECF_class.methods.back().name},
  };
  std::printf("GetIDsOfNames of one name, best of %d rounds (ratios to the first line):\n",
              bench::rounds);
  double first = 0;
  for (const Lookup& l : lookups) {
    bench::Name name(l.name);
    const double ns = bench::per_call(late_iterations, [&] { name.look_up(l.object); });
    if (first == 0) first = ns;
    print_row(l.what, ns, first);
  }
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  const bench::Component component;
  if (!component.loaded()) return 1;
  IDispatch* ecf = component.create(zq::ECF_identity);
  IDispatch* dual = component.create(zq::DUAL_identity);
  if (ecf == nullptr || dual == nullptr) return 1;
  vender(ecf);
  readers(ecf);
  names(ecf, dual);
  dual->Release();
  ecf->Release();
  CoUninitialize();
  return 0;
}
