// A client of any class of the component that knows nothing of its method table: the test driver
// writes what it does into a plan from the rows of the class's documentation. It calls methods
// early-bound, through their interface slots as a C++ or VB6 client compiled against the type
// library does, and late-bound, through Invoke with the argument forms that script hosts and
// other callers use.
//   rows_client <plan>
// Each line of the plan is one step, its fields separated by tabs, texts in UTF-8:
//   progid <program identifier>
//       creates an object of the class, in place of the one before; prints
//       "progid <class identifier>"
//   interface <identifier>
//       prints "interface <identifier> same" when the object answers with its own pointer
//   dispid <name>
//       prints "dispid <name> <DISPID in hex>"
//   key <key under HKEY_CLASSES_ROOT> <value name, empty for the default value>
//       prints "key <value>"
//   call <slot> <name> int16|variant <kind>[/<room>][:<type>]=<value>...
//       calls the slot with arguments in the forms of their kinds; the variant of an output kind
//       holds a text before the call, or a value of the type given: I2, I4 or EMPTY; prints
//       "<name> <type> <result>", or on failure "<name> ERR <status> <description>" and
//       "<name>.result <type> <result>"
//   invoke <label> object|typeinfo <name> <named parameter or -> <form>:<type>:<value>...
//       calls the object's Invoke, or the platform's ITypeInfo::Invoke of the interface, with each
//       argument as a reference to a variant (form ref), a reference of its type (typed) or a
//       value (value), of type I2, I4, BSTR, EMPTY or DISPATCH (null); the named parameter, if
//       any, is the last argument; prints "<label> <status> <argument error> <type> <result>"
// After each call, "<name or label>.<position> <type> <value>" shows the caller's variable of
// each argument that is not a plain value. A call or invoke that leaves more or fewer strings
// alive than it found, once the client has freed its own, adds "<name or label>.strings <change>".
// END comes last. Type names and shown texts are those of the script clients (clients.py), so that
// the driver compares the three clients alike.

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_text.h"
#include "com_apartment.h"
#include "core/com/com_ptr.h"
#include "core/platform/pal_testing.h"
#include "heap_watch.h"
#include "slot_call.h"

namespace {

using zq::com::ComPtr;
using zqtest::fields_of;
using zqtest::OwnedText;
using zqtest::widen;

// A variant that is cleared on every path.
struct Variant {
  Variant() { VariantInit(&value); }
  ~Variant() { VariantClear(&value); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT value;
};

std::string hex(HRESULT status) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(status));
  return text;
}

// Printable ASCII as it is, every other character escaped, as the script clients show a text.
std::string shown(const wchar_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const unsigned c = text[i];
    char escaped[8];
    if (c >= 0x20 && c < 0x7F && c != '\\')
      out += static_cast<char>(c);
    else
      out.append(escaped,
                 std::snprintf(escaped, sizeof escaped, c < 0x100 ? "\\x%02x" : "\\u%04x", c));
  }
  return out;
}

std::string shown(BSTR text) {
  return shown(text, SysStringLen(text));
}

// The script clients' type name of a variant and its shown value.
std::string described(const VARIANT& v) {
  switch (V_VT(&v)) {
    case VT_EMPTY:
      return "Empty ";
    case VT_I2:
      return "Integer " + std::to_string(V_I2(&v));
    case VT_I4:
      return "Long " + std::to_string(V_I4(&v));
    case VT_BSTR:
      return "String " + shown(V_BSTR(&v));
    default:
      return "VarType" + std::to_string(V_VT(&v)) + " ";
  }
}

std::string text_of(const GUID& id) {
  wchar_t text[40];
  const int n = StringFromGUID2(id, text, std::size(text));
  return n > 0 ? shown(text, n - 1) : "<no identifier>";
}

std::string error_description() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return "<no error object>";
  BSTR description = nullptr;
  info->GetDescription(&description);
  const OwnedText owned(description);
  return shown(description);
}

short number_of(std::string_view field) {
  return static_cast<short>(std::strtol(std::string(field).c_str(), nullptr, 10));
}

void set_text(VARIANT& v, std::string_view utf8) {
  const std::wstring text = widen(utf8);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// One plan of steps against one object.
class Client {
 public:
  void step(const std::vector<std::string_view>& fields);

 private:
  void create(std::string_view program_id);
  void query(std::string_view identifier);
  void dispid(std::string_view name);
  void key(std::string_view path, std::string_view value_name);
  void call(const std::vector<std::string_view>& fields);
  void invoke(const std::vector<std::string_view>& fields);
  template <class Step>
  void counting_strings(std::string_view label, const Step& run);
  DISPID id_of(std::string_view name, std::string_view parameter, DISPID& parameter_id);
  ComPtr<ITypeInfo> interface_type_info();

  ComPtr<IDispatch> object_;
};

void Client::step(const std::vector<std::string_view>& fields) {
  const std::string_view what = fields[0];
  if (what == "progid" && fields.size() == 2)
    create(fields[1]);
  else if (!object_)
    std::printf("%.*s ERR no object\n", static_cast<int>(what.size()), what.data());
  else if (what == "interface" && fields.size() == 2)
    query(fields[1]);
  else if (what == "dispid" && fields.size() == 2)
    dispid(fields[1]);
  else if (what == "key" && fields.size() == 3)
    key(fields[1], fields[2]);
  else if (what == "call" && fields.size() >= 4)
    counting_strings(fields[2], [&] { call(fields); });
  else if (what == "invoke" && fields.size() >= 5)
    counting_strings(fields[1], [&] { invoke(fields); });
  else
    std::printf("plan ERR cannot read a step \"%.*s\"\n", static_cast<int>(what.size()),
                what.data());
}

// The error object that a failed call leaves on the thread is the client's to drop, before it
// counts on both sides.
// A block freed twice shows only once the client frees what it holds, at the end of the step.
template <class Step>
void Client::counting_strings(std::string_view label, const Step& run) {
  SetErrorInfo(0, nullptr);
  const int64_t before = zq::pal::testing::live_strings();
  const uint64_t double_frees = zq::pal::testing::frees_of_freed_blocks();
  run();
  SetErrorInfo(0, nullptr);
  const int64_t change = zq::pal::testing::live_strings() - before;
  if (change != 0)
    std::printf("%.*s.strings %+lld\n", static_cast<int>(label.size()), label.data(),
                static_cast<long long>(change));
  if (const uint64_t more = zq::pal::testing::frees_of_freed_blocks() - double_frees)
    std::printf("%.*s.heap %llu frees of freed blocks\n", static_cast<int>(label.size()),
                label.data(), static_cast<unsigned long long>(more));
}

// Right after a call, every text that the caller still holds must be a live block: one that the
// callee freed under it would be freed a second time by the caller.
void check_texts_live(const std::string& label, size_t position, const VARIANT& v) {
  if (V_VT(&v) == VT_BSTR && V_BSTR(&v) != nullptr && !zq::pal::testing::is_live_text(V_BSTR(&v)))
    std::printf("%s.heap argument %zu holds a freed text\n", label.c_str(), position);
}

void Client::create(std::string_view program_id) {
  CLSID clsid{};
  const HRESULT found = CLSIDFromProgID(widen(program_id).c_str(), &clsid);
  if (FAILED(found)) {
    std::printf("progid ERR %s\n", hex(found).c_str());
    return;
  }
  std::printf("progid %s\n", text_of(clsid).c_str());
  const HRESULT created =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object_.put_void());
  if (FAILED(created)) {
    std::printf("create ERR %s\n", hex(created).c_str());
    return;
  }
  // The component loads its type information on the first request that needs it and keeps it
  // until it unloads: asked for here, it is not counted among the strings that a call leaves.
  ComPtr<ITypeInfo> loaded;
  object_->GetTypeInfo(0, LOCALE_USER_DEFAULT, loaded.put());
}

void Client::query(std::string_view identifier) {
  IID iid{};
  const std::string text(identifier);
  if (FAILED(IIDFromString(widen(text).c_str(), &iid))) {
    std::printf("interface %s ERR not an identifier\n", text.c_str());
    return;
  }
  ComPtr<IUnknown> answer;
  const HRESULT status = object_->QueryInterface(iid, answer.put_void());
  if (FAILED(status))
    std::printf("interface %s ERR %s\n", text.c_str(), hex(status).c_str());
  else
    std::printf("interface %s %s\n", text.c_str(),
                answer.get() == static_cast<IUnknown*>(object_.get()) ? "same" : "other");
}

DISPID Client::id_of(std::string_view name, std::string_view parameter, DISPID& parameter_id) {
  std::wstring names[] = {widen(name), widen(parameter)};
  LPOLESTR pointers[] = {names[0].data(), names[1].data()};
  DISPID ids[] = {DISPID_UNKNOWN, DISPID_UNKNOWN};
  object_->GetIDsOfNames(IID_NULL, pointers, parameter.empty() ? 1 : 2, LOCALE_USER_DEFAULT, ids);
  parameter_id = ids[1];
  return ids[0];
}

void Client::dispid(std::string_view name) {
  DISPID unused;
  std::printf("dispid %.*s %s\n", static_cast<int>(name.size()), name.data(),
              hex(id_of(name, {}, unused)).c_str());
}

void Client::key(std::string_view path, std::string_view value_name) {
  const std::wstring key = widen(path);
  const std::wstring name = widen(value_name);
  wchar_t value[MAX_PATH];
  DWORD size = sizeof value;
  const LONG status =
      RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name.empty() ? nullptr : name.c_str(),
                   RRF_RT_REG_SZ, nullptr, value, &size);
  if (status != ERROR_SUCCESS)
    std::printf("key ERR %ld\n", status);
  else
    std::printf("key %s\n", shown(value, size / sizeof(wchar_t) - 1).c_str());
}

// How a slot takes an argument of each kind.
enum class Passing { text, number, number_reference, text_reference, variant_reference };

struct KindForm {
  std::string_view kind;
  Passing passing;
};

constexpr KindForm kind_forms[] = {
    {"in-text", Passing::text},
    {"in-int16", Passing::number},
    {"in-flag", Passing::number},
    {"ref-int16-value", Passing::number_reference},
    {"ref-int16-address", Passing::number_reference},
    {"out-text", Passing::variant_reference},
    {"out-text-raw", Passing::variant_reference},
    {"ref-text", Passing::text_reference},
    {"ref-text-address", Passing::text_reference},
};

// Every argument lives in a variant of the caller's, whose value the slot receives or refers to.
struct SlotArgument {
  Passing passing = Passing::text;
  // An in-text that the native answers into carries its room; its caller's text is shown too.
  bool shown = false;
  Variant variable;
};

// A variable of the type named: I2, I4, BSTR, EMPTY or DISPATCH (a null one).
bool set_typed(VARIANT& v, std::string_view type, std::string_view value) {
  if (type == "I2") {
    V_VT(&v) = VT_I2;
    V_I2(&v) = number_of(value);
  } else if (type == "I4") {
    V_VT(&v) = VT_I4;
    V_I4(&v) = std::strtol(std::string(value).c_str(), nullptr, 10);
  } else if (type == "BSTR") {
    set_text(v, value);
  } else if (type == "DISPATCH") {
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = nullptr;
  } else if (type != "EMPTY") {
    return false;
  }
  return true;
}

bool read_argument(std::string_view field, SlotArgument& argument) {
  const size_t equals = field.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view form = field.substr(0, equals);
  const size_t colon = form.find(':');
  const std::string_view kind_and_room = form.substr(0, colon);
  const std::string_view held = colon == std::string_view::npos ? "BSTR" : form.substr(colon + 1);
  const std::string_view kind = kind_and_room.substr(0, kind_and_room.find('/'));
  const std::string_view value = field.substr(equals + 1);
  for (const KindForm& form : kind_forms) {
    if (form.kind != kind) continue;
    argument.passing = form.passing;
    argument.shown = form.passing != Passing::text && form.passing != Passing::number;
    argument.shown = argument.shown || kind != kind_and_room;
    VARIANT& v = argument.variable.value;
    if (form.passing == Passing::number || form.passing == Passing::number_reference) {
      V_VT(&v) = VT_I2;
      V_I2(&v) = number_of(value);
      return true;
    }
    // Only an output's variant may hold something else than a text before the call.
    if (held != "BSTR" && form.passing != Passing::variant_reference) return false;
    return set_typed(v, held, value);
  }
  return false;
}

// Every argument of a stdcall method takes one 32-bit stack word, a short its sign-extended value,
// so one caller per argument count reaches every slot.
using zqtest::Word;

Word word_of(SlotArgument& argument) {
  VARIANT& v = argument.variable.value;
  switch (argument.passing) {
    case Passing::text:
      return reinterpret_cast<Word>(V_BSTR(&v));
    case Passing::number:
      return static_cast<Word>(static_cast<intptr_t>(V_I2(&v)));
    case Passing::number_reference:
      return reinterpret_cast<Word>(&V_I2(&v));
    case Passing::text_reference:
      return reinterpret_cast<Word>(&V_BSTR(&v));
    case Passing::variant_reference:
      return reinterpret_cast<Word>(&v);
  }
  return 0;
}

void show_arguments(const std::string& label, const std::vector<SlotArgument>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i)
    if (arguments[i].shown)
      std::printf("%s.%zu %s\n", label.c_str(), i + 1,
                  described(arguments[i].variable.value).c_str());
}

void Client::call(const std::vector<std::string_view>& fields) {
  const int slot = number_of(fields[1]);
  const std::string name(fields[2]);
  const bool variant_result = fields[3] == "variant";
  std::vector<SlotArgument> arguments(fields.size() - 4);
  if (arguments.size() > zqtest::max_words) {
    std::printf("%s ERR more arguments than the client can pass\n", name.c_str());
    return;
  }
  std::array<Word, zqtest::max_words> words{};
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!read_argument(fields[i + 4], arguments[i])) {
      std::printf("%s ERR cannot read argument %zu\n", name.c_str(), i + 1);
      return;
    }
    words[i] = word_of(arguments[i]);
  }
  // Results that the call must overwrite: 12345, and a variant that is not empty.
  short number = 12345;
  Variant variant;
  V_VT(&variant.value) = VT_I4;
  V_I4(&variant.value) = 12345;
  void* result = variant_result ? static_cast<void*>(&variant.value) : &number;
  SetErrorInfo(0, nullptr);
  const HRESULT status =
      zqtest::call_slot_with_words(object_.get(), slot, result, words.data(), arguments.size());
  const std::string answer =
      variant_result ? described(variant.value) : "Integer " + std::to_string(number);
  if (SUCCEEDED(status)) {
    std::printf("%s %s\n", name.c_str(), answer.c_str());
  } else {
    std::printf("%s ERR %s %s\n", name.c_str(), hex(status).c_str(), error_description().c_str());
    std::printf("%s.result %s\n", name.c_str(), answer.c_str());
  }
  for (size_t i = 0; i < arguments.size(); ++i)
    check_texts_live(name, i + 1, arguments[i].variable.value);
  show_arguments(name, arguments);
}

// The caller's variable of one late-bound argument, and what Invoke receives for it.
struct InvokeArgument {
  Variant variable;
  VARIANTARG passed;
};

bool read_invoke_argument(std::string_view field, InvokeArgument& argument) {
  const size_t first = field.find(':');
  const size_t second = field.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  const std::string_view form = field.substr(0, first);
  const std::string_view type = field.substr(first + 1, second - first - 1);
  const std::string_view value = field.substr(second + 1);
  VARIANT& v = argument.variable.value;
  if (!set_typed(v, type, value)) return false;
  VARIANTARG& passed = argument.passed;
  if (form == "ref") {
    V_VT(&passed) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&passed) = &v;
  } else if (form == "typed") {
    V_VT(&passed) = VT_BYREF | V_VT(&v);
    // Every member of the variant's value starts at its first byte.
    V_BYREF(&passed) = &V_I2(&v);
  } else if (form == "value") {
    passed = v;  // borrowed: the variable keeps what it refers to
  } else {
    return false;
  }
  return true;
}

// The half of the dual interface that describes its vtable, as the component's Invoke uses it.
ComPtr<ITypeInfo> Client::interface_type_info() {
  ComPtr<ITypeInfo> dispatch, vtable;
  HREFTYPE half = 0;
  if (SUCCEEDED(object_->GetTypeInfo(0, LOCALE_USER_DEFAULT, dispatch.put())) &&
      SUCCEEDED(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &half)))
    dispatch->GetRefTypeInfo(half, vtable.put());
  return vtable;
}

void Client::invoke(const std::vector<std::string_view>& fields) {
  const std::string label(fields[1]);
  const bool through_type_info = fields[2] == "typeinfo";
  const std::string_view named = fields[4] == "-" ? std::string_view{} : fields[4];
  std::vector<InvokeArgument> arguments(fields.size() - 5);
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!read_invoke_argument(fields[i + 5], arguments[i])) {
      std::printf("%s ERR cannot read argument %zu\n", label.c_str(), i + 1);
      return;
    }
  }
  DISPID named_id = DISPID_UNKNOWN;
  const DISPID id = id_of(fields[3], named, named_id);
  // Invoke takes the arguments last first, a named one before the others.
  std::vector<VARIANTARG> passed;
  for (auto a = arguments.rbegin(); a != arguments.rend(); ++a) passed.push_back(a->passed);
  DISPPARAMS params{passed.data(), named.empty() ? nullptr : &named_id,
                    static_cast<UINT>(passed.size()), named.empty() ? 0u : 1u};
  Variant result;
  EXCEPINFO exception{};
  UINT argument_error = static_cast<UINT>(-1);
  HRESULT status = E_NOINTERFACE;
  if (!through_type_info) {
    status = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                             &result.value, &exception, &argument_error);
  } else if (ComPtr<ITypeInfo> info = interface_type_info()) {
    status = info->Invoke(object_.get(), id, DISPATCH_METHOD, &params, &result.value, &exception,
                          &argument_error);
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    check_texts_live(label, i + 1, arguments[i].variable.value);
    check_texts_live(label, i + 1, passed[arguments.size() - 1 - i]);
  }
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  std::printf("%s %s %d %s\n", label.c_str(), hex(status).c_str(), static_cast<int>(argument_error),
              described(result.value).c_str());
  for (size_t i = 0; i < arguments.size(); ++i)
    std::printf("%s.%zu %s\n", label.c_str(), i + 1,
                described(arguments[i].variable.value).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::ifstream plan(argc == 2 ? argv[1] : "", std::ios::binary);
  if (!plan) {
    std::printf("usage: rows_client <plan>\n");
    return 2;
  }
  zq::pal::testing::watch_heap();
  ComApartment apartment;
  if (FAILED(apartment.status())) return 1;
  {
    Client client;
    for (std::string line; std::getline(plan, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) client.step(fields_of(line));
    }
  }
  std::printf("END\n");
  std::fflush(stdout);
  return 0;
}
