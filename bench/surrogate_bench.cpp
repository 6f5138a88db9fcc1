// Prints what a DUAL call costs a client that asks for the class as script hosts and .NET do, for
// any server: built for 32 bits it gets the object in process; built for 64 bits it reaches the
// 32-bit component through the platform's DLL surrogate, each call a round trip to that process.
// Early-bound through the interface slot, late-bound through Invoke by DISPID.
// Run with the component registered and the stand-in Zarpenframework.dll in the current folder.

#include <windows.h>

#include <cstdio>

#include "DUAL.h"
#include "bench_support.h"

namespace {

using PrintText = HRESULT(__stdcall*)(IDispatch*, BSTR, short, short*);

bool is_proxy(IDispatch* object) {
  IMultiQI* multi = nullptr;
  if (FAILED(object->QueryInterface(IID_IMultiQI, reinterpret_cast<void**>(&multi)))) return false;
  multi->Release();
  return true;
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  const GUID clsid = zq::platform_guid(zq::DUAL_identity.clsid);
  const GUID iid = zq::platform_guid(zq::DUAL_identity.iid);
  IDispatch* dual = nullptr;
  const double create_start = bench::now_ns();
  const HRESULT created =
      CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, iid, reinterpret_cast<void**>(&dual));
  const double create = bench::now_ns() - create_start;
  if (FAILED(created)) {
    std::printf("creating DUAL failed: %08lX\n", static_cast<unsigned long>(created));
    CoUninitialize();
    return 1;
  }
  const bool proxied = is_proxy(dual);
  const auto print_text =
      bench::slot_function<PrintText>(dual, bench::slot_of(zq::DUAL_class, "iImprimirTexto"));
  BSTR text = SysAllocString(L"Obrigado pela preferencia!");
  short result = 0;
  print_text(dual, text, 27, &result);  // binds the entry

  bench::Name name("iImprimirTexto");
  const DISPID dispid = name.look_up(dual);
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

  // A round trip to another process costs some thousand in-process calls.
  const int iterations = proxied ? 1000 : 200000;
  const double early = bench::per_call(iterations, [&] { print_text(dual, text, 27, &result); });
  const double late = bench::per_call(iterations, [&] {
    dual->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out, nullptr,
                 nullptr);
  });

  std::printf("DUAL.iImprimirTexto(text of 26 characters, 27), %d-bit client, %s, best of %d:\n",
              static_cast<int>(sizeof(void*) * 8),
              proxied ? "through the DLL surrogate" : "in process", bench::rounds);
  std::printf("  early-bound (interface slot)   %10.2f us\n", early / 1e3);
  std::printf("  late-bound (Invoke by DISPID)  %10.2f us\n", late / 1e3);
  std::printf("  creating the first object      %10.0f us%s\n", create / 1e3,
              proxied ? " (starts the surrogate)" : " (loads the component)");

  VariantClear(&out);
  SysFreeString(text);
  dual->Release();
  CoUninitialize();
  return 0;
}
