#pragma once
// What the benchmarks share: a clock, best-of-rounds timing, and the component loaded from the
// folder the benchmark runs in, beside the stand-in Zarpenframework.dll.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/method_table.h"
#include "core/platform/win/platform_guid.h"

namespace bench {

inline double now_ns() {
  LARGE_INTEGER frequency, ticks;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&ticks);
  return static_cast<double>(ticks.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

inline constexpr int rounds = 7;

// Best of several rounds, in nanoseconds per iteration.
template <class F>
double per_call(int iterations, F&& body) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const double start = now_ns();
    for (int i = 0; i < iterations; ++i) body();
    const double each = (now_ns() - start) / iterations;
    if (each < best) best = each;
  }
  return best;
}

inline constexpr int standard_slots = 7;

// The function in a method's slot of an object's default interface.
template <class Function>
Function slot_function(IDispatch* object, size_t slot) {
  void** vtable = *reinterpret_cast<void***>(object);
  return reinterpret_cast<Function>(vtable[standard_slots + slot]);
}

// An entry of the stand-in library, loaded by the component's first call of any method.
template <class Entry>
Entry native_entry(const char* name) {
  return reinterpret_cast<Entry>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("Zarpenframework.dll"), name)));
}

// The component, loaded by path as an application that links it directly would.
class Component {
 public:
  Component() : module_(LoadLibraryA(".\\ZarpenQuintor.ocx")) {
    using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
    if (module_ != nullptr)
      get_class_object_ = reinterpret_cast<GetClassObject>(
          reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    if (get_class_object_ == nullptr)
      std::fputs("ZarpenQuintor.ocx not found beside the benchmark\n", stderr);
  }
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  bool loaded() const { return get_class_object_ != nullptr; }

  // A new object of the class, with one reference for the caller; null on failure.
  IDispatch* create(const zq::ClassIdentity& identity) const {
    const GUID clsid = zq::platform_guid(identity.clsid);
    const GUID iid = zq::platform_guid(identity.iid);
    IClassFactory* factory = nullptr;
    if (FAILED(get_class_object_(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
      return nullptr;
    IDispatch* object = nullptr;
    factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
    factory->Release();
    return object;
  }

 private:
  HMODULE module_;
  HRESULT(__stdcall* get_class_object_)(REFCLSID, REFIID, void**) = nullptr;
};

// A method name as GetIDsOfNames takes it, made once, so that timing a look-up times only that.
class Name {
 public:
  explicit Name(std::string_view ascii) : text_(ascii.begin(), ascii.end()), names_{text_.data()} {}
  Name(const Name&) = delete;
  Name& operator=(const Name&) = delete;

  DISPID look_up(IDispatch* object) {
    DISPID id = DISPID_UNKNOWN;
    object->GetIDsOfNames(IID_NULL, names_, 1, LOCALE_USER_DEFAULT, &id);
    return id;
  }

 private:
  std::wstring text_;
  LPOLESTR names_[1];
};

// Finds a method's slot in its class's table by name; the tables are the benchmarks' only
// description of the methods.
template <size_t N>
size_t slot_of(const zq::Method (&methods)[N], std::string_view name) {
  for (size_t slot = 0; slot < N; ++slot)
    if (methods[slot].name == name) return slot;
  std::fprintf(stderr, "no method %.*s\n", static_cast<int>(name.size()), name.data());
  std::exit(1);
}

}  // namespace bench
