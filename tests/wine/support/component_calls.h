#pragma once
// What the programs that load the component themselves share: the component loaded from the
// current folder with its exports, an answer script that gives every native entry a result of its
// own, and a call of any method of the tables, early-bound through its slot or late-bound by name
// (with its arguments in order or named), with arguments made from its kinds.

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "classes.h"
#include "core/com/com_ptr.h"
#include "core/platform/win/platform_guid.h"
#include "slot_call.h"

namespace zqtest {

using zq::com::ComPtr;

// One method of the component's classes and the result that the answer script gives its entry.
struct MethodCase {
  const zq::ClassTable* table;
  size_t class_position;  // in the component's class list
  size_t slot;
  std::wstring name;
  std::string entry;
  int16_t answer;

  const zq::Method& method() const { return table->methods[slot]; }
};

// Every method of every class, class by class in slot order. Each native entry has an answer of its
// own, which a method of the aggregate class shares with its twin, as it shares the entry.
inline std::vector<MethodCase> all_method_cases() {
  std::vector<MethodCase> cases;
  std::map<std::string, int16_t> answers;
  for (size_t position = 0; position < std::size(zq::component_classes); ++position) {
    const zq::ClassTable* table = zq::component_classes[position];
    for (size_t slot = 0; slot < table->methods.size(); ++slot) {
      const zq::Method& m = table->methods[slot];
      const zq::RowReference owner = zq::entry_row(*table, slot);
      const zq::Method& row = owner.table->methods[owner.slot];
      std::string entry = std::string(row.name) + std::string(entry_suffix_of(*owner.table, row));
      const int16_t answer =
          answers.try_emplace(entry, static_cast<int16_t>(1000 + answers.size())).first->second;
      cases.push_back({table, position, slot, std::wstring(m.name.begin(), m.name.end()),
                       std::move(entry), answer});
    }
  }
  return cases;
}

// A file of rules for the stand-in device library, which reads it at its first call; records are
// switched off, so that a long run writes nothing. The file goes when the script does.
class AnswerScript {
 public:
  explicit AnswerScript(std::span<const MethodCase> cases) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "zqa", 0, path_);
    std::string rules;
    std::set<std::string> written;
    for (const MethodCase& c : cases)
      if (written.insert(c.entry).second) rules += c.entry + " " + std::to_string(c.answer) + "\n";
    if (FILE* file = std::fopen(path_, "wb")) {
      written_ = std::fwrite(rules.data(), 1, rules.size(), file) == rules.size();
      written_ = std::fclose(file) == 0 && written_;
    }
    SetEnvironmentVariableA("ZQ_STANDIN_SCRIPT", path_);
    SetEnvironmentVariableA("ZQ_STANDIN_LOG", nullptr);
  }
  ~AnswerScript() { DeleteFileA(path_); }
  AnswerScript(const AnswerScript&) = delete;
  AnswerScript& operator=(const AnswerScript&) = delete;

  bool written() const { return written_; }

 private:
  char path_[MAX_PATH] = {};
  bool written_ = false;
};

// The component as the platform's activation would load it, but by hand, so that the program
// decides when DllCanUnloadNow is asked and when the module goes.
class Component {
 public:
  explicit Component(const wchar_t* path = L".\\ZarpenQuintor.ocx")
      : module_(LoadLibraryW(path)),
        can_unload_now_(entry<decltype(DllCanUnloadNow)>("DllCanUnloadNow")),
        get_class_object_(entry<decltype(DllGetClassObject)>("DllGetClassObject")) {}
  ~Component() { unload(); }
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  bool loaded() const { return can_unload_now_ != nullptr && get_class_object_ != nullptr; }
  HRESULT can_unload_now() const { return can_unload_now_(); }

  ComPtr<IClassFactory> class_factory(const zq::ClassTable& table) const {
    ComPtr<IClassFactory> factory;
    get_class_object_(zq::platform_guid(table.identity.clsid), IID_IClassFactory,
                      factory.put_void());
    return factory;
  }

  void unload() {
    if (module_ != nullptr) FreeLibrary(std::exchange(module_, nullptr));
    can_unload_now_ = nullptr;
    get_class_object_ = nullptr;
  }

 private:
  template <class F>
  F* entry(const char* name) const {
    // Through void(*)(), the type that says "any function", to the entry's own signature.
    return module_
               ? reinterpret_cast<F*>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)))
               : nullptr;
  }

  HMODULE module_;
  decltype(DllCanUnloadNow)* can_unload_now_;
  decltype(DllGetClassObject)* get_class_object_;
};

// One call's arguments, made from the method's kinds; owns every string that goes in or comes
// back, and frees them when the call is done.
class Arguments {
 public:
  explicit Arguments(const zq::Method& method) : method_(method) {
    VariantInit(&result_.variant);
    const size_t n = method.args.size();
    for (size_t i = 0; i < n; ++i) {
      Value& v = values_[i];
      VARIANT& late = late_[n - 1 - i];  // IDispatch takes the last argument first
      VariantInit(&v.output);
      VariantInit(&late);
      switch (method.args[i].kind) {
        case zq::Kind::in_text:
          v.text = SysAllocString(L"Obrigado pela preferencia!");
          words_[i] = word(v.text);
          V_VT(&late) = VT_BSTR;
          V_BSTR(&late) = v.text;
          break;
        case zq::Kind::in_int16:
          words_[i] = static_cast<uint16_t>(v.number);
          V_VT(&late) = VT_I2;
          V_I2(&late) = v.number;
          break;
        case zq::Kind::in_flag:
          words_[i] = static_cast<uint16_t>(VARIANT_TRUE);
          V_VT(&late) = VT_BOOL;
          V_BOOL(&late) = VARIANT_TRUE;
          break;
        case zq::Kind::ref_int16_value:
        case zq::Kind::ref_int16_address:
          words_[i] = word(&v.number);
          V_VT(&late) = VT_BYREF | VT_I2;
          V_I2REF(&late) = &v.number;
          break;
        case zq::Kind::out_text:
        case zq::Kind::out_text_raw:
          words_[i] = word(&v.output);
          V_VT(&late) = VT_BYREF | VT_VARIANT;
          V_VARIANTREF(&late) = &v.output;
          break;
        case zq::Kind::ref_text:
        case zq::Kind::ref_text_address:
          v.text = SysAllocString(L"COM1");
          words_[i] = word(&v.text);
          V_VT(&late) = VT_BYREF | VT_BSTR;
          V_BSTRREF(&late) = &v.text;
          break;
      }
    }
    words_[n] =
        method.result == zq::ResultForm::int16 ? word(&result_.number) : word(&result_.variant);
    params_ = {late_.data(), nullptr, static_cast<UINT>(n), 0};
  }
  ~Arguments() {
    for (Value& v : std::span(values_).first(method_.args.size())) {
      SysFreeString(v.text);
      VariantClear(&v.output);
    }
    VariantClear(&result_.variant);
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // As the interface slot takes them: one 32-bit word per argument, then the result's address.
  std::span<const uint32_t> words() const {
    return std::span(words_).first(method_.args.size() + 1);
  }
  DISPPARAMS* dispatch_params() { return &params_; }

  // What the slot stored through the result's address, as a 16-bit result.
  bool early_result(int16_t& value) const {
    if (method_.result == zq::ResultForm::int16) {
      value = result_.number;
      return true;
    }
    if (V_VT(&result_.variant) != VT_I2) return false;
    value = V_I2(&result_.variant);
    return true;
  }

 private:
  template <class T>
  static uint32_t word(T* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
  }

  struct Value {
    BSTR text = nullptr;
    short number = 7;
    VARIANT output;
  };
  struct Result {
    short number = 12345;
    VARIANT variant;
  };

  const zq::Method& method_;
  std::array<Value, zq::max_args> values_{};
  std::array<VARIANT, zq::max_args> late_{};
  std::array<uint32_t, zq::max_args + 1> words_{};
  Result result_;
  DISPPARAMS params_{};
};

// Calls a standard-call method of `self` that takes this many 32-bit words after `self`. Every
// argument of every kind, and the result's address, is one such word on this platform.
template <size_t... I>
HRESULT call_with_words(const void* slot, IDispatch* self, const uint32_t* words,
                        std::index_sequence<I...>) {
  using Slot = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, decltype((void)I, uint32_t{})...);
  return reinterpret_cast<Slot>(const_cast<void*>(slot))(self, words[I]...);
}

inline HRESULT call_slot_with_words(IDispatch* self, size_t slot, std::span<const uint32_t> words) {
  using Caller = HRESULT (*)(const void*, IDispatch*, const uint32_t*);
  static constexpr auto callers = []<size_t... N>(std::index_sequence<N...>) {
    return std::array<Caller, sizeof...(N)>{[](const void* s, IDispatch* o, const uint32_t* w) {
      return call_with_words(s, o, w, std::make_index_sequence<N>{});
    }...};
  }
  (std::make_index_sequence<zq::max_args + 2>{});
  const void* const* vtable = *reinterpret_cast<const void* const* const*>(self);
  return callers[words.size()](vtable[standard_slots + slot], self, words.data());
}

// Early-bound: through the method's slot of the default interface. True when the call succeeded
// and gave the entry's answer.
inline bool call_early(IDispatch* object, const MethodCase& c) {
  Arguments args(c.method());
  int16_t value = 0;
  return SUCCEEDED(call_slot_with_words(object, c.slot, args.words())) &&
         args.early_result(value) && value == c.answer;
}

// True when Invoke of the method succeeded and gave this answer.
inline bool invoke_answers(IDispatch* object, DISPID id, DISPPARAMS* params, int16_t answer) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params,
                                    &result, &exception, nullptr);
  const bool right = SUCCEEDED(hr) && V_VT(&result) == VT_I2 && V_I2(&result) == answer;
  VariantClear(&result);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return right;
}

// Late-bound, as a script does it: the name to its DISPID, then Invoke. True when the DISPID is
// the method's own and the call gave the entry's answer.
inline bool call_by_name(IDispatch* object, const MethodCase& c) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(c.name.c_str())};
  DISPID id = 0;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) ||
      static_cast<uint32_t>(id) != zq::dispid_of(*c.table, c.slot))
    return false;
  Arguments args(c.method());
  return invoke_answers(object, id, args.dispatch_params(), c.answer);
}

// A call by name with every argument named, as Visual Basic makes `object.Method Name:=value`: the
// method's and its parameters' names to DISPIDs, then Invoke with named arguments; for a method
// with arguments the type information answers both. The texts are made beforehand, so that a
// call's first use of the type information follows the creation of its object closely.
class NamedCall {
 public:
  explicit NamedCall(const MethodCase& c) : case_(c) {
    texts_.push_back(c.name);
    for (const zq::Arg& a : c.method().args) texts_.emplace_back(a.name.begin(), a.name.end());
  }

  // True when the DISPID is the method's own and the call gave the entry's answer.
  bool run(IDispatch* object) const {
    const UINT count = static_cast<UINT>(texts_.size());
    std::array<LPOLESTR, zq::max_args + 1> names{};
    for (UINT i = 0; i < count; ++i) names[i] = const_cast<LPOLESTR>(texts_[i].c_str());
    std::array<DISPID, zq::max_args + 1> ids{};
    if (FAILED(object->GetIDsOfNames(IID_NULL, names.data(), count, LOCALE_USER_DEFAULT,
                                     ids.data())) ||
        static_cast<uint32_t>(ids[0]) != zq::dispid_of(*case_.table, case_.slot))
      return false;
    Arguments args(case_.method());
    DISPPARAMS params = *args.dispatch_params();
    // The arguments come last first; each is named by its parameter's DISPID.
    std::array<DISPID, zq::max_args> named{};
    for (UINT i = 0; i + 1 < count; ++i) named[i] = ids[count - 1 - i];
    params.rgdispidNamedArgs = named.data();
    params.cNamedArgs = count - 1;
    return invoke_answers(object, ids[0], &params, case_.answer);
  }

  const MethodCase& method_case() const { return case_; }

 private:
  const MethodCase& case_;
  std::vector<std::wstring> texts_;
};

// The class objects of the component's classes, in the order of its class list.
inline std::vector<ComPtr<IClassFactory>> class_factories(const Component& component) {
  std::vector<ComPtr<IClassFactory>> factories;
  for (const zq::ClassTable* table : zq::component_classes)
    factories.push_back(component.class_factory(*table));
  return factories;
}

inline ComPtr<IDispatch> create_object(IClassFactory* factory) {
  ComPtr<IDispatch> object;
  if (factory != nullptr) factory->CreateInstance(nullptr, IID_IDispatch, object.put_void());
  return object;
}

}  // namespace zqtest
