// Prints what a DUAL call costs: early-bound through the interface slot and late-bound through
// IDispatch, against a direct call of the native entry with the same narrow arguments; plus the
// first call of an entry (binding) and creating and releasing an object.
// Run from a folder holding ZarpenQuintor.ocx and the stand-in Zarpenframework.dll.

#include <windows.h>

#include <cstdio>

#include "DUAL.h"
#include "core/platform/win/platform_guid.h"

namespace {

double now_ns() {
  static const double ns_per_tick = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1e9 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * ns_per_tick;
}

// Best of several rounds, in nanoseconds per iteration.
template <class F>
double per_call(int iterations, F&& body) {
  double best = 1e300;
  for (int round = 0; round < 7; ++round) {
    double start = now_ns();
    for (int i = 0; i < iterations; ++i) body();
    double each = (now_ns() - start) / iterations;
    if (each < best) best = each;
  }
  return best;
}

using PrintText = HRESULT(__stdcall*)(IDispatch*, BSTR, short, short*);
using NativePrintText = int(__stdcall*)(char*, short);
constexpr int print_text_slot = 6;

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  HMODULE component = LoadLibraryA(".\\ZarpenQuintor.ocx");
  auto get_class_object = reinterpret_cast<HRESULT(__stdcall*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(component, "DllGetClassObject")));
  if (get_class_object == nullptr) {
    std::printf("ZarpenQuintor.ocx not found beside the benchmark\n");
    return 1;
  }
  GUID clsid = zq::platform_guid(zq::DUAL_identity.clsid);
  GUID iid = zq::platform_guid(zq::DUAL_identity.iid);
  IClassFactory* factory = nullptr;
  if (FAILED(get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    return 1;

  const int create_iterations = 200000;
  double create = per_call(create_iterations, [&] {
    IDispatch* d = nullptr;
    factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&d));
    d->Release();
  });

  IDispatch* dual = nullptr;
  factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&dual));
  void** vtable = *reinterpret_cast<void***>(dual);
  auto print_text = reinterpret_cast<PrintText>(vtable[7 + print_text_slot]);
  BSTR text = SysAllocString(L"Obrigado pela preferencia!");
  short result = 0;

  // First calls: the very first loads the library; each later first call only looks its entry up.
  double first_start = now_ns();
  print_text(dual, text, 27, &result);
  double first_with_load = now_ns() - first_start;
  using NoArgs = HRESULT(__stdcall*)(IDispatch*, short*);
  double lookups = 0;
  int lookup_count = 0;
  for (size_t slot = 0; slot < std::size(zq::DUAL_methods); ++slot) {
    if (zq::DUAL_methods[slot].args.size() != 0) continue;
    auto method = reinterpret_cast<NoArgs>(vtable[7 + slot]);
    double start = now_ns();
    method(dual, &result);
    lookups += now_ns() - start;
    ++lookup_count;
  }
  double bound_no_args =
      per_call(1000000, [&] { reinterpret_cast<NoArgs>(vtable[7 + 1])(dual, &result); });

  HMODULE native = GetModuleHandleA("Zarpenframework.dll");
  auto direct = reinterpret_cast<NativePrintText>(
      reinterpret_cast<void*>(GetProcAddress(native, "iImprimirTexto_DUAL_ZarpenFramework")));
  // The direct call gets the same narrow argument the component makes: a byte string.
  BSTR narrow = SysAllocStringByteLen("Obrigado pela preferencia!", 26);
  const int iterations = 1000000;
  double direct_ns = per_call(iterations, [&] { direct(reinterpret_cast<char*>(narrow), 27); });
  double early = per_call(iterations, [&] { print_text(dual, text, 27, &result); });

  DISPID dispid = 0;
  OLECHAR name[] = L"iImprimirTexto";
  LPOLESTR names[] = {name};
  dual->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  VARIANTARG args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  V_VT(&args[1]) = VT_BSTR;  // arguments go right to left
  V_BSTR(&args[1]) = text;
  V_VT(&args[0]) = VT_I2;
  V_I2(&args[0]) = 27;
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT out;
  VariantInit(&out);
  double late = per_call(iterations / 10, [&] {
    dual->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out, nullptr,
                 nullptr);
  });
  double late_by_name = per_call(iterations / 10, [&] {
    DISPID id = 0;
    dual->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    dual->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out, nullptr,
                 nullptr);
  });

  std::printf("DUAL.iImprimirTexto(text of 26 characters, 27), bound, best of 7 rounds:\n");
  std::printf("  direct native call             %9.1f ns   1.0x\n", direct_ns);
  std::printf("  early-bound (interface slot)   %9.1f ns  %5.1fx\n", early, early / direct_ns);
  std::printf("  late-bound (Invoke by DISPID)  %9.1f ns  %5.1fx\n", late, late / direct_ns);
  std::printf("  late-bound (names, then Invoke)%9.1f ns  %5.1fx\n", late_by_name,
              late_by_name / direct_ns);
  std::printf("First calls:\n");
  std::printf("  first call of the process (loads the library)  %9.0f ns\n", first_with_load);
  std::printf("  first call of another entry (lookup), mean     %9.0f ns over %d entries\n",
              lookups / lookup_count, lookup_count);
  std::printf("  the same call once bound                       %9.1f ns\n", bound_no_args);
  std::printf("Objects:\n");
  std::printf("  create and release one DUAL object             %9.1f ns\n", create);

  SysFreeString(narrow);
  SysFreeString(text);
  dual->Release();
  factory->Release();
  CoUninitialize();
  return 0;
}
