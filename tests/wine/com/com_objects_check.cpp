// The component's objects as a client sees them: activation by class and program identifier, the
// interfaces every object answers to, IDispatch served from the embedded type library, the class
// objects, when the component may be unloaded, and that none of it touches the native library.
// Beside this program lies a Zarpenframework.dll without entries, so that a load of the native
// library would succeed and show.

#include <windows.h>

#include <cctype>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "classes.h"
#include "core/com/com_ptr.h"
#include "core/com/identifiers.h"

namespace {

using zq::platform_guid;
using zq::com::ComPtr;

// Widens one byte to one wchar_t, which is right for plain ASCII only; the names and program
// identifiers passed here must stay within it.
std::wstring wide(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

std::string hex(HRESULT hr) {
  // The text takes 11 bytes with its terminator: "0x", eight digits and the null. S_FALSE, for
  // example, becomes 0x00000001.
  char text[16];
  wsprintfA(text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Expects a std::string named what in the calling scope. The expression runs once, and its result
// is compared exactly, so S_FALSE does not pass for S_OK. A failed check does not leave the
// function, so callers test the returned pointer themselves before using it. The do-while makes
// the macro one statement, which lets it stand as the body of a loop without braces.
#define CHECK_HR(expr, expected)                                                                 \
  do {                                                                                           \
    const HRESULT got_ = (expr);                                                                 \
    ZQ_CHECK_MSG(got_ == (expected), std::string(#expr) + " gave " + hex(got_) + ", expected " + \
                                         hex(expected) + " (" + what + ")");                     \
  } while (0)

// Never a class or interface of the component.
constexpr GUID foreign_id = {
    0x5A6C1E2D, 0x0B7F, 0x4C39, {0x8E, 0x21, 0x6D, 0x4F, 0x90, 0xA3, 0x17, 0xC5}};

// GetModuleHandleA neither loads the library nor adds a reference, so asking does not change what
// later checks see.
bool native_loaded() {
  return GetModuleHandleA("Zarpenframework.dll") != nullptr;
}

// Holds a counted reference to a module that is already in the process; it does not load one, and
// the handle stays null if the module is absent. While it lives, the module stays mapped, even
// after the component has said that it may be unloaded.
class ModuleReference {
 public:
  explicit ModuleReference(const wchar_t* name) { GetModuleHandleExW(0, name, &module_); }
  ~ModuleReference() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // A copy would call FreeLibrary a second time for the one reference taken.
  ModuleReference(const ModuleReference&) = delete;
  ModuleReference& operator=(const ModuleReference&) = delete;

  HMODULE get() const { return module_; }

  // Gives null both when the module is absent and when it has no such export, so the result must
  // be tested before a call. The pointer is good only while the module stays loaded.
  template <class F>
  F* entry(const char* name) const {
    // Through void(*)(), the type that says "any function", to the entry's own signature.
    return module_
               ? reinterpret_cast<F*>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)))
               : nullptr;
  }

 private:
  HMODULE module_ = nullptr;
};

// Pointers into the component, borrowed from the ModuleReference in main, which must outlive them.
// The signatures come from the declarations in the headers, and the addresses are looked up at run
// time.
struct Exports {
  decltype(DllCanUnloadNow)* can_unload_now;
  decltype(DllGetClassObject)* get_class_object;
};

// Activation by class identifier and by program identifier.
ComPtr<IDispatch> create(const zq::ClassIdentity& id) {
  const std::string what = std::string(id.name);
  ComPtr<IDispatch> object;
  CHECK_HR(CoCreateInstance(platform_guid(id.clsid), nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                            object.put_void()),
           S_OK);
  CLSID by_name{};
  CHECK_HR(CLSIDFromProgID(wide(id.program_id).c_str(), &by_name), S_OK);
  ZQ_CHECK_MSG(by_name == platform_guid(id.clsid),
               what + ": program identifier names another class");
  ComPtr<IDispatch> second;
  CHECK_HR(
      CoCreateInstance(by_name, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, second.put_void()),
      S_OK);
  // The first object is still held here, so its address cannot have been reused: equal pointers
  // would mean a shared object.
  ZQ_CHECK_MSG(second && second.get() != object.get(), what + ": each creation makes a new object");
  // Empty when activation failed, which is already reported; both callers test for it.
  return object;
}

// Asks for more than COM does: IUnknown, IDispatch, the current interface and the earlier ones
// must share one pointer. Only the error-information interface may have its own, and it must still
// lead back to the same IUnknown. The object must not be null.
void check_interfaces(IDispatch* object, const zq::ClassIdentity& id) {
  const std::string what = std::string(id.name);
  // Earlier identifiers count as the object's own, so a client built against an older interface
  // gets the same pointer as a current one.
  std::vector<GUID> own_ids{platform_guid(id.iid)};
  for (const zq::EarlierInterface& e : id.earlier) own_ids.push_back(platform_guid(e.iid));
  ComPtr<IUnknown> unknown;
  CHECK_HR(object->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
  ZQ_CHECK_MSG(unknown.get() == object, what + ": IUnknown is not the default interface");
  ComPtr<IUnknown> dispatch;
  CHECK_HR(object->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  ZQ_CHECK_MSG(dispatch.get() == object, what + ": IDispatch is not the default interface");
  for (const GUID& iid : own_ids) {
    ComPtr<IUnknown> same;
    CHECK_HR(object->QueryInterface(iid, same.put_void()), S_OK);
    ZQ_CHECK_MSG(same.get() == object, what + ": an interface identifier yields another pointer");
  }

  // Every other class's identifiers, current and earlier, and one that nobody has.
  std::vector<GUID> foreign{foreign_id, IID_IClassFactory};
  for (const zq::ClassIdentity* other : zq::all_class_identities) {
    // Compares addresses, not contents: id must be the very entry that the list points to. With a
    // copy, the class's own identifiers would land among the foreign ones and the refusals below
    // would fail.
    if (other == &id) continue;
    foreign.push_back(platform_guid(other->iid));
    for (const zq::EarlierInterface& e : other->earlier) foreign.push_back(platform_guid(e.iid));
  }
  for (const GUID& iid : foreign) {
    // Starting from a non-null value tells an out-pointer that was cleared from one that was left
    // untouched. It is a plain pointer, so nothing is released through it.
    void* out = object;  // must come back null
    CHECK_HR(object->QueryInterface(iid, &out), E_NOINTERFACE);
    ZQ_CHECK_MSG(out == nullptr, what + ": a refused interface left the out-pointer set");
  }
  CHECK_HR(object->QueryInterface(IID_IDispatch, nullptr), E_POINTER);

  // The error-information interface lives on the same object: same identity, same count.
  ComPtr<ISupportErrorInfo> errors;
  CHECK_HR(object->QueryInterface(IID_ISupportErrorInfo, errors.put_void()), S_OK);
  // The checks that follow call through this pointer; its absence is already reported.
  if (!errors) return;
  ComPtr<IUnknown> back;
  CHECK_HR(errors->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
  ZQ_CHECK_MSG(back.get() == object, what + ": error-information interface has another identity");
  // One AddRef through each pointer shows whether they share a counter: if the first returns 5,
  // the second must return 6. The two Release calls then restore the count, which matters because
  // check_unloading later needs the objects to die.
  const ULONG before = object->AddRef();
  const ULONG after = errors->AddRef();
  ZQ_CHECK_EQ(after, before + 1);
  errors->Release();
  object->Release();
  for (const GUID& iid : own_ids) CHECK_HR(errors->InterfaceSupportsErrorInfo(iid), S_OK);
  // IDispatch gets S_FALSE although QueryInterface returns the same pointer for it: rich error
  // information is promised for the class's own identifiers, not for the general interface.
  CHECK_HR(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  for (const GUID& iid : foreign) CHECK_HR(errors->InterfaceSupportsErrorInfo(iid), S_FALSE);
}

// Runs on fresh objects from main and again from check_unloading. It makes no successful method
// call, so it must leave the native library unloaded.
void check_dispatch(IDispatch* object, const zq::ClassTable& c) {
  const std::string what = std::string(c.identity.name);
  UINT count = 0;
  CHECK_HR(object->GetTypeInfoCount(&count), S_OK);
  ZQ_CHECK_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  CHECK_HR(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()), S_OK);
  if (info) {
    TYPEATTR* attributes = nullptr;
    CHECK_HR(info->GetTypeAttr(&attributes), S_OK);
    if (attributes != nullptr) {
      // The attributes belong to the type information, so the identifier is read before they are
      // released.
      ZQ_CHECK_MSG(attributes->guid == platform_guid(c.identity.iid),
                   what + ": type information describes another interface");
      info->ReleaseTypeAttr(attributes);
    }
  }
  ComPtr<ITypeInfo> none;
  // With a count of 1, index 0 is the sole valid one and 1 is the first beyond it.
  CHECK_HR(object->GetTypeInfo(1, LOCALE_USER_DEFAULT, none.put()), DISP_E_BADINDEX);

  // A method's position in the table is its slot, and dispid_of derives the expected DISPID from
  // it. A table in another order than the type library therefore fails here.
  for (size_t slot = 0; slot < c.methods.size(); ++slot) {
    std::wstring name = wide(c.methods[slot].name);
    // GetIDsOfNames takes non-const strings, hence the named local, which owns the buffer during
    // the call.
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    CHECK_HR(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    ZQ_CHECK_MSG(static_cast<uint32_t>(id) == zq::dispid_of(c, slot),
                 what + "." + std::string(c.methods[slot].name) + " has DISPID " + hex(id));
  }
  std::wstring unknown = L"iNaoExiste";
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  CHECK_HR(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  // The name is still the unknown one, so this answer also fixes the order of the tests: the
  // reserved identifier has to be rejected before the name is looked up.
  CHECK_HR(object->GetIDsOfNames(foreign_id, names, 1, LOCALE_USER_DEFAULT, &id),
           DISP_E_UNKNOWNINTERFACE);
  DISPPARAMS no_arguments{};
  // The DISPID is valid, so the reserved identifier alone must cause the refusal, before the
  // method runs. Main relies on that when it checks afterwards that the native library is still
  // absent.
  CHECK_HR(object->Invoke(static_cast<DISPID>(zq::dispid_of(c, 0)), foreign_id, LOCALE_USER_DEFAULT,
                          DISPATCH_METHOD, &no_arguments, nullptr, nullptr, nullptr),
           DISP_E_UNKNOWNINTERFACE);
}

// Calls the component's export directly instead of going through CoGetClassObject. The objects and
// factories made here are released on leaving, as check_unloading expects none of them to be left.
void check_class_objects(const Exports& exports) {
  for (const zq::ClassTable* c : zq::component_classes) {
    const std::string what = std::string(c->identity.name);
    ComPtr<IClassFactory> factory;
    CHECK_HR(exports.get_class_object(platform_guid(c->identity.clsid), IID_IClassFactory,
                                      factory.put_void()),
             S_OK);
    if (!factory) continue;
    // An object cannot be aggregated: it has no outer object to delegate to.
    ComPtr<IUnknown> outer;
    CHECK_HR(factory->CreateInstance(nullptr, IID_IUnknown, outer.put_void()), S_OK);
    void* inner = outer.get();
    // IID_IUnknown is the one interface that COM lets an aggregating caller request, so the
    // refusal can only concern the outer object.
    CHECK_HR(factory->CreateInstance(outer.get(), IID_IUnknown, &inner), CLASS_E_NOAGGREGATION);
    ZQ_CHECK_MSG(inner == nullptr, what + ": refused aggregation left the out-pointer set");
    void* refused = outer.get();
    // An object left over from this refused creation would also show later, when DllCanUnloadNow
    // is expected to return S_OK.
    CHECK_HR(factory->CreateInstance(nullptr, foreign_id, &refused), E_NOINTERFACE);
    ZQ_CHECK_MSG(refused == nullptr, what + ": refused creation left the out-pointer set");
  }
  // A class identifier that is not one of the component's classes.
  std::vector<GUID> others{foreign_id};
  // The full identity list may name classes that this component does not serve. They are picked
  // out by address and must be refused just like a wholly unknown identifier.
  for (const zq::ClassIdentity* other : zq::all_class_identities) {
    bool served = false;
    for (const zq::ClassTable* c : zq::component_classes) served |= &c->identity == other;
    if (!served) others.push_back(platform_guid(other->clsid));
  }
  for (const GUID& clsid : others) {
    const std::string what = "foreign class";
    // Its own address serves as a handy non-null start value.
    void* out = &out;
    CHECK_HR(exports.get_class_object(clsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    ZQ_CHECK_MSG(out == nullptr, "a refused class object left the out-pointer set");
  }
}

// The component may go only when no object lives and no class object is locked; and once it said
// so, late binding still works on the next object.
void check_unloading(const Exports& exports, std::vector<ComPtr<IDispatch>>& objects) {
  const std::string what = "unloading";
  // Needs at least one live object, which main makes sure of; front() below depends on it too.
  CHECK_HR(exports.can_unload_now(), S_FALSE);
  ComPtr<ITypeInfo> kept;
  // Taken before the objects go and held past their end: the S_OK below then shows that type
  // information in a client's hands does not keep the component loaded.
  objects.front()->GetTypeInfo(0, LOCALE_USER_DEFAULT, kept.put());
  // The vector must own the last references, which is why main moves the objects into it.
  objects.clear();
  CHECK_HR(exports.can_unload_now(), S_OK);

  const zq::ClassTable& c = *zq::component_classes[0];
  ComPtr<IClassFactory> factory;
  CHECK_HR(exports.get_class_object(platform_guid(c.identity.clsid), IID_IClassFactory,
                                    factory.put_void()),
           S_OK);
  if (!factory) return;
  // Locks are counted: two locks and one unlock leave 1, so the answer is S_FALSE, and the second
  // unlock brings it to 0 and S_OK. The factory pointer is still held at that point, so a class
  // object alone does not block unloading.
  CHECK_HR(factory->LockServer(TRUE), S_OK);
  CHECK_HR(factory->LockServer(TRUE), S_OK);
  CHECK_HR(factory->LockServer(FALSE), S_OK);
  CHECK_HR(exports.can_unload_now(), S_FALSE);
  CHECK_HR(factory->LockServer(FALSE), S_OK);
  CHECK_HR(exports.can_unload_now(), S_OK);

  // A type description handed out before stays the caller's own.
  if (kept) {
    TYPEATTR* attributes = nullptr;
    CHECK_HR(kept->GetTypeAttr(&attributes), S_OK);
    if (attributes != nullptr) kept->ReleaseTypeAttr(attributes);
  }
  ComPtr<IDispatch> again;
  CHECK_HR(factory->CreateInstance(nullptr, IID_IDispatch, again.put_void()), S_OK);
  // Repeats the whole dispatch check on an object created after the component agreed to go. The
  // ModuleReference in main keeps its code mapped meanwhile.
  if (again) check_dispatch(again.get(), c);
}

// Positive control for the native-library checks: the first method call does load it. Its entry
// is missing, so the call fails; late-bound, the failure comes back as an exception, and
// early-bound, as the class's error object.
void check_first_call_loads_native(IDispatch* object, const zq::ClassTable& c) {
  const std::string what = std::string(c.identity.name) + " first call";
  // Looks for a method whose sole parameter is the short* for its result, because the early-bound
  // call below uses that fixed signature; another signature would unbalance the stack. The bound
  // is tested first, and slot equals the size when nothing fits.
  size_t slot = 0;
  while (slot < c.methods.size() &&
         !(c.methods[slot].args.size() == 0 && c.methods[slot].result == zq::ResultForm::int16))
    ++slot;
  if (!ZQ_CHECK_MSG(slot < c.methods.size(), what + ": no method without arguments")) return;

  DISPPARAMS no_arguments{};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  CHECK_HR(
      object->Invoke(static_cast<DISPID>(zq::dispid_of(c, slot)), IID_NULL, LOCALE_USER_DEFAULT,
                     DISPATCH_METHOD, &no_arguments, &result, &exception, nullptr),
      DISP_E_EXCEPTION);
  // The failure must be in scode; an exception that filled in wCode alone would not pass.
  ZQ_CHECK_MSG(FAILED(exception.scode), what + ": exception without a failure code");
  // The caller owns the three strings. SysFreeString accepts null, so the zeroed structure is fine
  // even if Invoke filled in nothing.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  VariantClear(&result);
  ZQ_CHECK_MSG(native_loaded(), what + ": the native library was not loaded");

  using Slot = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, short*);
  // Reads the method from the object's virtual table. IUnknown takes entries 0 to 2 and IDispatch
  // 3 to 6, so slot 0 is entry 7 and slot 2, for example, is entry 9.
  const Slot method =
      reinterpret_cast<Slot const*>(*reinterpret_cast<void* const*>(object))[7 + slot];
  // A non-zero start value shows that the failing call really clears the result.
  short value = 7;
  // Drops any error object still set on this thread, so that the one fetched below must come from
  // this call.
  SetErrorInfo(0, nullptr);
  ZQ_CHECK_MSG(FAILED(method(object, &value)), what + ": early-bound call succeeded");
  ZQ_CHECK_EQ(value, 0);
  ComPtr<IErrorInfo> error;
  CHECK_HR(GetErrorInfo(0, error.put()), S_OK);
  if (error) {
    GUID source{};
    CHECK_HR(error->GetGUID(&source), S_OK);
    ZQ_CHECK_MSG(source == platform_guid(c.identity.iid),
                 what + ": error object of another interface");
  }
}

// The one string table of the version, 0409 with code page 04B0, as the documentation gives it;
// the empty OLESelfRegister marks the file as registering itself.
void check_version_strings(std::vector<uint8_t>& version) {
  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"CompanyName", L"Zarpen"},         {L"ProductName", L"ZarpenQuintor"},
      {L"FileVersion", L"2.01"},           {L"ProductVersion", L"2.01"},
      {L"InternalName", L"ZarpenQuintor"}, {L"OriginalFilename", L"ZarpenQuintor.ocx"},
      {L"OLESelfRegister", L""},
  };
  for (const auto& [name, expected] : strings) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    const std::string what(name, name + std::wcslen(name));
    void* value = nullptr;
    UINT length = 0;
    if (!ZQ_CHECK_MSG(VerQueryValueW(version.data(), path.c_str(), &value, &length),
                      "the version has no string " + what))
      continue;
    // A length of 0 is accepted only where the expected string is empty, and the value is then not
    // read. Otherwise the pointer leads into the version buffer, which has to stay alive.
    ZQ_CHECK_MSG(length == 0 ? *expected == L'\0'
                             : std::wstring(static_cast<const wchar_t*>(value)) == expected,
                 "the version's string " + what + " differs");
  }
  DWORD* translation = nullptr;
  UINT length = 0;
  // Exactly one DWORD means one language pair. The language is the low word and the code page the
  // high one, giving 0x04B00409. The length is checked before the value is read.
  if (ZQ_CHECK(VerQueryValueW(version.data(), L"\\VarFileInfo\\Translation",
                              reinterpret_cast<void**>(&translation), &length)) &&
      ZQ_CHECK_EQ(length, static_cast<UINT>(sizeof(DWORD))))
    ZQ_CHECK_EQ(*translation, static_cast<DWORD>(MAKELONG(0x0409, 0x04B0)));
}

// The five interface lists by name, with the count of identifiers each holds and its first and
// last, as the documentation gives them: a wrong class list or order in the tables shows here.
void check_documented_interface_lists(HMODULE module) {
  struct List {
    const wchar_t* name;
    uint32_t identifiers;
    const wchar_t* first;
    const wchar_t* last;
  };
  // Literal values on purpose: check_resources builds its expectation from the class tables and
  // could not notice an error in them.
  const List lists[] = {
      {L"_IID_CLSQUINTOR", 4, L"{F525B2EF-2313-4396-B34D-8703C5318735}",
       L"{224F9585-78E0-49E7-9E12-1216F83B6EA9}"},
      {L"_IID_MODEM", 2, L"{4F343F0E-217D-4997-96FD-62AE2CA6DF66}",
       L"{BB397F4E-A904-4793-9E49-E4FA01F4F03D}"},
      {L"_IID_ECF", 2, L"{813E8BF4-A15A-4785-AFE5-FDAE13DFCB2F}",
       L"{83CD0C27-02AE-489A-8E19-31BBFE029562}"},
      {L"_IID_DUAL", 1, L"{760D1538-8AAF-485A-A151-27AA4E9C852A}",
       L"{760D1538-8AAF-485A-A151-27AA4E9C852A}"},
      {L"_IID_UTIL", 3, L"{328F98DE-2B41-4D3B-A30C-50FFE04053B7}",
       L"{37E87FBF-C44F-45FD-8F63-9C1E2EC13447}"},
  };
  const WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  for (const List& l : lists) {
    const std::string what(l.name, l.name + std::wcslen(l.name));
    HRSRC found = FindResourceExW(module, l.name, MAKEINTRESOURCEW(1), neutral);
    if (!ZQ_CHECK_MSG(found != nullptr, what + ": no such resource")) continue;
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    // The leading number counts bytes, not identifiers: four identifiers give 64, and the resource
    // is 68 bytes long with the number itself.
    const uint32_t count = l.identifiers * sizeof(GUID);
    if (!ZQ_CHECK_MSG(bytes != nullptr && SizeofResource(module, found) == sizeof count + count &&
                          std::memcmp(bytes, &count, sizeof count) == 0,
                      what + ": not " + std::to_string(l.identifiers) + " identifiers"))
      continue;
    GUID first{}, last{};
    IIDFromString(l.first, &first);
    IIDFromString(l.last, &last);
    // With four identifiers the last one starts at byte 4 + 64 - 16 = 52. With a single one, both
    // comparisons read the same 16 bytes at offset 4.
    ZQ_CHECK_MSG(
        std::memcmp(bytes + sizeof count, &first, sizeof first) == 0 &&
            std::memcmp(bytes + sizeof count + count - sizeof last, &last, sizeof last) == 0,
        what + ": other first or last identifier");
  }
}

// What the component file carries besides code: per class, its interface identifiers (earlier
// ones oldest first, then the current one) behind a byte count; the type library; and a version
// that marks the file as registering itself. All language neutral.
void check_resources(HMODULE module) {
  const WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  for (const zq::ClassTable* c : zq::component_classes) {
    const zq::ClassIdentity& id = c->identity;
    std::wstring type = L"_IID_";
    // The resource type is the class name in capitals behind the prefix. The cast keeps toupper
    // within its defined range.
    for (char ch : id.name)
      type += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(ch)));
    std::vector<GUID> ids;
    for (const zq::EarlierInterface& e : id.earlier) ids.push_back(platform_guid(e.iid));
    ids.push_back(platform_guid(id.iid));
    const uint32_t count = static_cast<uint32_t>(ids.size() * sizeof(GUID));

    HRSRC found = FindResourceExW(module, type.c_str(), MAKEINTRESOURCEW(1), neutral);
    if (!ZQ_CHECK_MSG(found != nullptr, std::string(id.name) + ": no interface list resource"))
      continue;
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    ZQ_CHECK_EQ(SizeofResource(module, found), sizeof count + count);
    // The check above reports a wrong size but does not stop; this line keeps memcmp from reading
    // past the resource.
    if (bytes == nullptr || SizeofResource(module, found) != sizeof count + count) continue;
    ZQ_CHECK_MSG(std::memcmp(bytes, &count, sizeof count) == 0 &&
                     std::memcmp(bytes + sizeof count, ids.data(), count) == 0,
                 std::string(id.name) + ": interface list resource holds other identifiers");
  }
  ZQ_CHECK(FindResourceExW(module, L"TYPELIB", MAKEINTRESOURCEW(1), neutral) != nullptr);

  wchar_t path[MAX_PATH];
  // Asks the loaded module for its path, so the version is read from the file that is actually in
  // use.
  GetModuleFileNameW(module, path, MAX_PATH);
  // The size is 0 when the file has no version, which leaves the vector empty and ends the
  // function below.
  std::vector<uint8_t> version(GetFileVersionInfoSizeW(path, nullptr));
  if (!ZQ_CHECK_MSG(
          !version.empty() &&
              GetFileVersionInfoW(path, 0, static_cast<DWORD>(version.size()), version.data()),
          "the component file has no version"))
    return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (ZQ_CHECK(VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &length))) {
    ZQ_CHECK_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    ZQ_CHECK_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    // MAKELONG takes the low word first, so this is 0x00020001: major 2, minor 1, the number
    // behind the string "2.01".
    ZQ_CHECK_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(1, 2)));
    ZQ_CHECK_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(0));
    ZQ_CHECK_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(MAKELONG(1, 2)));
    ZQ_CHECK_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(0));
  }
  check_version_strings(version);
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  {
    // The inner scope releases the interface pointers and the module reference before
    // CoUninitialize; releasing them later would call into objects after COM has shut down.
    std::vector<ComPtr<IDispatch>> objects;
    for (const zq::ClassTable* c : zq::component_classes) {
      ComPtr<IDispatch> object = create(c->identity);
      // One class that fails to activate is reported by create, and the others are still checked.
      if (!object) continue;
      check_interfaces(object.get(), c->identity);
      check_dispatch(object.get(), *c);
      objects.push_back(std::move(object));
    }
    // Must follow the activations, since it finds only what they have loaded.
    ModuleReference component(L"ZarpenQuintor.ocx");
    const Exports exports{component.entry<decltype(DllCanUnloadNow)>("DllCanUnloadNow"),
                          component.entry<decltype(DllGetClassObject)>("DllGetClassObject")};
    if (ZQ_CHECK_MSG(!objects.empty() && exports.can_unload_now && exports.get_class_object,
                     "the component was not loaded")) {
      check_resources(component.get());
      check_documented_interface_lists(component.get());
      check_class_objects(exports);
      ZQ_CHECK_MSG(!native_loaded(), "creating objects loaded the native library");
      // Empties objects, so the checks that need them come before and a new object is created
      // after.
      check_unloading(exports, objects);
      ZQ_CHECK_MSG(!native_loaded(), "late binding loaded the native library");
      ComPtr<IDispatch> object = create(zq::component_classes[0]->identity);
      // Has to come last: once the native library is in the process, native_loaded can no longer
      // tell whether another step loaded it.
      if (object) check_first_call_loads_native(object.get(), *zq::component_classes[0]);
    }
  }
  CoUninitialize();
  return zqtest::finish();
}
