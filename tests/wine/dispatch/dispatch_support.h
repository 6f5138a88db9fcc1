#pragma once
// What the dispatch checks share: the component loaded from its file without registration, an
// object of each class, the platform's type information of a class's interface, and whether the
// component holds its type library, which shows that a request was served from the tables alone.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "classes.h"
#include "core/com/com_ptr.h"
#include "core/platform/win/platform_guid.h"
#include "interface_type_info.h"

namespace zqtest {

using zq::com::ComPtr;

inline std::wstring wide(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

inline std::string hex(unsigned long value) {
  char text[16];
  wsprintfA(text, "0x%08lX", value);
  return text;
}

class Component {
 public:
  explicit Component(const char* path) : module_(LoadLibraryA(path)) {
    if (module_ == nullptr) return;
    wchar_t loaded[MAX_PATH];
    // The path as the component finds itself, so that the platform's cache of type libraries
    // knows the two loads for one.
    if (GetModuleFileNameW(module_, loaded, MAX_PATH) != 0) path_ = loaded;
    get_class_object_ = reinterpret_cast<decltype(DllGetClassObject)*>(
        reinterpret_cast<void (*)()>(GetProcAddress(module_, "DllGetClassObject")));
  }
  ~Component() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  explicit operator bool() const { return get_class_object_ != nullptr && !path_.empty(); }

  ComPtr<IDispatch> create(const zq::ClassTable& c) const {
    ComPtr<IClassFactory> factory;
    ComPtr<IDispatch> object;
    if (SUCCEEDED(get_class_object_(zq::platform_guid(c.identity.clsid), IID_IClassFactory,
                                    factory.put_void())))
      factory->CreateInstance(nullptr, IID_IDispatch, object.put_void());
    return object;
  }

  // Whether anyone but the caller holds the component's type library: a load of our own then
  // shares the platform's cached copy instead of making a new one.
  bool type_library_held() const {
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(path_.c_str(), REGKIND_NONE, &library))) return false;
    return library->Release() > 0;
  }

 private:
  HMODULE module_;
  std::wstring path_;
  decltype(DllGetClassObject)* get_class_object_ = nullptr;
};

// The objects of every class of the component's list, in its order.
inline std::vector<ComPtr<IDispatch>> objects_of_every_class(const Component& component) {
  std::vector<ComPtr<IDispatch>> objects;
  for (const zq::ClassTable* c : zq::component_classes) {
    objects.push_back(component.create(*c));
    ZQ_CHECK_MSG(objects.back(), std::string(c->identity.name) + ": no object");
  }
  return objects;
}

}  // namespace zqtest
