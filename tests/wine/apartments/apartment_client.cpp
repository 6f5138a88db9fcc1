// A client of DUAL in another apartment than the object's, as a C# console program (whose main
// thread is in the multithreaded apartment) or a second thread of a desktop program is: it calls
// every listed method through the proxy that the platform's marshaling hands it, first early-bound
// (the method's slot on the proxy of the default interface), then late-bound (GetIDsOfNames and
// Invoke). In the apartment "direct" it holds the object itself, so that a test can set what the
// proxies answer beside what an in-process call answers.
//   apartment_client <calls file> direct|mta-progid|mta-clsid|sta-thread
// The calls file holds one call a line, its fields separated by tabs: the method's name, then its
// arguments (texts in UTF-8, integers in decimal). The client prints "proxy yes" or "proxy no",
// then one line per call and pass: "<method> Integer <result>"; on failure "<method> ERR <status>
// <result> <description>" early-bound and "<method> ERR <status> <description>" late-bound; and
// END last.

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

#include "DUAL.h"
#include "com_apartment.h"
#include "core/com/com_ptr.h"
#include "core/platform/win/platform_guid.h"
#include "slot_call.h"

namespace {

using zq::com::ComPtr;

constexpr const zq::ClassTable& dual = zq::DUAL_class;

// The client passes what DUAL's methods take: texts and integers by value.
constexpr bool takes_values_only = std::ranges::all_of(dual.methods, [](const zq::Method& m) {
  return std::ranges::all_of(m.args, [](const zq::Arg& a) {
    return a.kind == zq::Kind::in_text || a.kind == zq::Kind::in_int16;
  });
});
static_assert(takes_values_only, "the client has no way yet to pass another kind of argument");

const GUID dual_iid = zq::platform_guid(dual.identity.iid);

struct FreeText {
  void operator()(BSTR text) const { SysFreeString(text); }
};
using OwnedText = std::unique_ptr<OLECHAR, FreeText>;

struct CloseHandleOf {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, CloseHandleOf>;

std::wstring widen(std::string_view utf8) {
  std::wstring wide(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  wide.resize(n);
  return wide;
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return "";
  char buffer[1024];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  return n > 0 ? std::string(buffer, n - 1) : "<unreadable>";
}

// One argument as the method's kind takes it: a text or an integer.
struct Argument {
  zq::Kind kind;
  OwnedText text;
  short number = 0;
};

struct Call {
  const zq::Method* method = nullptr;
  int slot = 0;
  std::vector<Argument> arguments;
};

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

bool parse_call(std::string_view line, Call& call) {
  const std::vector<std::string_view> fields = fields_of(line);
  const auto found = std::ranges::find(dual.methods, fields[0], &zq::Method::name);
  if (found == dual.methods.end() || found->args.size() != fields.size() - 1) return false;
  call.method = &*found;
  call.slot = static_cast<int>(found - dual.methods.begin());
  for (size_t i = 0; i < found->args.size(); ++i) {
    const std::string field(fields[i + 1]);
    Argument& argument = call.arguments.emplace_back(found->args[i].kind);
    if (argument.kind == zq::Kind::in_int16) {
      argument.number = static_cast<short>(std::strtol(field.c_str(), nullptr, 10));
    } else {
      const std::wstring text = widen(field);
      argument.text.reset(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    }
  }
  return true;
}

bool read_calls(const char* path, std::vector<Call>& calls) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!parse_call(line, calls.emplace_back())) {
      std::printf("cannot read the call \"%s\"\n", line.c_str());
      return false;
    }
  }
  return true;
}

// Every argument of a stdcall method takes one 32-bit stack word, a short its sign-extended value,
// so one caller per argument count reaches every slot.
using Word = uintptr_t;

Word word_of(const Argument& argument) {
  if (argument.kind == zq::Kind::in_text) return reinterpret_cast<Word>(argument.text.get());
  return static_cast<Word>(static_cast<intptr_t>(argument.number));
}

template <size_t... I>
HRESULT call_with_words(IDispatch* object, int slot, short* result,
                        [[maybe_unused]] const Word* words, std::index_sequence<I...>) {
  return zqtest::call_slot(object, slot, result, words[I]...);
}

template <size_t Count>
HRESULT call_with(IDispatch* object, int slot, short* result, const Word* words) {
  return call_with_words(object, slot, result, words, std::make_index_sequence<Count>{});
}

constexpr size_t max_arity = std::ranges::max(dual.methods, {}, [](const zq::Method& m) {
                               return m.args.size();
                             }).args.size();

constexpr auto callers = []<size_t... Count>(std::index_sequence<Count...>) {
  return std::array{&call_with<Count>...};
}
(std::make_index_sequence<max_arity + 1>{});

// What a client compiled against the type library learns of a failure: the object says that the
// interface reports errors, and the thread's error object describes this one.
std::string error_description(IDispatch* object) {
  ComPtr<ISupportErrorInfo> support;
  if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, support.put_void())) ||
      support->InterfaceSupportsErrorInfo(dual_iid) != S_OK)
    return "<no error information>";
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return "<no error object>";
  BSTR description = nullptr;
  info->GetDescription(&description);
  const OwnedText owned(description);
  return narrow(description);
}

void call_early(IDispatch* object, const Call& call) {
  std::array<Word, max_arity> words{};
  std::ranges::transform(call.arguments, words.begin(), word_of);
  SetErrorInfo(0, nullptr);
  short result = 12345;
  const HRESULT status = callers[call.arguments.size()](object, call.slot, &result, words.data());
  const std::string name(call.method->name);
  if (SUCCEEDED(status)) {
    std::printf("%s Integer %d\n", name.c_str(), result);
    return;
  }
  const std::string description = error_description(object);
  std::printf("%s ERR %08lX %d %s\n", name.c_str(), static_cast<unsigned long>(status), result,
              description.c_str());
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

VARIANT variant_of(const Argument& argument) {
  VARIANT v;
  VariantInit(&v);
  if (argument.kind == zq::Kind::in_text) {
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = argument.text.get();  // borrowed: the argument keeps it
  } else {
    V_VT(&v) = VT_I2;
    V_I2(&v) = argument.number;
  }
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
  // Invoke takes the arguments last first.
  std::vector<VARIANT> arguments;
  std::transform(call.arguments.rbegin(), call.arguments.rend(), std::back_inserter(arguments),
                 variant_of);
  DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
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
  else if (V_VT(&result.value) == VT_I2)
    std::printf("%s Integer %d\n", name.c_str(), V_I2(&result.value));
  else
    std::printf("%s variant of type %d\n", name.c_str(), V_VT(&result.value));
}

// Only the platform's proxy manager answers IMultiQI; the component's objects do not.
bool is_proxy(IDispatch* object) {
  ComPtr<IMultiQI> multi;
  return SUCCEEDED(object->QueryInterface(IID_IMultiQI, multi.put_void()));
}

void use(IDispatch* object, const std::vector<Call>& calls) {
  std::printf("proxy %s\n", is_proxy(object) ? "yes" : "no");
  for (const Call& call : calls) call_early(object, call);
  for (const Call& call : calls) call_late(object, call);
}

bool reported(const char* what, HRESULT status) {
  if (FAILED(status)) std::printf("%s ERR %08lX\n", what, static_cast<unsigned long>(status));
  return FAILED(status);
}

HRESULT create(const CLSID& clsid, ComPtr<IDispatch>& object) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, dual_iid, object.put_void());
}

const CLSID dual_clsid = zq::platform_guid(dual.identity.clsid);

int created_in(DWORD model, bool by_program_id, const std::vector<Call>& calls) {
  ComApartment apartment(model);
  if (reported("apartment", apartment.status())) return 1;
  CLSID clsid = dual_clsid;
  if (by_program_id && reported("program identifier",
                                CLSIDFromProgID(widen(dual.identity.program_id).c_str(), &clsid)))
    return 1;
  ComPtr<IDispatch> object;
  if (reported("create", create(clsid, object))) return 1;
  use(object.get(), calls);
  return 0;
}

int direct(const std::vector<Call>& calls) {
  return created_in(COINIT_APARTMENTTHREADED, false, calls);
}
int mta_by_program_id(const std::vector<Call>& calls) {
  return created_in(COINIT_MULTITHREADED, true, calls);
}
int mta_by_class_id(const std::vector<Call>& calls) {
  return created_in(COINIT_MULTITHREADED, false, calls);
}

struct Handoff {
  IStream* stream;  // the marshaled interface; the second thread releases it
  const std::vector<Call>& calls;
  int outcome = 1;
};

DWORD WINAPI second_sta(void* parameter) {
  Handoff& handoff = *static_cast<Handoff*>(parameter);
  ComApartment apartment(COINIT_APARTMENTTHREADED);
  ComPtr<IDispatch> proxy;
  const HRESULT status = CoGetInterfaceAndReleaseStream(handoff.stream, dual_iid, proxy.put_void());
  if (reported("apartment", apartment.status()) || reported("unmarshal", status)) return 0;
  use(proxy.get(), handoff.calls);
  handoff.outcome = 0;
  return 0;
}

int sta_thread(const std::vector<Call>& calls) {
  ComApartment apartment(COINIT_APARTMENTTHREADED);
  if (reported("apartment", apartment.status())) return 1;
  ComPtr<IDispatch> object;
  if (reported("create", create(dual_clsid, object))) return 1;
  Handoff handoff{nullptr, calls};
  if (reported("marshal",
               CoMarshalInterThreadInterfaceInStream(dual_iid, object.get(), &handoff.stream)))
    return 1;
  const OwnedHandle thread(CreateThread(nullptr, 0, second_sta, &handoff, 0, nullptr));
  if (!thread) {
    const HRESULT failure = HRESULT_FROM_WIN32(GetLastError());
    // Unmarshaled here only so that the stream and the reference it holds are released.
    ComPtr<IDispatch> unused;
    CoGetInterfaceAndReleaseStream(handoff.stream, dual_iid, unused.put_void());
    reported("thread", failure);
    return 1;
  }
  // The object's apartment serves the other thread's calls while it waits for that thread.
  HANDLE handles[] = {thread.get()};
  DWORD which = 0;
  if (reported("wait", CoWaitForMultipleHandles(0, INFINITE, 1, handles, &which))) return 1;
  return handoff.outcome;
}

struct Apartment {
  std::string_view name;
  int (*run)(const std::vector<Call>&);
};

constexpr Apartment apartments[] = {
    {"direct", direct},
    {"mta-progid", mta_by_program_id},
    {"mta-clsid", mta_by_class_id},
    {"sta-thread", sta_thread},
};

}  // namespace

int main(int argc, char** argv) {
  const auto apartment =
      argc == 3 ? std::ranges::find(apartments, std::string_view(argv[2]), &Apartment::name)
                : std::end(apartments);
  std::vector<Call> calls;
  if (apartment == std::end(apartments) || !read_calls(argv[1], calls)) {
    std::printf("usage: apartment_client <calls file> direct|mta-progid|mta-clsid|sta-thread\n");
    return 2;
  }
  const int outcome = apartment->run(calls);
  std::printf("END\n");
  std::fflush(stdout);
  return outcome;
}
