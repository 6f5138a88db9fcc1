// Loads a type library (a .tlb file, or a module that carries one as resource TYPELIB 1) and
// compares all of it with the method tables: the library, each type in index order, and every
// function with its offset, identifier, parameters and names.
//
// Usage: typelib_check <file>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "check.h"
#include "classes.h"
#include "core/com/com_ptr.h"
#include "core/platform/win/platform_guid.h"

namespace {

using zq::ClassTable;
using zq::com::ComPtr;

// What each check is about, printed with a failure.
std::string subject;

// Integers are widened to long long first, so one overload serves every integral and enum type.
// The longest text is 41 characters (a 20-character decimal, 16 hexadecimal digits and the
// punctuation), which fits the buffer with its terminator.
std::string show(long long v) {
  // Negative 32-bit values (HRESULTs, DISPIDs) in their 32-bit hexadecimal form.
  unsigned long long bits = static_cast<unsigned long long>(v);
  // The conversion to unsigned long long sign-extends, so without the mask -1 would print sixteen
  // F digits; with it the text is "-1 (0xFFFFFFFF)". Values below INT32_MIN keep their full 64
  // bits.
  if (v < 0 && v >= INT32_MIN) bits &= 0xFFFFFFFFu;
  char text[48];
  std::snprintf(text, sizeof text, "%lld (0x%llX)", v, bits);
  return text;
}
std::string show(const zq::Guid& g) {
  return zq::to_text(g).data();
}
std::string show(const std::string& s) {
  return '"' + s + '"';
}

// Compares, records the outcome under the current subject, and returns it so that a caller can
// stop before using something that the failed check has ruled out. The caller must set subject
// first, because the message is put together here.
template <class A, class B>
bool expect_eq(const A& got, const B& want, const char* what, int line) {
  bool ok;
  std::string shown_got, shown_want;
  // Integers and enums are compared as long long, which avoids the signed-to-unsigned conversion
  // of a mixed comparison: an int -1 stays different from the UINT 4294967295. GUIDs and strings
  // take the other branch and use their own operator==.
  if constexpr (std::is_integral_v<A> || std::is_enum_v<A>) {
    ok = static_cast<long long>(got) == static_cast<long long>(want);
    shown_got = show(static_cast<long long>(got));
    shown_want = show(static_cast<long long>(want));
  } else {
    ok = got == want;
    shown_got = show(got);
    shown_want = show(want);
  }
  return zqtest::record(ok, __FILE__, line,
                        subject + ": " + what + " is " + shown_got + ", expected " + shown_want);
}
// The text of the got expression becomes part of the message, so a failure names the field that
// differs.
#define EXPECT_EQ(got, want) expect_eq((got), (want), #got, __LINE__)
// The cast also reaches explicit conversions to bool, which is how an Attr or a Func can be tested
// directly.
#define EXPECT(cond) \
  zqtest::record(static_cast<bool>(cond), __FILE__, __LINE__, subject + ": " #cond)

// Brings a platform GUID into the tables' own type, so that both sides of a comparison share one
// operator== and one show overload.
zq::Guid ours(const GUID& g) {
  zq::Guid out{g.Data1, g.Data2, g.Data3, {}};
  for (size_t i = 0; i < 8; ++i) out.data4[i] = g.Data4[i];
  return out;
}

// Owns a BSTR; reads as narrow text (names are ASCII).
class Text {
 public:
  // A null BSTR is a valid empty state throughout: SysStringLen gives 0 for it and SysFreeString
  // ignores it. A call that stores nothing therefore leaves a Text that reads as "".
  Text() = default;
  ~Text() { SysFreeString(b_); }
  // A copy would hold the same BSTR, and the second destructor would free it again.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // For a single call per object: the pointer is handed out without freeing what b_ already holds.
  BSTR* out() { return &b_; }
  bool empty() const { return SysStringLen(b_) == 0; }
  std::string str() const {
    std::string s;
    // A character outside ASCII becomes '?', so an unexpected name shows up as a mismatch and is
    // not silently cut to its low byte.
    for (UINT i = 0; i < SysStringLen(b_); ++i) s.push_back(b_[i] < 0x80 ? char(b_[i]) : '?');
    return s;
  }

 private:
  BSTR b_ = nullptr;
};

// Widens character by character, which is correct for ASCII names only.
std::wstring wide(std::string_view s) {
  return {s.begin(), s.end()};
}

// Holds a TYPEATTR for the length of a scope. The structure belongs to the ITypeInfo and has to go
// back to that same object, so the type is kept beside it. The pointer t_ takes no reference of
// its own: the ITypeInfo must outlive the Attr.
class Attr {
 public:
  explicit Attr(ITypeInfo* t) : t_(t) {
    // Null marks failure. Callers test the object before using ->, which does not check.
    if (FAILED(t->GetTypeAttr(&a_))) a_ = nullptr;
  }
  ~Attr() {
    if (a_) t_->ReleaseTypeAttr(a_);
  }
  Attr(const Attr&) = delete;
  Attr& operator=(const Attr&) = delete;
  explicit operator bool() const { return a_ != nullptr; }
  const TYPEATTR* operator->() const { return a_; }

 private:
  ITypeInfo* t_;
  TYPEATTR* a_ = nullptr;
};

// The same arrangement as Attr for one FUNCDESC: borrowed type pointer, null after a failed call,
// released to the type it came from. The index is a position in the type's function list, not a
// vtable slot.
class Func {
 public:
  Func(ITypeInfo* t, UINT index) : t_(t) {
    if (FAILED(t->GetFuncDesc(index, &f_))) f_ = nullptr;
  }
  ~Func() {
    if (f_) t_->ReleaseFuncDesc(f_);
  }
  Func(const Func&) = delete;
  Func& operator=(const Func&) = delete;
  explicit operator bool() const { return f_ != nullptr; }
  const FUNCDESC* operator->() const { return f_; }

 private:
  ITypeInfo* t_;
  FUNCDESC* f_ = nullptr;
};

// IUnknown contributes three slots and IDispatch four, so a class's own slot 0 is entry 7 of the
// vtable.
constexpr unsigned dispatch_slots = 7;  // IUnknown and IDispatch come first in a dual interface
constexpr WORD dual_flags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                            TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
constexpr GUID stdole_library = {
    0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Maps a position in the type's function list to a vtable slot. A table without a listing lists
// its methods in slot order, so position 5 is then slot 5.
std::vector<uint16_t> listing_of(const ClassTable& c) {
  if (!c.listing.empty()) return {c.listing.begin(), c.listing.end()};
  std::vector<uint16_t> slots;
  for (uint16_t s = 0; s < c.methods.size(); ++s) slots.push_back(s);
  return slots;
}

// The index of a type within its library, or -1 when it lies in another library.
int index_in(ITypeInfo* type, ITypeLib* lib) {
  // Library identity is judged by comparing ITypeLib pointers. The failure value -2 differs from
  // the -1 for a foreign library, and neither can equal an expected index, since those are not
  // negative.
  ComPtr<ITypeLib> container;
  UINT index = 0;
  if (FAILED(type->GetContainingTypeLib(container.put(), &index))) return -2;
  return container.get() == lib ? static_cast<int>(index) : -1;
}

// The result of the call is not reported here; callers check the returned pointer for null before
// they use it.
ComPtr<ITypeInfo> referenced(ITypeInfo* from, HREFTYPE ref) {
  ComPtr<ITypeInfo> to;
  from->GetRefTypeInfo(ref, to.put());
  return to;
}

// With the default MEMBERID_NIL the name is that of the type itself; with a member's identifier it
// is that member's name.
std::string name_of(ITypeInfo* type, MEMBERID member = MEMBERID_NIL) {
  Text name;
  type->GetDocumentation(member, name.out(), nullptr, nullptr, nullptr);
  return name.str();
}

bool has_doc_string(ITypeInfo* type, MEMBERID member = MEMBERID_NIL) {
  Text doc;
  type->GetDocumentation(member, nullptr, doc.out(), nullptr, nullptr);
  return !doc.empty();
}

void expect_type_desc(const TYPEDESC& got, const zq::ParamType& want) {
  if (want.by_reference) {
    EXPECT_EQ(got.vt, VT_PTR);
    // lptdesc shares a union with other members and is a valid pointer only for VT_PTR, so the
    // pointed-to type is read only after that test.
    if (got.vt == VT_PTR) EXPECT_EQ(got.lptdesc->vt, want.vt);
  } else {
    EXPECT_EQ(got.vt, want.vt);
  }
}

// The interface twin: the vtable that early-bound clients call.
void check_functions(ITypeInfo* iface, const ClassTable& c) {
  const std::string type_name(c.identity.interface_name);
  std::vector<uint16_t> listing = listing_of(c);
  // i counts positions in the listing, while the offset and the identifier follow the slot. The
  // two differ when a class has its own listing, so the descriptor is fetched with i and compared
  // with values computed from slot.
  for (UINT i = 0; i < listing.size(); ++i) {
    const uint16_t slot = listing[i];
    const zq::Method& m = c.methods[slot];
    subject = type_name + " function " + std::to_string(i) + " (" + std::string(m.name) + ")";
    Func f(iface, i);
    if (!EXPECT(f)) continue;
    EXPECT_EQ(f->memid, zq::dispid_of(c, slot));
    // Offsets are in bytes: with 4-byte pointers, slot 2 lies at (7 + 2) * 4 = 36.
    EXPECT_EQ(f->oVft, (dispatch_slots + slot) * sizeof(void*));
    EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(f->invkind, INVOKE_FUNC);
    EXPECT_EQ(f->callconv, CC_STDCALL);
    // The function itself returns an HRESULT; the method's real result is the extra last
    // parameter, which is why the parameter count is one above the table's.
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
    EXPECT_EQ(f->cParamsOpt, 0);
    EXPECT_EQ(f->wFuncFlags, 0);
    EXPECT(!has_doc_string(iface, f->memid));
    // The loop below indexes lprgelemdescParam up to the expected count, so a different count has
    // to end this function's checks here.
    if (!EXPECT_EQ(f->cParams, m.args.size() + 1)) continue;
    for (size_t p = 0; p <= m.args.size(); ++p) {
      // For a method with two arguments, p = 0 and 1 are its own and p = 2 is the result
      // parameter, whose type and flags come from result_type.
      const bool own = p < m.args.size();
      subject = type_name + "." + std::string(m.name) + " parameter " + std::to_string(p);
      const zq::ParamType want = own ? zq::param_type(m.args[p].kind) : zq::result_type(m.result);
      const ELEMDESC& e = f->lprgelemdescParam[p];
      expect_type_desc(e.tdesc, want);
      EXPECT_EQ(e.paramdesc.wParamFlags, want.flags);
    }

    // The method's name and its own parameters' names; the [out, retval] parameter is unnamed.
    subject = type_name + "." + std::string(m.name) + " names";
    // Room for the method's name, up to max_args argument names and one more for the result
    // parameter, should the library name it after all.
    BSTR names[zq::max_args + 2] = {};
    UINT count = 0;
    EXPECT_EQ(iface->GetNames(f->memid, names, zq::max_args + 2, &count), S_OK);
    // Equal to cParams but made up differently: with two arguments, three names are the method and
    // its arguments, while three parameters are the arguments and the result.
    EXPECT_EQ(count, m.args.size() + 1);
    std::vector<std::string> got;
    for (UINT n = 0; n < count; ++n) {
      got.push_back(names[n] ? std::string(names[n], names[n] + SysStringLen(names[n])) : "");
      // GetNames hands over ownership of each string, so every returned entry is freed here,
      // including names that were not expected.
      SysFreeString(names[n]);
    }
    if (count > 0) EXPECT_EQ(got[0], std::string(m.name));
    // The second condition keeps got[p + 1] in range when fewer names came back than expected.
    for (size_t p = 0; p < m.args.size() && p + 1 < count; ++p)
      EXPECT_EQ(got[p + 1], std::string(m.args[p].name));
  }
}

// The dispinterface that late-bound clients see: the seven inherited functions, then the class's
// own in the same listing order, each with its [out, retval] turned into the result.
void check_dispatch_view(ITypeInfo* disp, const ClassTable& c) {
  const std::string type_name(c.identity.interface_name);
  std::vector<uint16_t> listing = listing_of(c);
  for (UINT i = 0; i < listing.size(); ++i) {
    const uint16_t slot = listing[i];
    const zq::Method& m = c.methods[slot];
    subject = type_name + " dispatch function " + std::to_string(dispatch_slots + i) + " (" +
              std::string(m.name) + ")";
    // The inherited functions occupy positions 0 to 6 in this view, so the class's listing
    // position i is found at 7 + i.
    Func f(disp, dispatch_slots + i);
    if (!EXPECT(f)) continue;
    EXPECT_EQ(name_of(disp, f->memid), std::string(m.name));
    EXPECT_EQ(f->memid, zq::dispid_of(c, slot));
    EXPECT_EQ(f->funckind, FUNC_DISPATCH);
    EXPECT_EQ(f->invkind, INVOKE_FUNC);
    // The result appears here as the plain return type, so only its vt is taken and by_reference
    // is set to false; the vtable form has it behind a pointer.
    expect_type_desc(f->elemdescFunc.tdesc, zq::ParamType{zq::result_type(m.result).vt, false, 0});
    // No extra parameter in this view: the count is exactly the number of the method's own
    // arguments.
    if (!EXPECT_EQ(f->cParams, m.args.size())) continue;
    for (size_t p = 0; p < m.args.size(); ++p) {
      expect_type_desc(f->lprgelemdescParam[p].tdesc, zq::param_type(m.args[p].kind));
      EXPECT_EQ(f->lprgelemdescParam[p].paramdesc.wParamFlags,
                zq::param_type(m.args[p].kind).flags);
    }

    // Names to identifiers, as a late-bound caller asks: the method, and its named arguments.
    std::vector<std::wstring> names{wide(m.name)};
    for (const zq::Arg& a : m.args) names.push_back(wide(a.name));
    // Pointers are collected only once names is complete, because growing that vector could move
    // the strings and leave earlier pointers dangling.
    std::vector<LPOLESTR> name_ptrs;
    for (std::wstring& n : names) name_ptrs.push_back(n.data());
    // Starting from -1 keeps an entry that was not filled in from passing as argument 0, whose
    // expected identifier is 0.
    std::vector<MEMBERID> ids(names.size(), -1);
    EXPECT_EQ(disp->GetIDsOfNames(name_ptrs.data(), static_cast<UINT>(ids.size()), ids.data()),
              S_OK);
    EXPECT_EQ(ids[0], zq::dispid_of(c, slot));
    // Named arguments are identified by their position, counted from 0; ids[0] is the method,
    // hence the shift by one.
    for (size_t p = 0; p < m.args.size(); ++p) EXPECT_EQ(ids[p + 1], p);
  }
}

// Takes the type as the library returns it, which for a dual interface is the dispinterface, and
// reaches the vtable form from there. Both forms carry the same GUID and version but differ in
// kind, flags and function count.
void check_interface(ITypeLib* lib, ITypeInfo* disp, UINT index, const ClassTable& c) {
  const zq::ClassIdentity& id = c.identity;
  subject = std::string(id.interface_name);
  const size_t n = c.methods.size();
  {
    Attr a(disp);
    if (!EXPECT(a)) return;
    EXPECT_EQ(a->typekind, TKIND_DISPATCH);
    EXPECT_EQ(ours(a->guid), id.iid);
    EXPECT_EQ(a->wMajorVerNum, id.version.major);
    EXPECT_EQ(a->wMinorVerNum, id.version.minor);
    // The runtime presents the dispinterface with the interface's flags less "oleautomation".
    EXPECT_EQ(a->wTypeFlags, dual_flags & ~TYPEFLAG_FOLEAUTOMATION);
    // The dispinterface counts the inherited functions too, while the twin counts only its own: a
    // class with 260 methods shows 267 here and 260 there.
    EXPECT_EQ(a->cFuncs, dispatch_slots + n);
    EXPECT_EQ(a->cVars, 0);
    EXPECT_EQ(a->cImplTypes, 1);
  }

  // The dual's interface twin.
  HREFTYPE twin_ref = 0;
  // Index -1 asks a dual interface for its other form. Without it nothing further can be checked,
  // so a failure ends the function.
  if (!EXPECT_EQ(disp->GetRefTypeOfImplType(-1, &twin_ref), S_OK)) return;
  ComPtr<ITypeInfo> iface = referenced(disp, twin_ref);
  if (!EXPECT(iface)) return;
  subject = std::string(id.interface_name) + " (interface twin)";
  {
    Attr a(iface.get());
    if (!EXPECT(a)) return;
    EXPECT_EQ(a->typekind, TKIND_INTERFACE);
    EXPECT_EQ(ours(a->guid), id.iid);
    EXPECT_EQ(a->wMajorVerNum, id.version.major);
    EXPECT_EQ(a->wMinorVerNum, id.version.minor);
    EXPECT_EQ(a->wTypeFlags, dual_flags);
    EXPECT_EQ(a->cFuncs, n);
    EXPECT_EQ(a->cVars, 0);
    // The vtable size includes the inherited slots, although cFuncs of the same type does not.
    EXPECT_EQ(a->cbSizeVft, (dispatch_slots + n) * sizeof(void*));
    EXPECT_EQ(a->cImplTypes, 1);
  }
  // The twin is not a separate entry in the library: it reports the same index as the
  // dispinterface.
  EXPECT_EQ(index_in(iface.get(), lib), index);

  // Derived from IDispatch of the standard automation library.
  HREFTYPE base_ref = 0;
  EXPECT_EQ(iface->GetRefTypeOfImplType(0, &base_ref), S_OK);
  ComPtr<ITypeInfo> base = referenced(iface.get(), base_ref);
  if (EXPECT(base)) {
    Attr a(base.get());
    if (EXPECT(a)) EXPECT_EQ(ours(a->guid), ours(IID_IDispatch));
    ComPtr<ITypeLib> base_lib;
    UINT base_index = 0;
    EXPECT_EQ(base->GetContainingTypeLib(base_lib.put(), &base_index), S_OK);
    TLIBATTR* la = nullptr;
    // The attributes are released by hand, and only on the path where GetLibAttr succeeded, so a
    // null la is neither read nor released.
    if (base_lib && EXPECT_EQ(base_lib->GetLibAttr(&la), S_OK)) {
      EXPECT_EQ(ours(la->guid), ours(stdole_library));
      base_lib->ReleaseTLibAttr(la);
    }
  }

  check_functions(iface.get(), c);
  check_dispatch_view(disp, c);
}

void check_coclass(ITypeLib* lib, ITypeInfo* type, UINT interface_index, const ClassTable& c) {
  const zq::ClassIdentity& id = c.identity;
  subject = std::string(id.name);
  Attr a(type);
  if (!EXPECT(a)) return;
  EXPECT_EQ(a->typekind, TKIND_COCLASS);
  EXPECT_EQ(ours(a->guid), id.clsid);
  EXPECT_EQ(a->wMajorVerNum, id.version.major);
  EXPECT_EQ(a->wMinorVerNum, id.version.minor);
  EXPECT_EQ(a->wTypeFlags, TYPEFLAG_FCANCREATE);
  // The calls below ask for implemented interface 0, and the class is expected to have that one
  // alone as its default.
  if (!EXPECT_EQ(a->cImplTypes, 1)) return;
  INT impl_flags = 0;
  EXPECT_EQ(type->GetImplTypeFlags(0, &impl_flags), S_OK);
  EXPECT_EQ(impl_flags, IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE ref = 0;
  EXPECT_EQ(type->GetRefTypeOfImplType(0, &ref), S_OK);
  ComPtr<ITypeInfo> implemented = referenced(type, ref);
  if (!EXPECT(implemented)) return;
  // Checked by position as well as by GUID, so the class must point at the interface entry of this
  // very library.
  EXPECT_EQ(index_in(implemented.get(), lib), interface_index);
  Attr ia(implemented.get());
  if (EXPECT(ia)) EXPECT_EQ(ours(ia->guid), id.iid);
}

// An alias keeps an earlier interface GUID and version resolvable while leading to the current
// interface: the alias carries earlier.iid, its target the class's present iid.
void check_alias(ITypeLib* lib, ITypeInfo* type, UINT interface_index, const ClassTable& c,
                 const zq::EarlierInterface& earlier) {
  subject = std::string(earlier.alias_name);
  Attr a(type);
  if (!EXPECT(a)) return;
  EXPECT_EQ(a->typekind, TKIND_ALIAS);
  EXPECT_EQ(ours(a->guid), earlier.iid);
  EXPECT_EQ(a->wMajorVerNum, earlier.version.major);
  EXPECT_EQ(a->wMinorVerNum, earlier.version.minor);
  EXPECT_EQ(a->wTypeFlags, TYPEFLAG_FHIDDEN);
  // hreftype is meaningful only for VT_USERDEFINED, so any other kind of target ends the check
  // before it is read.
  if (!EXPECT_EQ(a->tdescAlias.vt, VT_USERDEFINED)) return;
  ComPtr<ITypeInfo> target = referenced(type, a->tdescAlias.hreftype);
  if (!EXPECT(target)) return;
  EXPECT_EQ(index_in(target.get(), lib), interface_index);
  Attr ta(target.get());
  if (EXPECT(ta)) EXPECT_EQ(ours(ta->guid), c.identity.iid);
}

void check_library(ITypeLib* lib) {
  subject = "library";
  TLIBATTR* la = nullptr;
  if (EXPECT_EQ(lib->GetLibAttr(&la), S_OK)) {
    EXPECT_EQ(ours(la->guid), zq::library_id);
    EXPECT_EQ(la->wMajorVerNum, zq::library_version.major);
    EXPECT_EQ(la->wMinorVerNum, zq::library_version.minor);
    EXPECT_EQ(la->lcid, zq::library_locale);
    EXPECT_EQ(la->syskind, SYS_WIN32);
    // The loader adds "has a disk image" to what the file states.
    EXPECT_EQ(la->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, LIBFLAG_FCONTROL);
    lib->ReleaseTLibAttr(la);
  }
  Text name, doc, help_file;
  // Index -1 stands for the library itself; indexes from 0 up stand for its types.
  EXPECT_EQ(lib->GetDocumentation(-1, name.out(), doc.out(), nullptr, help_file.out()), S_OK);
  EXPECT_EQ(name.str(), std::string(zq::library_name));
  EXPECT_EQ(doc.str(), std::string("ZarpenQuintor"));
  EXPECT(help_file.empty());
}

struct ExpectedType {
  std::string name;
  zq::Guid guid;
};

void check_types(ITypeLib* lib) {
  // The expected order is, class by class, the interface, the coclass and then one alias per
  // earlier interface. The second loop below walks the library in the same order, so the two must
  // be changed together.
  std::vector<ExpectedType> expected;
  for (const ClassTable* c : zq::component_classes) {
    const zq::ClassIdentity& id = c->identity;
    expected.push_back({std::string(id.interface_name), id.iid});
    expected.push_back({std::string(id.name), id.clsid});
    for (const zq::EarlierInterface& e : id.earlier)
      expected.push_back({std::string(e.alias_name), e.iid});
  }
  subject = "library";
  // With a different number of types the positions no longer correspond, and the comparisons after
  // this would only repeat the one failure.
  if (!EXPECT_EQ(lib->GetTypeInfoCount(), expected.size())) return;
  for (UINT i = 0; i < expected.size(); ++i) {
    subject = "type " + std::to_string(i);
    Text name, doc;
    EXPECT_EQ(lib->GetDocumentation(i, name.out(), doc.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.str(), expected[i].name);
    EXPECT(doc.empty());  // no type has a help string
    ComPtr<ITypeInfo> by_guid;
    // Looking a type up by its GUID must lead back to the position it was listed at.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(zq::platform_guid(expected[i].guid), by_guid.put()), S_OK);
    if (by_guid) EXPECT_EQ(index_in(by_guid.get(), lib), i);
  }

  UINT index = 0;
  for (const ClassTable* c : zq::component_classes) {
    // Kept fixed while index moves on, because the coclass and the aliases must all refer back to
    // this entry. In the documented order the first class has its interface at 0, coclass at 1 and
    // aliases at 2 to 4, so the next interface is at 5.
    const UINT interface_index = index;
    ComPtr<ITypeInfo> type;
    // index is advanced whether or not the call succeeds, so one type that cannot be read does not
    // shift those after it.
    if (SUCCEEDED(lib->GetTypeInfo(index++, type.put())))
      check_interface(lib, type.get(), interface_index, *c);
    if (SUCCEEDED(lib->GetTypeInfo(index++, type.put())))
      check_coclass(lib, type.get(), interface_index, *c);
    for (const zq::EarlierInterface& e : c->identity.earlier)
      if (SUCCEEDED(lib->GetTypeInfo(index++, type.put())))
        check_alias(lib, type.get(), interface_index, *c, e);
  }
}

// The first method of the non-fiscal printer class, by name, as a script asks for it.
void check_dual_first_method(ITypeLib* lib) {
  subject = "_DUAL";
  ComPtr<ITypeInfo> dual;
  if (!EXPECT_EQ(lib->GetTypeInfoOfGuid(zq::platform_guid(zq::DUAL_identity.iid), dual.put()),
                 S_OK))
    return;
  // A writable array, since GetIDsOfNames takes non-const string pointers.
  wchar_t name[] = L"iEnviarBMP";
  LPOLESTR names[] = {name};
  MEMBERID id = 0;
  EXPECT_EQ(dual->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 0x6003002F);
}

// What the documentation states, written here apart from the tables: the 17 types in index
// order, and the aggregate's listing, which runs through its slots in six runs while each function
// keeps its own offset and identifier.
void check_documented_order(ITypeLib* lib) {
  const char* const types[] = {"_clsQuintor",
                               "clsQuintor",
                               "clsQuintor___v0",
                               "clsQuintor___v1",
                               "clsQuintor___v2",
                               "_MODEM",
                               "MODEM",
                               "MODEM___v0",
                               "_ECF",
                               "ECF",
                               "ECF___v0",
                               "_DUAL",
                               "DUAL",
                               "_UTIL",
                               "UTIL",
                               "UTIL___v0",
                               "UTIL___v1"};
  subject = "library";
  EXPECT_EQ(lib->GetTypeInfoCount(), std::size(types));
  // Bounded by both counts, so a library with too few types is reported by the check above and not
  // read past its end.
  for (UINT i = 0; i < std::size(types) && i < lib->GetTypeInfoCount(); ++i) {
    Text name;
    lib->GetDocumentation(i, name.out(), nullptr, nullptr, nullptr);
    subject = "type " + std::to_string(i);
    EXPECT_EQ(name.str(), std::string(types[i]));
  }

  subject = "_clsQuintor listing";
  ComPtr<ITypeInfo> disp;
  HREFTYPE ref = 0;
  if (!EXPECT_EQ(lib->GetTypeInfo(0, disp.put()), S_OK) ||
      !EXPECT_EQ(disp->GetRefTypeOfImplType(-1, &ref), S_OK))
    return;
  ComPtr<ITypeInfo> iface = referenced(disp.get(), ref);
  if (!EXPECT(iface)) return;
  // Inclusive slot ranges in listing order. Their lengths 44, 10, 11, 6, 183 and 6 add up to the
  // 260 checked after the loop.
  const std::pair<int, int> runs[] = {{0, 43},    {238, 247}, {44, 54},
                                      {248, 253}, {55, 237},  {254, 259}};
  UINT index = 0;
  for (const auto& [first, last] : runs) {
    // index runs on across the runs while slot jumps between them. Both advance in the loop
    // header, so the continue below keeps them in step.
    for (int slot = first; slot <= last; ++slot, ++index) {
      subject = "_clsQuintor function " + std::to_string(index);
      Func f(iface.get(), index);
      if (!EXPECT(f)) continue;
      EXPECT_EQ(f->oVft, (dispatch_slots + slot) * sizeof(void*));
      // For example, index 44 begins the second run at slot 238, so its identifier is 0x600302CB +
      // 238 = 0x600303B9.
      EXPECT_EQ(f->memid, 0x600302CB + slot);
    }
  }
  subject = "_clsQuintor";
  EXPECT_EQ(index, 260u);
  struct Placed {
    UINT index;
    const char* name;
  };
  // Spot checks by name, which the offsets and identifiers alone would not cover. Positions 44,
  // 54, 65 and 71 are the first of their runs, 63 lies inside the third run, and 0 and 259 are the
  // two ends of the listing.
  for (const Placed& p : {Placed{0, "iEnviarBMP"}, Placed{44, "eConfigurarServidorGprs_MODEM"},
                          Placed{54, "eAguardarRecepcao"}, Placed{63, "comEnviarDados_OCX"},
                          Placed{65, "eXML_AlterarValor"}, Placed{71, "rGerarRelatorioOffline_ECF"},
                          Placed{259, "rStatusGaveta_ECF"}}) {
    Func f(iface.get(), p.index);
    subject = "_clsQuintor function " + std::to_string(p.index);
    if (EXPECT(f)) EXPECT_EQ(name_of(iface.get(), f->memid), std::string(p.name));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: typelib_check <type library or module>\n");
    return 2;
  }
  std::wstring path(MAX_PATH, L'\0');
  // Length -1 converts the terminator too, so c_str() below ends at the real path and not at the
  // full MAX_PATH buffer.
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path.data(), static_cast<int>(path.size()));
  ComPtr<ITypeLib> lib;
  // REGKIND_NONE loads the library without registering it, so a run leaves the registry's type
  // library entries as they were.
  HRESULT loaded = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.put());
  subject = argv[1];
  // Every later check needs the loaded library; when loading fails, that failure is recorded alone
  // and finish still supplies the exit code.
  if (EXPECT_EQ(loaded, S_OK)) {
    check_library(lib.get());
    check_types(lib.get());
    check_dual_first_method(lib.get());
    check_documented_order(lib.get());
  }
  return zqtest::finish();
}
