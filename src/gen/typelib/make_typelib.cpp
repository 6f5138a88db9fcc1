// Writes the component's type library from the method tables, through the platform's
// ICreateTypeLib2. Each function is given its own vtable offset, so the order in which the library
// lists the functions is free to differ from their slots (widl cannot do that).
//
// Usage: make_typelib <output file>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classes.h"
#include "core/com/com_ptr.h"
#include "core/platform/win/platform_guid.h"

namespace {

using namespace zq;
using zq::com::ComPtr;

// The table's automation codes are the platform's own.
static_assert(automation::vt_i2 == VT_I2 && automation::vt_bstr == VT_BSTR &&
              automation::vt_bool == VT_BOOL && automation::vt_variant == VT_VARIANT);
static_assert(automation::flag_in == PARAMFLAG_FIN && automation::flag_out == PARAMFLAG_FOUT &&
              automation::flag_retval == PARAMFLAG_FRETVAL);

// The slots of IUnknown and IDispatch, which come before a dual interface's own methods.
constexpr unsigned dispatch_slots = 7;

constexpr WORD interface_flags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                 TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;

// A listing must name every slot exactly once, or the library would lose or repeat a method.
constexpr bool listing_is_complete(const ClassTable& c) {
  if (c.listing.empty()) return true;
  if (c.listing.size() != c.methods.size()) return false;
  std::vector<bool> seen(c.methods.size());
  for (uint16_t slot : c.listing) {
    if (slot >= seen.size() || seen[slot]) return false;
    seen[slot] = true;
  }
  return true;
}
static_assert(std::ranges::all_of(component_classes,
                                  [](const ClassTable* c) { return listing_is_complete(*c); }),
              "a class's listing does not name each of its slots once");

std::vector<uint16_t> listing_of(const ClassTable& c) {
  if (!c.listing.empty()) return {c.listing.begin(), c.listing.end()};
  std::vector<uint16_t> slots(c.methods.size());
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<uint16_t>(i);
  return slots;
}

struct Failure {
  HRESULT status;
  std::string what;
};

void check(HRESULT status, std::string_view what, std::string_view subject = {}) {
  if (FAILED(status)) {
    std::string text(what);
    if (!subject.empty()) text.append(" (").append(subject).append(")");
    throw Failure{status, text};
  }
}

// Names in the tables are identifiers: plain ASCII widens character by character.
std::wstring wide(std::string_view text) {
  std::wstring out;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) > 0x7F) throw Failure{E_INVALIDARG, "non-ASCII name"};
    out.push_back(static_cast<wchar_t>(ch));
  }
  return out;
}

// One parameter's type: by value, or a pointer to `pointee`, which must outlive the description.
ELEMDESC describe(const ParamType& type, TYPEDESC& pointee) {
  ELEMDESC e{};
  if (type.by_reference) {
    pointee.vt = type.vt;
    e.tdesc.vt = VT_PTR;
    e.tdesc.lptdesc = &pointee;
  } else {
    e.tdesc.vt = type.vt;
  }
  e.paramdesc.wParamFlags = type.flags;
  return e;
}

void add_function(ICreateTypeInfo* iface, UINT index, const ClassTable& c, uint16_t slot) {
  const Method& m = c.methods[slot];
  const size_t own = m.args.size();
  std::vector<TYPEDESC> pointees(own + 1);
  std::vector<ELEMDESC> params(own + 1);
  for (size_t i = 0; i < own; ++i) params[i] = describe(param_type(m.args[i].kind), pointees[i]);
  params[own] = describe(result_type(m.result), pointees[own]);

  FUNCDESC f{};
  f.memid = static_cast<MEMBERID>(dispid_of(c, slot));
  f.lprgelemdescParam = params.data();
  f.funckind = FUNC_PUREVIRTUAL;
  f.invkind = INVOKE_FUNC;
  f.callconv = CC_STDCALL;
  f.cParams = static_cast<SHORT>(params.size());
  f.cParamsOpt = 0;
  // Set on every function: the slot, not the position in the listing, decides the offset.
  f.oVft = static_cast<SHORT>((dispatch_slots + slot) * sizeof(void*));
  f.elemdescFunc.tdesc.vt = VT_HRESULT;
  check(iface->AddFuncDesc(index, &f), "AddFuncDesc", m.name);

  // The [out, retval] parameter stays unnamed, as in libraries that Visual Basic builds: callers
  // never name it, and the names that ITypeInfo::GetNames reports are exactly the table's.
  std::vector<std::wstring> names{wide(m.name)};
  for (const Arg& a : m.args) names.push_back(wide(a.name));
  std::vector<LPOLESTR> name_ptrs;
  for (std::wstring& n : names) name_ptrs.push_back(n.data());
  check(iface->SetFuncAndParamNames(index, name_ptrs.data(), static_cast<UINT>(name_ptrs.size())),
        "SetFuncAndParamNames", m.name);
}

ComPtr<ICreateTypeInfo> create_type(ICreateTypeLib2* lib, std::string_view name, TYPEKIND kind,
                                    const Guid& guid, const Version& version) {
  ComPtr<ICreateTypeInfo> type;
  std::wstring wname = wide(name);
  check(lib->CreateTypeInfo(wname.data(), kind, type.put()), "CreateTypeInfo", name);
  check(type->SetGuid(platform_guid(guid)), "SetGuid", name);
  check(type->SetVersion(version.major, version.minor), "SetVersion", name);
  return type;
}

HREFTYPE reference_to(ICreateTypeInfo* from, ITypeInfo* to, std::string_view subject) {
  HREFTYPE ref = 0;
  check(from->AddRefTypeInfo(to, &ref), "AddRefTypeInfo", subject);
  return ref;
}

// The default interface, its class, then the aliases that keep the earlier interface identifiers.
void write_class(ICreateTypeLib2* lib, ITypeInfo* dispatch, const ClassTable& c) {
  const ClassIdentity& id = c.identity;

  ComPtr<ICreateTypeInfo> iface =
      create_type(lib, id.interface_name, TKIND_INTERFACE, id.iid, id.version);
  check(iface->AddImplType(0, reference_to(iface.get(), dispatch, id.interface_name)),
        "AddImplType", id.interface_name);
  // Stored as an interface with the dual flag; readers see the dispinterface, and its interface
  // twin through GetRefTypeOfImplType(-1).
  check(iface->SetTypeFlags(interface_flags), "SetTypeFlags", id.interface_name);
  UINT index = 0;
  for (uint16_t slot : listing_of(c)) add_function(iface.get(), index++, c, slot);
  check(iface->LayOut(), "LayOut", id.interface_name);
  ComPtr<ITypeInfo> iface_info;
  check(iface->QueryInterface(IID_ITypeInfo, iface_info.put_void()), "QueryInterface(ITypeInfo)",
        id.interface_name);

  ComPtr<ICreateTypeInfo> coclass = create_type(lib, id.name, TKIND_COCLASS, id.clsid, id.version);
  check(coclass->AddImplType(0, reference_to(coclass.get(), iface_info.get(), id.name)),
        "AddImplType", id.name);
  check(coclass->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT), "SetImplTypeFlags", id.name);
  // After AddImplType, which copies the interface's "dispatchable" flag onto the class.
  check(coclass->SetTypeFlags(TYPEFLAG_FCANCREATE), "SetTypeFlags", id.name);
  check(coclass->LayOut(), "LayOut", id.name);

  for (const EarlierInterface& earlier : id.earlier) {
    ComPtr<ICreateTypeInfo> alias =
        create_type(lib, earlier.alias_name, TKIND_ALIAS, earlier.iid, earlier.version);
    check(alias->SetTypeFlags(TYPEFLAG_FHIDDEN), "SetTypeFlags", earlier.alias_name);
    TYPEDESC target{};
    target.vt = VT_USERDEFINED;
    target.hreftype = reference_to(alias.get(), iface_info.get(), earlier.alias_name);
    check(alias->SetTypeDescAlias(&target), "SetTypeDescAlias", earlier.alias_name);
    check(alias->LayOut(), "LayOut", earlier.alias_name);
  }
}

void write_library(const wchar_t* path) {
  ComPtr<ICreateTypeLib2> lib;
  check(CreateTypeLib2(SYS_WIN32, path, lib.put()), "CreateTypeLib2");
  std::wstring name = wide(library_name);
  check(lib->SetName(name.data()), "SetName");
  check(lib->SetGuid(platform_guid(library_id)), "SetGuid");
  check(lib->SetVersion(library_version.major, library_version.minor), "SetVersion");
  check(lib->SetLcid(library_locale), "SetLcid");
  static_assert(library_flags == LIBFLAG_FCONTROL);
  check(lib->SetLibFlags(library_flags), "SetLibFlags");
  check(lib->SetDocString(name.data()), "SetDocString");

  // Referring to IDispatch imports the standard automation library.
  ComPtr<ITypeLib> stdole;
  check(LoadTypeLib(L"stdole2.tlb", stdole.put()), "LoadTypeLib(stdole2.tlb)");
  ComPtr<ITypeInfo> dispatch;
  check(stdole->GetTypeInfoOfGuid(IID_IDispatch, dispatch.put()), "GetTypeInfoOfGuid(IDispatch)");

  for (const ClassTable* c : component_classes) write_class(lib.get(), dispatch.get(), *c);
  check(lib->SaveAllChanges(), "SaveAllChanges");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_typelib <output file>\n");
    return 2;
  }
  std::wstring path(MAX_PATH, L'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path.data(), static_cast<int>(path.size()));
  if (n == 0) {
    std::fprintf(stderr, "make_typelib: unusable path %s\n", argv[1]);
    return 2;
  }
  try {
    write_library(path.c_str());
  } catch (const Failure& f) {
    // No half-written library may pass for a fresh one in the next build.
    DeleteFileW(path.c_str());
    std::fprintf(stderr, "make_typelib: %s failed: 0x%08lX\n", f.what.c_str(),
                 static_cast<unsigned long>(f.status));
    return 1;
  }
  return 0;
}
