// An early-bound client: creates DUAL through the platform's activation and calls each method
// through its interface slot, as a C++ or VB6 client compiled against the type library would.
// Prints one line per call in the same form as the script clients.

#include <windows.h>

#include <cstdio>

#include "core/identity.h"
#include "core/platform/win/platform_guid.h"
#include "slot_call.h"

namespace {

using zqtest::call_slot;

// Owns a BSTR for the length of one call.
struct Text {
  explicit Text(const wchar_t* s) : value(SysAllocString(s)) {}
  ~Text() { SysFreeString(value); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR value;
};

void report(const char* method, HRESULT status, short result) {
  if (FAILED(status))
    std::printf("%s ERR %08lX %d\n", method, static_cast<unsigned long>(status), result);
  else
    std::printf("%s Integer %d\n", method, result);
}

template <class... Args>
void call(IDispatch* object, int slot, const char* method, Args... args) {
  short result = 12345;
  HRESULT status = call_slot(object, slot, &result, args...);
  report(method, status, result);
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 2;
  IDispatch* dual = nullptr;
  GUID clsid = zq::platform_guid(zq::DUAL_identity.clsid);
  GUID iid = zq::platform_guid(zq::DUAL_identity.iid);
  HRESULT created =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&dual));
  if (FAILED(created)) {
    std::printf("create ERR %08lX\n", static_cast<unsigned long>(created));
    CoUninitialize();
    return 1;
  }
  {
    Text bmp(L"C:\\logo.bmp"), file(L"C:\\cupom.txt"), text(L"Ol\u00e1, mundo");
    Text authenticated(L"AUTENTICADO"), where(L"topo"), timeout(L"30");
    Text speed(L"9600"), thermal(L"1"), tab(L"8"), port(L"COM1"), drawer(L"0"), lines(L"5"),
        enter(L"1"), wait(L"0"), code_page(L"850"), started(L"1"), zero(L"");
    call(dual, 0, "iEnviarBMP", bmp.value);
    call(dual, 1, "iAcionarGaveta");
    call(dual, 2, "iImprimirArquivo", file.value);
    call(dual, 3, "rStatusGaveta", static_cast<short>(-2));
    call(dual, 4, "rStatusDocumento");
    call(dual, 5, "rStatusImpressora");
    call(dual, 6, "iImprimirTexto", text.value, static_cast<short>(0));
    call(dual, 7, "iAutenticarDocumento", authenticated.value, where.value, timeout.value);
    call(dual, 8, "rStatusGuilhotina");
    call(dual, 9, "iReinicializar");
    call(dual, 10, "iLimparBuffer");
    call(dual, 11, "iConfigurarGuilhotina", static_cast<short>(1), static_cast<short>(5));
    call(dual, 12, "regVelocidade", speed.value);
    call(dual, 13, "regTermica", thermal.value);
    call(dual, 14, "regTabulacao", tab.value);
    call(dual, 15, "regPortaComunicacao", port.value);
    call(dual, 16, "regModoGaveta", drawer.value);
    call(dual, 17, "regLinhasGuilhotina", lines.value);
    call(dual, 18, "regEnterFinal", enter.value);
    call(dual, 19, "regAguardarProcesso", wait.value);
    call(dual, 20, "regCodePageAutomatico", code_page.value);
    call(dual, 21, "regInicializou", started.value);
    call(dual, 22, "regZeroCortado", zero.value);

    // What only an early-bound caller can pass: a null BSTR, and a null result pointer.
    call(dual, 12, "regVelocidade", static_cast<BSTR>(nullptr));
    HRESULT no_result = call_slot(dual, 13, static_cast<short*>(nullptr), thermal.value);
    std::printf("null-result %08lX\n", static_cast<unsigned long>(no_result));
  }
  dual->Release();
  CoUninitialize();
  std::printf("END\n");
  return 0;
}
