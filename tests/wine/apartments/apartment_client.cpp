// A client of one of the component's classes that may sit in another apartment or another process
// than the object: a C# console program (whose main thread is in the multithreaded apartment), a
// second thread of a desktop program, or a 64-bit program that the platform's DLL surrogate serves.
// It calls every listed method through what the platform hands it, first early-bound (the method's
// slot on the default interface), then late-bound (GetIDsOfNames and Invoke with typed references
// for the by-reference parameters), after it has read what the object's type information says of
// its interface. In the mode "direct" it holds the object itself, in process,
// so that a test can set what the others answer beside what an in-process call answers; "server-"
// modes ask for any server, as script hosts and .NET programs do: in process where the client can
// load the component, through the surrogate where it cannot. Built for 32-bit and 64-bit clients.
//   apartment_client <calls file> <mode> <class name>
//   modes: direct, mta-progid, mta-clsid, sta-thread, server-progid, server-clsid
//   apartment_client methods
// The second form lists every method of every class of the component, so that a test can call
// all of them whichever classes exist: one line each, "<class>\t<method>\t<native entry>\t<place
// in the type library's listing>" and a tab and a kind name for each argument.
// The calls file holds one call a line, its fields separated by tabs: the method's name, then its
// arguments: integers in decimal, texts in UTF-8 (for an out-text, what the variable holds before
// the call). The client prints "proxy yes" or "proxy no", then "type <interface name> <number of
// functions>" (or "type ERR <status>"), then one line per call and pass:
// "<method> <result>" followed by " <value>" for each by-reference argument after the call, where
// a value is "Integer <n>", "String "<text>"" (quotes and backslashes escaped, other characters
// outside printable ASCII as \uXXXX) or "Empty"; on failure "<method> ERR <status> <result>
// <description>" early-bound and "<method> ERR <status> <description>" late-bound; and END last.

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classes.h"
#include "client_text.h"
#include "com_apartment.h"
#include "core/com/com_ptr.h"
#include "core/platform/win/platform_guid.h"
#include "interface_type_info.h"
#include "slot_call.h"

namespace {

using zq::com::ComPtr;
using zqtest::fields_of;
using zqtest::OwnedText;
using zqtest::widen;

struct CloseHandleOf {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, CloseHandleOf>;

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return "";
  char buffer[1024];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  return n > 0 ? std::string(buffer, n - 1) : "<unreadable>";
}

// The whole length of the text, NULs included: a by-reference text comes back at its full length.
std::string quoted(BSTR text) {
  std::string out = "\"";
  for (UINT i = 0; i < SysStringLen(text); ++i) {
    const wchar_t ch = text[i];
    if (ch == L'"' || ch == L'\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(ch));
      out += escaped;
    }
  }
  return out + "\"";
}

std::string describe(const VARIANT& value) {
  switch (V_VT(&value)) {
    case VT_EMPTY:
      return "Empty";
    case VT_I2:
      return "Integer " + std::to_string(V_I2(&value));
    case VT_BSTR:
      return "String " + quoted(V_BSTR(&value));
    default:
      return "Variant " + std::to_string(V_VT(&value));
  }
}

// What one argument holds for one call, in the form its kind's parameter type takes; a call may
// replace a by-reference text or variant, and the argument frees whatever it holds last.
struct Argument {
  Argument() { VariantInit(&variant); }
  ~Argument() {
    SysFreeString(text);
    VariantClear(&variant);
  }
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;

  void set(zq::Kind k, std::string_view field) {
    kind = k;
    const zq::ParamType type = zq::param_type(kind);
    if (type.vt == VT_I2 || type.vt == VT_BOOL) {
      number = static_cast<short>(std::strtol(std::string(field).c_str(), nullptr, 10));
      return;
    }
    const std::wstring wide = widen(field);
    BSTR made = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (type.vt == VT_BSTR) {
      text = made;
    } else {
      V_VT(&variant) = VT_BSTR;
      V_BSTR(&variant) = made;
    }
  }

  // Where a by-reference parameter points: at the value of its type.
  void* address() {
    switch (zq::param_type(kind).vt) {
      case VT_I2:
        return &number;
      case VT_BSTR:
        return &text;
      default:
        return &variant;
    }
  }

  std::string value_after_call() {
    switch (zq::param_type(kind).vt) {
      case VT_I2:
        return "Integer " + std::to_string(number);
      case VT_BSTR:
        return "String " + quoted(text);
      default:
        return describe(variant);
    }
  }

  zq::Kind kind = zq::Kind::in_text;
  BSTR text = nullptr;
  short number = 0;
  VARIANT variant;
};

struct Arguments {
  std::array<Argument, zq::max_args> items;
  size_t count = 0;
};

struct Call {
  const zq::Method* method = nullptr;
  int slot = 0;
  std::vector<std::string> fields;  // one per argument

  // Fresh for each pass, so that both passes start from the same values.
  void fill(Arguments& arguments) const {
    arguments.count = fields.size();
    for (size_t i = 0; i < fields.size(); ++i)
      arguments.items[i].set(method->args[i].kind, fields[i]);
  }
};

struct Client {
  const zq::ClassTable& table;
  std::vector<Call> calls;

  GUID iid() const { return zq::platform_guid(table.identity.iid); }
  GUID clsid() const { return zq::platform_guid(table.identity.clsid); }
};

bool parse_call(const zq::ClassTable& table, std::string_view line, Call& call) {
  const std::vector<std::string_view> fields = fields_of(line);
  const auto found = std::ranges::find(table.methods, fields[0], &zq::Method::name);
  if (found == table.methods.end() || found->args.size() != fields.size() - 1) return false;
  call.method = &*found;
  call.slot = static_cast<int>(found - table.methods.begin());
  call.fields.assign(fields.begin() + 1, fields.end());
  return true;
}

bool read_calls(const char* path, Client& client) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!parse_call(client.table, line, client.calls.emplace_back())) {
      std::printf("cannot read the call \"%s\"\n", line.c_str());
      return false;
    }
  }
  return true;
}

// Every argument takes one machine word, in a register or on the stack: a short its sign-extended
// value, a text or a reference its pointer. So one caller per argument count reaches every slot.
using zqtest::Word;
static_assert(zq::max_args <= zqtest::max_words);

Word word_of(Argument& argument) {
  const zq::ParamType type = zq::param_type(argument.kind);
  if (type.by_reference) return reinterpret_cast<Word>(argument.address());
  if (type.vt == VT_BSTR) return reinterpret_cast<Word>(argument.text);
  return static_cast<Word>(static_cast<intptr_t>(argument.number));
}

std::string outputs_of(Arguments& arguments) {
  std::string out;
  for (size_t i = 0; i < arguments.count; ++i) {
    Argument& argument = arguments.items[i];
    if (zq::param_type(argument.kind).by_reference) out += " " + argument.value_after_call();
  }
  return out;
}

// What a client compiled against the type library learns of a failure: the object says that the
// interface reports errors, and the thread's error object describes this one.
std::string error_description(IDispatch* object, const GUID& iid) {
  ComPtr<ISupportErrorInfo> support;
  if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, support.put_void())) ||
      support->InterfaceSupportsErrorInfo(iid) != S_OK)
    return "<no error information>";
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return "<no error object>";
  BSTR description = nullptr;
  info->GetDescription(&description);
  const OwnedText owned(description);
  return narrow(description);
}

// The [out, retval] value as the method's result form declares it.
struct EarlyResult {
  EarlyResult() { VariantInit(&variant); }
  ~EarlyResult() { VariantClear(&variant); }
  EarlyResult(const EarlyResult&) = delete;
  EarlyResult& operator=(const EarlyResult&) = delete;

  short number = 12345;
  VARIANT variant;
};

void call_early(IDispatch* object, const GUID& iid, const Call& call) {
  Arguments arguments;
  call.fill(arguments);
  std::array<Word, zqtest::max_words> words{};
  std::transform(arguments.items.begin(), arguments.items.begin() + arguments.count, words.begin(),
                 word_of);
  const bool variant_result = call.method->result == zq::ResultForm::variant;
  EarlyResult result;
  void* result_address = variant_result ? static_cast<void*>(&result.variant) : &result.number;
  SetErrorInfo(0, nullptr);
  const HRESULT status = zqtest::call_slot_with_words(object, call.slot, result_address,
                                                      words.data(), arguments.count);
  const std::string name(call.method->name);
  const std::string value = variant_result ? describe(result.variant) : "";
  if (SUCCEEDED(status)) {
    const std::string answer = variant_result ? value : "Integer " + std::to_string(result.number);
    std::printf("%s %s%s\n", name.c_str(), answer.c_str(), outputs_of(arguments).c_str());
    return;
  }
  const std::string description = error_description(object, iid);
  const std::string answer = variant_result ? value : std::to_string(result.number);
  std::printf("%s ERR %08lX %s %s\n", name.c_str(), static_cast<unsigned long>(status),
              answer.c_str(), description.c_str());
}

struct InvokeResult {
  InvokeResult() { VariantInit(&value); }
  ~InvokeResult() {
    VariantClear(&value);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  }
  InvokeResult(const InvokeResult&) = delete;
  InvokeResult& operator=(const InvokeResult&) = delete;

  VARIANT value;
  EXCEPINFO exception{};
};

// Borrowed: the argument keeps what the variant refers to.
VARIANT variant_of(Argument& argument) {
  const zq::ParamType type = zq::param_type(argument.kind);
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = type.by_reference ? static_cast<VARTYPE>(type.vt | VT_BYREF) : type.vt;
  if (type.by_reference)
    V_BYREF(&v) = argument.address();
  else if (type.vt == VT_BSTR)
    V_BSTR(&v) = argument.text;
  else if (type.vt == VT_BOOL)
    V_BOOL(&v) = argument.number;
  else
    V_I2(&v) = argument.number;
  return v;
}

void call_late(IDispatch* object, const Call& call) {
  const std::string name(call.method->name);
  std::wstring wide_name = widen(name);
  LPOLESTR names[] = {wide_name.data()};
  DISPID id = 0;
  HRESULT status = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(status)) {
    std::printf("%s ERR %08lX <no such name>\n", name.c_str(), static_cast<unsigned long>(status));
    return;
  }
  Arguments arguments;
  call.fill(arguments);
  // Invoke takes the arguments last first.
  std::vector<VARIANT> variants;
  for (size_t i = arguments.count; i-- > 0;) variants.push_back(variant_of(arguments.items[i]));
  DISPPARAMS params{variants.data(), nullptr, static_cast<UINT>(variants.size()), 0};
  InvokeResult result;
  UINT argument_error = 0;
  status = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                          &result.value, &result.exception, &argument_error);
  if (status == DISP_E_EXCEPTION)
    std::printf("%s ERR %08lX %s\n", name.c_str(),
                static_cast<unsigned long>(result.exception.scode),
                narrow(result.exception.bstrDescription).c_str());
  else if (FAILED(status))
    std::printf("%s ERR %08lX <no exception>\n", name.c_str(), static_cast<unsigned long>(status));
  else
    std::printf("%s %s%s\n", name.c_str(), describe(result.value).c_str(),
                outputs_of(arguments).c_str());
}

// Only the platform's proxy manager answers IMultiQI; the component's objects do not.
bool is_proxy(IDispatch* object) {
  ComPtr<IMultiQI> multi;
  return SUCCEEDED(object->QueryInterface(IID_IMultiQI, multi.put_void()));
}

void print_type_information(IDispatch* object) {
  const ComPtr<ITypeInfo> info = interface_type_info(object);
  BSTR name = nullptr;
  HRESULT status = info ? info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)
                        : TYPE_E_ELEMENTNOTFOUND;
  const OwnedText owned(name);
  TYPEATTR* attributes = nullptr;
  if (SUCCEEDED(status)) status = info->GetTypeAttr(&attributes);
  if (FAILED(status)) {
    std::printf("type ERR %08lX\n", static_cast<unsigned long>(status));
    return;
  }
  std::printf("type %s %u\n", narrow(name).c_str(), static_cast<unsigned>(attributes->cFuncs));
  info->ReleaseTypeAttr(attributes);
}

void use(IDispatch* object, const Client& client) {
  std::printf("proxy %s\n", is_proxy(object) ? "yes" : "no");
  print_type_information(object);
  for (const Call& call : client.calls) call_early(object, client.iid(), call);
  for (const Call& call : client.calls) call_late(object, call);
}

bool reported(const char* what, HRESULT status) {
  if (FAILED(status)) std::printf("%s ERR %08lX\n", what, static_cast<unsigned long>(status));
  return FAILED(status);
}

HRESULT create(const Client& client, const CLSID& clsid, DWORD context, ComPtr<IDispatch>& object) {
  return CoCreateInstance(clsid, nullptr, context, client.iid(), object.put_void());
}

struct Creation {
  DWORD model;
  bool by_program_id;
  DWORD context;
};

int created_in(const Creation& how, const Client& client) {
  ComApartment apartment(how.model);
  if (reported("apartment", apartment.status())) return 1;
  CLSID clsid = client.clsid();
  if (how.by_program_id &&
      reported("program identifier",
               CLSIDFromProgID(widen(client.table.identity.program_id).c_str(), &clsid)))
    return 1;
  ComPtr<IDispatch> object;
  if (reported("create", create(client, clsid, how.context, object))) return 1;
  use(object.get(), client);
  return 0;
}

int direct(const Client& client) {
  return created_in({COINIT_APARTMENTTHREADED, false, CLSCTX_INPROC_SERVER}, client);
}
int mta_by_program_id(const Client& client) {
  return created_in({COINIT_MULTITHREADED, true, CLSCTX_INPROC_SERVER}, client);
}
int mta_by_class_id(const Client& client) {
  return created_in({COINIT_MULTITHREADED, false, CLSCTX_INPROC_SERVER}, client);
}
int server_by_program_id(const Client& client) {
  return created_in({COINIT_APARTMENTTHREADED, true, CLSCTX_SERVER}, client);
}
int server_by_class_id(const Client& client) {
  return created_in({COINIT_APARTMENTTHREADED, false, CLSCTX_SERVER}, client);
}

struct Handoff {
  IStream* stream;  // the marshaled interface; the second thread releases it
  const Client& client;
  int outcome = 1;
};

DWORD WINAPI second_sta(void* parameter) {
  Handoff& handoff = *static_cast<Handoff*>(parameter);
  ComApartment apartment(COINIT_APARTMENTTHREADED);
  ComPtr<IDispatch> proxy;
  const HRESULT status =
      CoGetInterfaceAndReleaseStream(handoff.stream, handoff.client.iid(), proxy.put_void());
  if (reported("apartment", apartment.status()) || reported("unmarshal", status)) return 0;
  use(proxy.get(), handoff.client);
  handoff.outcome = 0;
  return 0;
}

int sta_thread(const Client& client) {
  ComApartment apartment(COINIT_APARTMENTTHREADED);
  if (reported("apartment", apartment.status())) return 1;
  ComPtr<IDispatch> object;
  if (reported("create", create(client, client.clsid(), CLSCTX_INPROC_SERVER, object))) return 1;
  Handoff handoff{nullptr, client};
  if (reported("marshal",
               CoMarshalInterThreadInterfaceInStream(client.iid(), object.get(), &handoff.stream)))
    return 1;
  const OwnedHandle thread(CreateThread(nullptr, 0, second_sta, &handoff, 0, nullptr));
  if (!thread) {
    const HRESULT failure = HRESULT_FROM_WIN32(GetLastError());
    // Unmarshaled here only so that the stream and the reference it holds are released.
    ComPtr<IDispatch> unused;
    CoGetInterfaceAndReleaseStream(handoff.stream, client.iid(), unused.put_void());
    reported("thread", failure);
    return 1;
  }
  // The object's apartment serves the other thread's calls while it waits for that thread.
  HANDLE handles[] = {thread.get()};
  DWORD which = 0;
  if (reported("wait", CoWaitForMultipleHandles(0, INFINITE, 1, handles, &which))) return 1;
  return handoff.outcome;
}

struct Mode {
  std::string_view name;
  int (*run)(const Client&);
};

constexpr Mode modes[] = {
    {"direct", direct},
    {"mta-progid", mta_by_program_id},
    {"mta-clsid", mta_by_class_id},
    {"sta-thread", sta_thread},
    {"server-progid", server_by_program_id},
    {"server-clsid", server_by_class_id},
};

const zq::ClassTable* class_named(std::string_view name) {
  const auto found = std::ranges::find_if(
      zq::component_classes, [name](const zq::ClassTable* c) { return c->identity.name == name; });
  return found == std::end(zq::component_classes) ? nullptr : *found;
}

// A twin's entry is its group row's.
std::string entry_of(const zq::ClassTable& c, size_t slot) {
  const zq::RowReference owner = zq::entry_row(c, slot);
  const zq::Method& row = owner.table->methods[owner.slot];
  return std::string(row.name) + std::string(zq::entry_suffix_of(*owner.table, row));
}

size_t listed_at(const zq::ClassTable& c, size_t slot) {
  if (c.listing.empty()) return slot;
  return static_cast<size_t>(std::ranges::find(c.listing, slot) - c.listing.begin());
}

int list_methods() {
  for (const zq::ClassTable* c : zq::component_classes) {
    for (size_t slot = 0; slot < c->methods.size(); ++slot) {
      const zq::Method& m = c->methods[slot];
      std::string line(c->identity.name);
      line += "\t" + std::string(m.name) + "\t" + entry_of(*c, slot);
      line += "\t" + std::to_string(listed_at(*c, slot));
      for (const zq::Arg& a : m.args) line += "\t" + std::string(zq::kind_name(a.kind));
      std::printf("%s\n", line.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "methods") return list_methods();
  const auto mode = argc == 4 ? std::ranges::find(modes, std::string_view(argv[2]), &Mode::name)
                              : std::end(modes);
  const zq::ClassTable* table = argc == 4 ? class_named(argv[3]) : nullptr;
  if (mode == std::end(modes) || table == nullptr) {
    std::printf("usage: apartment_client <calls file> <mode> <class name> | methods\n");
    return 2;
  }
  Client client{*table, {}};
  if (!read_calls(argv[1], client)) {
    std::printf("cannot read the calls file %s\n", argv[1]);
    return 2;
  }
  const int outcome = mode->run(client);
  std::printf("END\n");
  std::fflush(stdout);
  return outcome;
}
