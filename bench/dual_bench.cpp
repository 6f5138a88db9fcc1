// Prints what a DUAL call costs once bound: the call without arguments early-bound against its
// unavoidable work (the direct native call and the reference on the object that the frame must
// hold), and a call with a text early- and late-bound against its own (the native call and the
// text's narrow copy); then the first call of an entry (binding) and creating an object.
// The stand-in answers nothing here: a call of it costs one read.
// Run from a folder holding ZarpenQuintor.ocx and the stand-in Zarpenframework.dll.

#include <windows.h>

#include <cstdio>

#include "DUAL.h"
#include "bench_support.h"

namespace {

constexpr int iterations = 1000000;

using NoArgs = HRESULT(__stdcall*)(IDispatch*, short*);
using NativeNoArgs = int(__stdcall*)();
using PrintText = HRESULT(__stdcall*)(IDispatch*, BSTR, short, short*);
using NativePrintText = int(__stdcall*)(char*, short);

void call_without_arguments(IDispatch* dual) {
  const size_t slot = bench::slot_of(zq::DUAL_class, "iAcionarGaveta");
  const auto open_drawer = bench::slot_function<NoArgs>(dual, slot);
  short result = 0;
  open_drawer(dual, &result);  // binds the entry
  const auto native = bench::native_entry<NativeNoArgs>(zq::DUAL_class, slot);
  static bench::Reference reference;

  const double direct = bench::per_call(iterations, [&] { native(); });
  const double unavoidable = bench::per_call(iterations, [&] {
    reference.hold_and_give_back();
    native();
  });
  const double early = bench::per_call(iterations, [&] { open_drawer(dual, &result); });
  const double held = unavoidable - direct;
  std::printf("DUAL.iAcionarGaveta (no arguments), bound, best of %d rounds:\n", bench::rounds);
  bench::print_row("direct native call", direct, unavoidable);
  bench::print_row("unavoidable work: direct call holding a reference", unavoidable, unavoidable);
  bench::print_row("early-bound (interface slot)", early, unavoidable);
  std::printf("  early-bound against the aim, 1.5 x direct + the reference (%.1f ns): %.2fx\n",
              1.5 * direct + held, early / (1.5 * direct + held));
}

void call_with_a_text(IDispatch* dual, const bench::NarrowPage& page) {
  const size_t slot = bench::slot_of(zq::DUAL_class, "iImprimirTexto");
  const auto print_text = bench::slot_function<PrintText>(dual, slot);
  BSTR text = SysAllocString(L"Obrigado pela preferencia!");
  short result = 0;
  print_text(dual, text, 27, &result);  // binds the entry
  const auto native = bench::native_entry<NativePrintText>(zq::DUAL_class, slot);

  const double unavoidable = bench::per_call(iterations, [&] {
    BSTR copy = page.narrow_copy(text);
    native(bench::bytes_of(copy), 27);
    SysFreeString(copy);
  });
  const double early = bench::per_call(iterations, [&] { print_text(dual, text, 27, &result); });
  VARIANTARG args[2];
  V_VT(&args[1]) = VT_BSTR;  // arguments go right to left
  V_BSTR(&args[1]) = text;
  V_VT(&args[0]) = VT_I2;
  V_I2(&args[0]) = 27;
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT out;
  VariantInit(&out);
  const DISPID id = static_cast<DISPID>(zq::dispid_of(zq::DUAL_class, slot));
  const double late = bench::per_call(iterations / 10, [&] {
    dual->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out, nullptr,
                 nullptr);
  });
  bench::Name name("iImprimirTexto");
  const double late_by_name = bench::per_call(iterations / 10, [&] {
    dual->Invoke(name.look_up(dual), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out,
                 nullptr, nullptr);
  });
  std::printf("DUAL.iImprimirTexto(text of 26 characters, 27), bound, best of %d rounds:\n",
              bench::rounds);
  bench::print_row("unavoidable work: the narrow copy and the native call", unavoidable,
                   unavoidable);
  bench::print_row("early-bound (interface slot)", early, unavoidable);
  bench::print_row("late-bound (Invoke by DISPID)", late, unavoidable);
  bench::print_row("late-bound (name looked up, then Invoke)", late_by_name, unavoidable);
  SysFreeString(text);
}

// Each entry's first call looks it up; the very first loads the library too.
void first_calls(IDispatch* dual) {
  const size_t print_slot = bench::slot_of(zq::DUAL_class, "iImprimirTexto");
  BSTR text = SysAllocString(L"Obrigado pela preferencia!");
  short result = 0;
  const double first_start = bench::now_ns();
  bench::slot_function<PrintText>(dual, print_slot)(dual, text, 27, &result);
  const double first_with_load = bench::now_ns() - first_start;
  SysFreeString(text);
  double lookups = 0;
  int lookup_count = 0;
  for (size_t slot = 0; slot < zq::DUAL_class.methods.size(); ++slot) {
    if (zq::DUAL_class.methods[slot].args.size() != 0) continue;
    const auto method = bench::slot_function<NoArgs>(dual, slot);
    const double start = bench::now_ns();
    method(dual, &result);
    lookups += bench::now_ns() - start;
    ++lookup_count;
  }
  std::printf("First calls:\n");
  std::printf("  first call of the process (loads the library)  %9.0f ns\n", first_with_load);
  std::printf("  first call of another entry (lookup), mean     %9.0f ns over %d entries\n",
              lookups / lookup_count, lookup_count);
}

}  // namespace

int main() {
  static const bench::NarrowPage page;
  if (FAILED(CoInitialize(nullptr))) return 1;
  const bench::Component component;
  if (!component.loaded()) return 1;
  IClassFactory* factory = component.factory(zq::DUAL_identity);
  IDispatch* dual = component.create(zq::DUAL_identity);
  if (factory == nullptr || dual == nullptr) return 1;
  first_calls(dual);
  call_without_arguments(dual);
  call_with_a_text(dual, page);
  const GUID iid = zq::platform_guid(zq::DUAL_identity.iid);
  const double create = bench::per_call(200000, [&] {
    IDispatch* d = nullptr;
    factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&d));
    d->Release();
  });
  std::printf("Objects:\n");
  std::printf("  create and release one DUAL object             %9.1f ns\n", create);
  factory->Release();
  dual->Release();
  CoUninitialize();
  return 0;
}
