// Asks an object's IDispatch for members that its class may lack, as a late-bound caller would.
//   dispatch_probe <program identifier> <member>...
// A member is a name, or 0x and a dispatch identifier in hexadecimal. For a name it prints
// "name <name> <status> <DISPID>" from GetIDsOfNames; for an identifier "dispid <DISPID> <status>"
// from Invoke of the method with no arguments. END comes last.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/com/com_ptr.h"

namespace {

using zq::com::ComPtr;

std::wstring widen(std::string_view text) {
  return {text.begin(), text.end()};
}

void ask_name(IDispatch* object, std::string_view name) {
  std::wstring wide = widen(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  std::printf("name %.*s %08lX %08lX\n", static_cast<int>(name.size()), name.data(),
              static_cast<unsigned long>(hr), static_cast<unsigned long>(id));
}

void invoke_id(IDispatch* object, DISPID id) {
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT argument_error = 0;
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                                    &result, &exception, &argument_error);
  VariantClear(&result);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  std::printf("dispid %08lX %08lX\n", static_cast<unsigned long>(id),
              static_cast<unsigned long>(hr));
}

int probe(int argc, char** argv) {
  CLSID clsid{};
  const std::wstring program_id = widen(argv[1]);
  ComPtr<IDispatch> object;
  HRESULT hr = CLSIDFromProgID(program_id.c_str(), &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void());
  if (FAILED(hr)) {
    std::printf("create ERR %08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string_view member = argv[i];
    if (member.starts_with("0x"))
      invoke_id(object.get(), static_cast<DISPID>(std::strtoul(argv[i] + 2, nullptr, 16)));
    else
      ask_name(object.get(), member);
  }
  std::printf("END\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: dispatch_probe <program identifier> <member>...\n");
    return 2;
  }
  if (FAILED(CoInitialize(nullptr))) return 1;
  const int code = probe(argc, argv);
  CoUninitialize();
  return code;
}
