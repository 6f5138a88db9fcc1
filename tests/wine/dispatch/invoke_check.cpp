// Invoke of every class against the platform's ITypeInfo::Invoke on the same type information
// (the interface form, with the object as instance), over one method of each signature among the
// classes. Both get the same argument sets, case by case: values of each parameter's type, values
// that convert to it and values that do not, typed references, references to VARIANTs as VBScript
// passes its variables, missing and extra arguments, named arguments, other kinds of invocation,
// null pointers and null pieces of DISPPARAMS; then whole argument lists drawn at random (seeded),
// every parameter's form drawn on its own. Compared: status, argument-error index, result,
// EXCEPINFO, the thread's error object, every argument and what it refers to afterwards, and what
// the stand-in device library received. Where the component answers differently on purpose, the
// expectation says what the caller must see instead (see Departure). Every call of the component
// runs under a watch of the heap: a text of the caller's that it freed, a block freed twice or a
// string that nobody owns afterwards is a difference too. Before all that: common calls are
// served without the type library.
//   dispatch_invoke_check <path of ZarpenQuintor.ocx> [seed]
// The stand-in Zarpenframework.dll lies beside this program.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/platform/pal_testing.h"
#include "dispatch_support.h"
#include "heap_watch.h"
#include "slot_call.h"
#include "standin_core.h"

namespace {

using zq::Kind;
using zq::Method;
using zqtest::ComPtr;
using zqtest::hex;

// ---------------------------------------------------------------------------------------------
// The stand-in's answers and its record of what it received.

// Every entry returns 40000 (result -25536) and writes into everything it may write into, so that
// what comes back through each kind shows.
std::string standin_script() {
  std::string script;
  for (const zq::standin::Entry& e : zq::standin::entries) {
    script += std::string(e.name) + " 40000";
    for (size_t i = 0; i < e.method->args.size(); ++i) {
      const std::string at = " " + std::to_string(i + 1) + "=";
      switch (e.method->args[i].kind) {
        case Kind::in_text:
          script += at + "\"zz\"";  // into the copy only: never seen by the caller
          break;
        case Kind::out_text:
        case Kind::out_text_raw:
          script += at + "\" fora \"";
          break;
        case Kind::ref_text:
          script += at + "\"xy\"";
          break;
        case Kind::ref_text_address:
          script += at + "\"novo\"";
          break;
        case Kind::ref_int16_address:
          script += at + "7";
          break;
        case Kind::in_int16:
        case Kind::in_flag:
        case Kind::ref_int16_value:
          break;
      }
    }
    script += "\n";
  }
  return script;
}

class RecordLog {
 public:
  explicit RecordLog(std::string path) : path_(std::move(path)) {}

  // The lines appended since the last call.
  std::vector<std::string> take() {
    std::ifstream file(path_, std::ios::binary);
    std::vector<std::string> lines;
    if (!file) return lines;
    file.seekg(static_cast<std::streamoff>(read_));
    const std::string added{std::istreambuf_iterator<char>(file), {}};
    read_ += added.size();
    size_t start = 0;
    for (size_t end; (end = added.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(added.substr(start, end - start));
    return lines;
  }

 private:
  std::string path_;
  size_t read_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Arguments, and how they look after a call.

std::string describe_text(BSTR text) {
  if (text == nullptr) return "null";
  std::string out = "\"";
  for (UINT i = 0; i < SysStringLen(text); ++i) {
    const wchar_t c = text[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escape[12];
      wsprintfA(escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out + "\"";
}

// A VARIANT that refers to nothing.
std::string describe_value(const VARIANT& v) {
  const VARTYPE vt = V_VT(&v);
  switch (vt) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_NULL:
      return "NULL";
    case VT_I2:
      return "I2 " + std::to_string(V_I2(&v));
    case VT_I4:
      return "I4 " + std::to_string(V_I4(&v));
    case VT_R8:
      return "R8 " + std::to_string(V_R8(&v));
    case VT_BOOL:
      return "BOOL " + std::to_string(V_BOOL(&v));
    case VT_BSTR:
      return "BSTR " + describe_text(V_BSTR(&v));
    case VT_ERROR:
      return "ERROR " + hex(static_cast<unsigned long>(V_ERROR(&v)));
    case VT_DISPATCH:
      return V_DISPATCH(&v) == nullptr ? "DISPATCH null" : "DISPATCH";
    default:
      return "VT " + hex(vt);
  }
}

// One argument of a call and everything that it may refer to, alive for the call.
struct Argument {
  VARIANTARG value;  // what DISPPARAMS holds
  VARIANT variable;  // what a VARIANT reference designates
  VARIANT inner;     // what a reference in the variable designates
  BSTR text = nullptr;
  SHORT number = 0;
  LONG long_number = 0;
  VARIANT_BOOL flag = 0;

  Argument() {
    VariantInit(&value);
    VariantInit(&variable);
    VariantInit(&inner);
  }
  ~Argument() {
    VariantClear(&value);
    VariantClear(&variable);
    VariantClear(&inner);
    SysFreeString(text);
  }
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;

  std::string target(const void* p) const {
    if (p == nullptr) return "null";
    if (p == &variable) return "variable";
    if (p == &inner) return "inner";
    if (p == &text) return "text";
    if (p == &number) return "number";
    if (p == &long_number) return "long_number";
    if (p == &flag) return "flag";
    return "elsewhere";
  }

  // A reference to one of the argument's own cells is shown with what the cell holds; any other
  // is not followed, as it may be gone.
  std::string describe(const VARIANT& v) const {
    if ((V_VT(&v) & VT_BYREF) != 0) {
      const std::string where = target(V_BYREF(&v));
      std::string out = "&" + hex(V_VT(&v) & ~VT_BYREF) + " " + where;
      if (where == "variable") out += " " + describe(variable);
      if (where == "inner") out += " " + describe(inner);
      if (where == "text") out += " " + describe_text(text);
      if (where == "number") out += " " + std::to_string(number);
      if (where == "long_number") out += " " + std::to_string(long_number);
      if (where == "flag") out += " " + std::to_string(flag);
      return out;
    }
    return describe_value(v);
  }

  std::string describe() const {
    return describe(value) + " | variable " + describe(variable) + " | inner " + describe(inner) +
           " | text " + describe_text(text) + " | number " + std::to_string(number);
  }

  // The texts that the caller holds in the argument, which must all be live after a call.
  std::vector<BSTR> texts() const {
    std::vector<BSTR> held{text};
    for (const VARIANT* v : {&value, &variable, &inner})
      if (V_VT(v) == VT_BSTR) held.push_back(V_BSTR(v));
    return held;
  }
};

// What an argument is to the caller who makes it, declared with each form rather than read back
// from its bits, so that the rules below do not share a reading with the component's code.
enum class Is {
  value,                    // a value passed by value
  missing,                  // the value that says that no argument was given
  reference,                // a typed reference to a cell of the caller's
  null_reference,           // a typed reference without a cell
  bad_type,                 // a reference to a type that no VARIANT may refer to
  variable,                 // a reference to a VARIANT variable that holds a value
  variable_with_reference,  // a reference to a variable that holds a typed reference
  no_variable,              // a reference to a VARIANT without a variable
  variable_with_nothing,    // a reference to a variable that holds a reference without a cell
  chain,                    // a reference to a variable that holds another reference to a VARIANT
};

// How an argument is made: a value, a typed reference or a reference to a VARIANT.
struct Form {
  std::string name;
  std::function<void(Argument&)> make;
  Is is = Is::value;
};

void text_value(VARIANT& v, const wchar_t* s) {
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = s != nullptr ? SysAllocString(s) : nullptr;
}
void short_value(VARIANT& v, SHORT n) {
  V_VT(&v) = VT_I2;
  V_I2(&v) = n;
}
void long_value(VARIANT& v, LONG n) {
  V_VT(&v) = VT_I4;
  V_I4(&v) = n;
}
void flag_value(VARIANT& v, VARIANT_BOOL b) {
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = b;
}
void refer(Argument& a, VARTYPE type, void* cell) {
  V_VT(&a.value) = VT_BYREF | type;
  V_BYREF(&a.value) = cell;
}

// The variable that a reference to a VARIANT designates, made as `variable` says.
Form variable_form(const std::string& name, void (*fill)(VARIANT&)) {
  return {"VARIANT& " + name,
          [fill](Argument& a) {
            fill(a.variable);
            refer(a, VT_VARIANT, &a.variable);
          },
          Is::variable};
}

const std::vector<Form>& all_forms() {
  static const std::vector<Form> forms = {
      // Values.
      {"BSTR \"Ol\\u00E1\"", [](Argument& a) { text_value(a.value, L"Ol\u00e1"); }},
      {"BSTR null", [](Argument& a) { text_value(a.value, nullptr); }},
      {"BSTR \"12\"", [](Argument& a) { text_value(a.value, L"12"); }},
      {"BSTR \"abc\"", [](Argument& a) { text_value(a.value, L"abc"); }},
      {"I2 -2", [](Argument& a) { short_value(a.value, -2); }},
      {"I4 5", [](Argument& a) { long_value(a.value, 5); }},
      {"I4 70000", [](Argument& a) { long_value(a.value, 70000); }},
      {"R8 2.5",
       [](Argument& a) {
         V_VT(&a.value) = VT_R8;
         V_R8(&a.value) = 2.5;
       }},
      {"BOOL -1", [](Argument& a) { flag_value(a.value, VARIANT_TRUE); }},
      {"BOOL 5", [](Argument& a) { flag_value(a.value, 5); }},
      {"EMPTY", [](Argument&) {}},
      {"NULL", [](Argument& a) { V_VT(&a.value) = VT_NULL; }},
      {"ERROR missing",
       [](Argument& a) {
         V_VT(&a.value) = VT_ERROR;
         V_ERROR(&a.value) = DISP_E_PARAMNOTFOUND;
       },
       Is::missing},
      {"DISPATCH null",
       [](Argument& a) {
         V_VT(&a.value) = VT_DISPATCH;
         V_DISPATCH(&a.value) = nullptr;
       }},
      // Typed references.
      {"BSTR& \"abcdef\"",
       [](Argument& a) {
         a.text = SysAllocString(L"abcdef");
         refer(a, VT_BSTR, &a.text);
       },
       Is::reference},
      {"BSTR& \"\"",
       [](Argument& a) {
         a.text = SysAllocString(L"");
         refer(a, VT_BSTR, &a.text);
       },
       Is::reference},
      {"BSTR& to null", [](Argument& a) { refer(a, VT_BSTR, &a.text); }, Is::reference},
      {"BSTR& null", [](Argument& a) { refer(a, VT_BSTR, nullptr); }, Is::null_reference},
      {"I2& 9",
       [](Argument& a) {
         a.number = 9;
         refer(a, VT_I2, &a.number);
       },
       Is::reference},
      {"I2& null", [](Argument& a) { refer(a, VT_I2, nullptr); }, Is::null_reference},
      {"I4& 9",
       [](Argument& a) {
         a.long_number = 9;
         refer(a, VT_I4, &a.long_number);
       },
       Is::reference},
      {"BOOL& -1",
       [](Argument& a) {
         a.flag = VARIANT_TRUE;
         refer(a, VT_BOOL, &a.flag);
       },
       Is::reference},
      // References to VARIANTs, as VBScript passes its variables.
      variable_form("BSTR \"abcdef\"", [](VARIANT& v) { text_value(v, L"abcdef"); }),
      variable_form("BSTR \"34\"", [](VARIANT& v) { text_value(v, L"34"); }),
      variable_form("I2 9", [](VARIANT& v) { short_value(v, 9); }),
      variable_form("I4 11", [](VARIANT& v) { long_value(v, 11); }),
      variable_form("I4 70000", [](VARIANT& v) { long_value(v, 70000); }),
      variable_form("BOOL -1", [](VARIANT& v) { flag_value(v, VARIANT_TRUE); }),
      variable_form("EMPTY", [](VARIANT&) {}),
      variable_form("NULL", [](VARIANT& v) { V_VT(&v) = VT_NULL; }),
      {"VARIANT& BSTR& \"abc\"",
       [](Argument& a) {
         a.text = SysAllocString(L"abc");
         V_VT(&a.variable) = VT_BYREF | VT_BSTR;
         V_BSTRREF(&a.variable) = &a.text;
         refer(a, VT_VARIANT, &a.variable);
       },
       Is::variable_with_reference},
      {"VARIANT& I2& 9",
       [](Argument& a) {
         a.number = 9;
         V_VT(&a.variable) = VT_BYREF | VT_I2;
         V_I2REF(&a.variable) = &a.number;
         refer(a, VT_VARIANT, &a.variable);
       },
       Is::variable_with_reference},
      {"VARIANT& null", [](Argument& a) { refer(a, VT_VARIANT, nullptr); }, Is::no_variable},
      {"VARIANT& VARIANT& BSTR \"abc\"",
       [](Argument& a) {
         text_value(a.inner, L"abc");
         V_VT(&a.variable) = VT_BYREF | VT_VARIANT;
         V_VARIANTREF(&a.variable) = &a.inner;
         refer(a, VT_VARIANT, &a.variable);
       },
       Is::chain},
      {"VARIANT& VARIANT& null",
       [](Argument& a) {
         V_VT(&a.variable) = VT_BYREF | VT_VARIANT;
         V_VARIANTREF(&a.variable) = nullptr;
         refer(a, VT_VARIANT, &a.variable);
       },
       Is::chain},
      {"VARIANT& BSTR& null",
       [](Argument& a) {
         V_VT(&a.variable) = VT_BYREF | VT_BSTR;
         V_BSTRREF(&a.variable) = nullptr;
         refer(a, VT_VARIANT, &a.variable);
       },
       Is::variable_with_nothing},
      // References to types that no VARIANT may refer to.
      {"EMPTY& null", [](Argument& a) { refer(a, VT_EMPTY, nullptr); }, Is::bad_type},
      {"NULL& to a number", [](Argument& a) { refer(a, VT_NULL, &a.number); }, Is::bad_type},
      {"VARIANT& EMPTY& to a number",
       [](Argument& a) {
         V_VT(&a.variable) = VT_BYREF | VT_EMPTY;
         V_BYREF(&a.variable) = &a.number;
         refer(a, VT_VARIANT, &a.variable);
       },
       Is::bad_type},
  };
  return forms;
}

const Form& form_named(const std::string& name) {
  for (const Form& f : all_forms())
    if (f.name == name) return f;
  throw std::runtime_error("no form " + name);
}

// What a compiled client passes: each parameter's own type.
const Form& typed_form(Kind kind) {
  switch (kind) {
    case Kind::in_text:
      return form_named("BSTR \"Ol\\u00E1\"");
    case Kind::in_int16:
      return form_named("I2 -2");
    case Kind::in_flag:
      return form_named("BOOL -1");
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return form_named("I2& 9");
    case Kind::out_text:
    case Kind::out_text_raw:
      return form_named("VARIANT& EMPTY");
    case Kind::ref_text:
    case Kind::ref_text_address:
      return form_named("BSTR& \"abcdef\"");
  }
  throw std::runtime_error("unknown kind");
}

// What VBScript passes: every argument a variable.
const Form& script_form(Kind kind) {
  switch (kind) {
    case Kind::in_text:
    case Kind::ref_text:
    case Kind::ref_text_address:
      return form_named("VARIANT& BSTR \"abcdef\"");
    case Kind::in_int16:
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return form_named("VARIANT& I4 11");
    case Kind::in_flag:
      return form_named("VARIANT& BOOL -1");
    case Kind::out_text:
    case Kind::out_text_raw:
      return form_named("VARIANT& EMPTY");
  }
  throw std::runtime_error("unknown kind");
}

// What JScript passes: every argument a value.
const Form& value_form(Kind kind) {
  switch (kind) {
    case Kind::in_text:
    case Kind::ref_text:
    case Kind::ref_text_address:
      return form_named("BSTR \"abc\"");
    case Kind::in_int16:
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return form_named("I4 5");
    case Kind::in_flag:
      return form_named("BOOL -1");
    case Kind::out_text:
    case Kind::out_text_raw:
      return form_named("EMPTY");
  }
  throw std::runtime_error("unknown kind");
}

// ---------------------------------------------------------------------------------------------
// A case, and what a caller sees of its outcome.

enum class Named { none, all_reversed, first, property_put, unknown_parameter, more_than_given };

const char* named_description(Named named) {
  switch (named) {
    case Named::none:
      return "none";
    case Named::all_reversed:
      return "all, last first";
    case Named::first:
      return "the first, the others by position";
    case Named::property_put:
      return "the first as DISPID_PROPERTYPUT";
    case Named::unknown_parameter:
      return "the first as a parameter that does not exist";
    case Named::more_than_given:
      return "more names than arguments";
  }
  return "?";
}

struct Case {
  Case(std::string what, DISPID member, WORD invoked = DISPATCH_METHOD)
      : label(std::move(what)), id(member), flags(invoked) {}

  std::string label;
  DISPID id;
  WORD flags;
  std::vector<const Form*> arguments;  // in parameter order; may be fewer or more than taken
  Named named = Named::none;
  bool null_params = false;
  bool null_rgvarg = false;  // only with no arguments
  bool null_result = false;
  bool null_exception = false;
  bool null_argument_error = false;
};

// What a callee left in the caller's EXCEPINFO. The caller fills it with these before the call.
struct ExceptionSeen {
  static constexpr WORD code_before = 0x1111;
  static constexpr SCODE scode_before = 0x2222;
  static constexpr DWORD help_context_before = 0x3333;
  static constexpr WORD reserved_before = 0x4444;
  static constexpr uintptr_t pointer_before = 0x5555;

  WORD code = code_before;
  WORD reserved = reserved_before;
  SCODE scode = scode_before;
  DWORD help_context = help_context_before;
  uintptr_t reserved_pointer = pointer_before;
  uintptr_t deferred_fill_in = pointer_before;
  std::string source, description, help_file;
  bool operator==(const ExceptionSeen&) const = default;

  static void fill(EXCEPINFO& e) {
    e = EXCEPINFO{};
    e.wCode = code_before;
    e.wReserved = reserved_before;
    e.scode = scode_before;
    e.dwHelpContext = help_context_before;
    e.pvReserved = reinterpret_cast<void*>(pointer_before);
    e.pfnDeferredFillIn = reinterpret_cast<HRESULT(__stdcall*)(EXCEPINFO*)>(pointer_before);
  }

  // Takes what the callee left, and frees its texts.
  static ExceptionSeen taken(EXCEPINFO& e) {
    ExceptionSeen seen{e.wCode,
                       e.wReserved,
                       e.scode,
                       e.dwHelpContext,
                       reinterpret_cast<uintptr_t>(e.pvReserved),
                       reinterpret_cast<uintptr_t>(e.pfnDeferredFillIn),
                       describe_text(e.bstrSource),
                       describe_text(e.bstrDescription),
                       describe_text(e.bstrHelpFile)};
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    SysFreeString(e.bstrHelpFile);
    return seen;
  }

  // The component fills an EXCEPINFO from nothing, as IDispatch::Invoke's contract has it; Wine 8's
  // Invoke keeps what the caller left in the fields it does not fill.
  void cleared_before_filling() {
    if (code == code_before) code = 0;
    if (reserved == reserved_before) reserved = 0;
    if (scode == scode_before) scode = 0;
    if (help_context == help_context_before) help_context = 0;
    if (reserved_pointer == pointer_before) reserved_pointer = 0;
    if (deferred_fill_in == pointer_before) deferred_fill_in = 0;
  }

  std::string describe() const {
    return "wCode " + hex(code) + " wReserved " + hex(reserved) + " scode " +
           hex(static_cast<unsigned long>(scode)) + " help context " + hex(help_context) +
           " pvReserved " + hex(reserved_pointer) + " pfnDeferredFillIn " + hex(deferred_fill_in) +
           " source " + source + " description " + description + " help file " + help_file;
  }
};

struct Outcome {
  HRESULT status = S_OK;
  UINT argument_error = 0;
  std::string result;
  ExceptionSeen exception;
  std::string error_object;
  std::vector<std::string> arguments;
  std::vector<std::string> records;
  std::vector<std::string> heap;  // what the watch of the heap saw go wrong
  bool operator==(const Outcome&) const = default;

  std::string describe() const {
    std::string out = "status " + hex(static_cast<unsigned long>(status)) + ", argument error " +
                      hex(argument_error) + ", result " + result + ", exception " +
                      exception.describe() + ", error object " + error_object + "\n";
    for (size_t i = 0; i < arguments.size(); ++i)
      out += "    argument " + std::to_string(i) + ": " + arguments[i] + "\n";
    for (const std::string& r : records) out += "    record: " + r + "\n";
    for (const std::string& h : heap) out += "    heap: " + h + "\n";
    return out;
  }
};

using Target = std::function<HRESULT(DISPID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)>;

// The component's IDispatch::Invoke of the object.
Target invoke_of(IDispatch* object) {
  return [object](DISPID id, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e, UINT* a) {
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, p, r, e, a);
  };
}

constexpr UINT untouched_argument_error = 0xA5A5;

std::string take_error_object() {
  ComPtr<IErrorInfo> error;
  if (GetErrorInfo(0, error.put()) != S_OK) return "none";
  BSTR description = nullptr;
  error->GetDescription(&description);
  const std::string out = describe_text(description);
  SysFreeString(description);
  return out;
}

// What the callee left in the arguments, seen before they are freed.
using Inspect = std::function<void(const std::vector<std::unique_ptr<Argument>>&)>;

enum class Watch { none, heap };

Outcome run(const Target& target, const Case& c, RecordLog& log, const Inspect& inspect = {},
            Watch watch = Watch::none) {
  namespace heap = zq::pal::testing;
  const int64_t strings_before = heap::live_strings();
  const uint64_t double_frees_before = heap::frees_of_freed_blocks();
  Outcome out;
  {
    std::vector<std::unique_ptr<Argument>> arguments;
    for (const Form* f : c.arguments) {
      arguments.push_back(std::make_unique<Argument>());
      f->make(*arguments.back());
    }
    // rgvarg holds the named arguments first, then the others last first.
    const size_t n = arguments.size();
    std::vector<VARIANTARG*> order;
    std::vector<DISPID> named;
    auto positional = [&](size_t from) {
      for (size_t i = n; i-- > from;) order.push_back(&arguments[i]->value);
    };
    switch (c.named) {
      case Named::none:
        positional(0);
        break;
      case Named::all_reversed:
        for (size_t i = n; i-- > 0;) {
          order.push_back(&arguments[i]->value);
          named.push_back(static_cast<DISPID>(i));
        }
        break;
      case Named::first:
      case Named::property_put:
      case Named::unknown_parameter:
        order.push_back(&arguments[0]->value);
        named.push_back(c.named == Named::first          ? 0
                        : c.named == Named::property_put ? DISPID_PROPERTYPUT
                                                         : 99);
        positional(1);
        break;
      case Named::more_than_given:
        positional(0);
        named.assign(n + 1, 0);
        break;
    }
    std::vector<VARIANTARG> rgvarg;
    for (VARIANTARG* v : order) rgvarg.push_back(*v);
    DISPPARAMS params{c.null_rgvarg ? nullptr : rgvarg.data(),
                      named.empty() ? nullptr : named.data(), static_cast<UINT>(rgvarg.size()),
                      static_cast<UINT>(named.size())};

    VARIANT result;
    long_value(result, 0x5A5A);
    EXCEPINFO exception;
    ExceptionSeen::fill(exception);
    UINT argument_error = untouched_argument_error;
    SetErrorInfo(0, nullptr);

    out.status = target(c.id, c.flags, c.null_params ? nullptr : &params,
                        c.null_result ? nullptr : &result, c.null_exception ? nullptr : &exception,
                        c.null_argument_error ? nullptr : &argument_error);
    out.argument_error = argument_error;
    out.records = log.take();
    out.error_object = take_error_object();
    out.exception = ExceptionSeen::taken(exception);
    // Every text left in DISPPARAMS is the caller's, as before the call.
    if (watch == Watch::heap) {
      for (size_t i = 0; i < rgvarg.size(); ++i)
        if (V_VT(&rgvarg[i]) == VT_BSTR && V_BSTR(&rgvarg[i]) != V_BSTR(order[i]))
          out.heap.push_back("the callee replaced the text of plain argument " + std::to_string(i));
      for (size_t i = 0; i < n; ++i)
        for (BSTR text : arguments[i]->texts())
          if (text != nullptr && !heap::is_live_text(text))
            out.heap.push_back("argument " + std::to_string(i) + " holds a freed text");
    }
    // What the callee did to the copies in DISPPARAMS goes back to the arguments that they are.
    for (size_t i = 0; i < order.size(); ++i) *order[i] = rgvarg[i];
    for (const auto& a : arguments) out.arguments.push_back(a->describe());
    if (inspect) inspect(arguments);
    out.result = describe_value(result);
    VariantClear(&result);
  }  // the caller frees all it holds
  if (watch == Watch::heap) {
    if (const uint64_t twice = heap::frees_of_freed_blocks() - double_frees_before)
      out.heap.push_back(std::to_string(twice) + " blocks freed twice");
    if (const int64_t left = heap::live_strings() - strings_before)
      out.heap.push_back(std::to_string(left) + " strings alive that nobody owns");
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The departures on purpose, told from what the caller must see.

VARTYPE referenced_type(Kind kind) {
  switch (kind) {
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return VT_I2;
    case Kind::ref_text:
    case Kind::ref_text_address:
      return VT_BSTR;
    default:
      return VT_EMPTY;
  }
}

bool is_output(Kind kind) {
  return kind == Kind::out_text || kind == Kind::out_text_raw;
}

// What the cells of an argument held after the platform's call.
struct Cells {
  SHORT number = 0;
  std::optional<std::wstring> text;
};

Cells cells_of(const Argument& a) {
  Cells cells{a.number, std::nullopt};
  if (a.text != nullptr) cells.text.emplace(a.text, SysStringLen(a.text));
  return cells;
}

BSTR copy_of(const std::optional<std::wstring>& text) {
  return text ? SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
}

// A typed reference to a value of the parameter's type, held in the argument's own cell.
Form typed_reference(VARTYPE type, const VARIANT& value) {
  if (type == VT_I2) {
    const SHORT number = V_I2(&value);
    return {"I2& to the value", [number](Argument& a) {
              a.number = number;
              refer(a, VT_I2, &a.number);
            }};
  }
  std::optional<std::wstring> text;
  if (V_BSTR(&value) != nullptr) text.emplace(V_BSTR(&value), SysStringLen(V_BSTR(&value)));
  return {"BSTR& to the value", [text](Argument& a) {
            a.text = copy_of(text);
            refer(a, VT_BSTR, &a.text);
          }};
}

std::vector<const Form*> typed_arguments(const Method& m) {
  std::vector<const Form*> forms;
  for (const zq::Arg& a : m.args) forms.push_back(&typed_form(a.kind));
  return forms;
}

std::unique_ptr<Argument> made(const Form& form) {
  auto a = std::make_unique<Argument>();
  form.make(*a);
  return a;
}

// The type that a typed reference refers to.
VARTYPE referred(const VARIANT& v) {
  return static_cast<VARTYPE>(V_VT(&v) & ~VT_BYREF);
}

// An argument that the component answers differently from the platform on purpose: the call goes
// as the platform's with platform_form in its place, and after it the caller finds what `after`
// makes of the argument as the caller made it.
struct Departure {
  Form platform_form;
  std::function<void(Argument& caller, const Cells& platform_cells, bool succeeded)> after;
};

// What a caller must see of one argument: refused before anything runs, with this answer (and,
// for an answer that names an argument, its index); or the platform's call, with the argument as
// given or as its departure says.
struct Rule {
  std::optional<HRESULT> refused;
  std::optional<Departure> departure;
};

Rule refused_with(HRESULT status) {
  return {status, std::nullopt};
}
Rule as_given() {
  return {};
}
Rule departs(Departure d) {
  return {std::nullopt, std::move(d)};
}

// The rules, by the parameter's kind and what the argument is to its caller:
// - A reference to a variable that holds another reference to a VARIANT, or a reference without a
//   cell, is refused with E_INVALIDARG, whatever the parameter: no client makes one, and Wine 8's
//   Invoke crashes on some (its VariantCopyInd follows the chain without a check).
// - A reference to VT_EMPTY or VT_NULL, with a cell or without, given or held by a variable, is no
//   valid VARIANT type: DISP_E_BADVARTYPE (Wine 8 answers a type mismatch for some parameters).
// - A plain value for an output stays as the caller passed it: the answer goes into a VARIANT of
//   the call's own, as with a reference to an empty variable. An output given a reference to a type
//   other than a text cannot take the answer: DISP_E_TYPEMISMATCH with its index, before anything
//   runs (the platform hands it to the method, which refuses it as an exception).
// - A plain value for a by-reference parameter (as JScript passes every argument, and VBScript its
//   constants and expressions) stays as the caller passed it: the platform converts it into a copy
//   that it writes back into the caller's value after the call, freeing a text that the caller
//   only lent. The call goes as with a typed reference to the converted value.
// - For a short* or BSTR* parameter, the platform refuses a reference to a VARIANT (as VBScript
//   passes each variable). The component takes one whose variable holds what converts to the
//   parameter's type: the call goes as with a typed reference to the converted value, and after a
//   successful call the variable holds what that reference's cell held, in the parameter's type
//   (but for a ref-int16-value, whose variable never changes); one that does not convert is a type
//   mismatch. A variable that holds a typed reference of the parameter's type (a VB Variant
//   holding a String by reference) is that typed reference: what it designates takes what the
//   cell took.
Rule rule_of(Kind kind, const Form& form) {
  const std::unique_ptr<Argument> given = made(form);
  switch (form.is) {
    case Is::chain:
    case Is::variable_with_nothing:
      return refused_with(E_INVALIDARG);
    case Is::bad_type:
      return refused_with(DISP_E_BADVARTYPE);
    default:
      break;
  }
  if (is_output(kind)) {
    switch (form.is) {
      case Is::value:
      case Is::missing:
        return departs({form_named("VARIANT& EMPTY"), [](Argument&, const Cells&, bool) {}});
      case Is::reference:
      case Is::null_reference:
        return referred(given->value) == VT_BSTR ? as_given() : refused_with(DISP_E_TYPEMISMATCH);
      case Is::variable_with_reference:
        return referred(given->variable) == VT_BSTR ? as_given()
                                                    : refused_with(DISP_E_TYPEMISMATCH);
      default:
        return as_given();
    }
  }
  const VARTYPE type = referenced_type(kind);
  if (type == VT_EMPTY) return as_given();  // by value: the platform's conversion
  if (form.is == Is::variable_with_reference) {
    if (referred(given->variable) != type) return as_given();
    VARIANT value;
    VariantInit(&value);
    VariantCopyInd(&value, &given->variable);
    Form typed = typed_reference(type, value);
    VariantClear(&value);
    return departs({typed, [type](Argument& a, const Cells& cells, bool) {
                      if (type == VT_I2) {
                        a.number = cells.number;
                      } else {
                        SysFreeString(a.text);
                        a.text = copy_of(cells.text);
                      }
                    }});
  }
  if (form.is != Is::value && form.is != Is::variable) return as_given();
  VARIANT converted;
  VariantInit(&converted);
  const bool variable = form.is == Is::variable;
  if (FAILED(VariantChangeType(&converted, variable ? &given->variable : &given->value, 0, type)))
    return variable ? refused_with(DISP_E_TYPEMISMATCH) : as_given();
  Form typed = typed_reference(type, converted);
  VariantClear(&converted);
  if (!variable) return departs({typed, [](Argument&, const Cells&, bool) {}});
  return departs({typed, [kind, type](Argument& a, const Cells& cells, bool succeeded) {
                    if (!succeeded || kind == Kind::ref_int16_value) return;
                    VariantClear(&a.variable);
                    if (type == VT_I2) {
                      short_value(a.variable, cells.number);
                    } else {
                      V_VT(&a.variable) = VT_BSTR;
                      V_BSTR(&a.variable) = copy_of(cells.text);
                    }
                  }});
}

// Where the case puts the argument of parameter i in rgvarg.
UINT index_in_rgvarg(const Case& c, size_t i) {
  const size_t n = c.arguments.size();
  if (c.named == Named::first || c.named == Named::unknown_parameter ||
      c.named == Named::property_put)
    return static_cast<UINT>(i == 0 ? 0 : n - i);
  return static_cast<UINT>(n - 1 - i);
}

// A call refused before anything runs: the answer, and the parameter that it names, if any.
struct Refusal {
  HRESULT status;
  std::optional<size_t> parameter;
};

// What the request is, answered before any argument is looked at: a method call without
// DISPPARAMS, with more names than arguments, with another argument count than the method's
// parameters, or naming a parameter that the method does not have (DISP_E_PARAMNOTFOUND with the
// name's index, as the contract has it; Wine 8 answers DISP_E_BADPARAMCOUNT).
std::optional<Refusal> request_refusal(const Method& m, const Case& c) {
  if (c.null_params || c.named == Named::more_than_given) return Refusal{E_INVALIDARG, {}};
  if (c.arguments.size() != m.args.size()) return Refusal{DISP_E_BADPARAMCOUNT, {}};
  if (c.named == Named::unknown_parameter || c.named == Named::property_put)
    return Refusal{DISP_E_PARAMNOTFOUND, 0};
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The comparisons.

struct Checker {
  const zq::ClassTable& table;
  Target component;
  Target platform;
  RecordLog& log;
  int differences = 0;
  int cases = 0;
  // The platform's answer to one argument among arguments of their parameters' own types.
  std::map<std::tuple<const Method*, size_t, std::string>, HRESULT> alone = {};

  void report(const std::string& label, const std::string& what, const Outcome& ours,
              const Outcome& theirs) {
    if (++differences <= 20)
      std::printf("%.*s.%s: %s\n  component %s  expected  %s",
                  static_cast<int>(table.identity.name.size()), table.identity.name.data(),
                  label.c_str(), what.c_str(), ours.describe().c_str(), theirs.describe().c_str());
  }

  HRESULT platform_alone(const Method& m, DISPID id, size_t position, const Form& form) {
    const auto key = std::make_tuple(&m, position, form.name);
    if (const auto found = alone.find(key); found != alone.end()) return found->second;
    Case probe{"alone", id};
    probe.arguments = typed_arguments(m);
    probe.arguments[position] = &form;
    return alone[key] = run(platform, probe, log).status;
  }

  // The component's answer against what the caller must see: the platform's answer for a request
  // that is no method call of the class's own, the rules for a refused one, and otherwise the
  // platform's call with each departure in its place. Named arguments are taken as the same
  // arguments by position.
  void check(const Method* m, const Case& c) {
    ++cases;
    if (m == nullptr || (c.flags & DISPATCH_METHOD) == 0) {
      Outcome expected = run(platform, c, log, {}, Watch::heap);
      if (expected.status == DISP_E_EXCEPTION && !c.null_exception)
        expected.exception.cleared_before_filling();
      const Outcome ours = run(component, c, log, {}, Watch::heap);
      if (!(ours == expected))
        report(c.label, "differs from the platform's answer", ours, expected);
      return;
    }
    if (const std::optional<Refusal> refusal = request_refusal(*m, c)) {
      refused_untouched(c, *refusal);
      return;
    }
    std::vector<Rule> rules;
    rules.reserve(c.arguments.size());  // the platform's case points into the rules
    Case for_platform = c;
    for_platform.named = Named::none;
    bool takes_a_variable = false;
    for (size_t i = 0; i < c.arguments.size(); ++i) {
      rules.push_back(rule_of(m->args[i].kind, *c.arguments[i]));
      const Rule& rule = rules.back();
      if (rule.refused) {
        refused_untouched(c, {*rule.refused, i});
        return;
      }
      if (rule.departure) {
        for_platform.arguments[i] = &rule.departure->platform_form;
        takes_a_variable =
            takes_a_variable || (c.arguments[i]->is == Is::variable && !is_output(m->args[i].kind));
      }
      // The platform takes the arguments in parameter order; the first that it refuses before
      // the call is the call's answer.
      const HRESULT status = platform_alone(*m, c.id, i, *for_platform.arguments[i]);
      if (FAILED(status) && status != DISP_E_EXCEPTION) {
        refused_untouched(c, {status, i});
        return;
      }
    }
    std::vector<Cells> cells;
    Outcome expected = run(platform, for_platform, log, [&](const auto& arguments) {
      for (const auto& a : arguments) cells.push_back(cells_of(*a));
    });
    for (size_t i = 0; i < rules.size(); ++i) {
      if (!rules[i].departure) continue;
      const std::unique_ptr<Argument> caller = made(*c.arguments[i]);
      rules[i].departure->after(*caller, cells[i], SUCCEEDED(expected.status));
      expected.arguments[i] = caller->describe();
    }
    if (expected.status == DISP_E_EXCEPTION && !c.null_exception)
      expected.exception.cleared_before_filling();
    const Outcome ours = run(component, c, log, {}, Watch::heap);
    if (!(ours == expected))
      report(c.label, "differs from what the caller must see", ours, expected);
    // A variable is a departure only while the platform refuses it.
    if (takes_a_variable && SUCCEEDED(ours.status) && SUCCEEDED(run(platform, c, log).status))
      report(c.label, "takes a variable on purpose, yet the platform takes it too", ours, expected);
  }

  // Refused before anything runs: the answer, and for a type mismatch or a parameter not found
  // the index in rgvarg of the argument that it names (Wine 8 leaves the index as the caller set
  // it); the result, EXCEPINFO, the error object and every argument as the caller left them,
  // nothing called, nothing freed or left.
  void refused_untouched(const Case& c, const Refusal& refusal) {
    const Outcome ours = run(component, c, log, {}, Watch::heap);
    EXCEPINFO as_filled;
    ExceptionSeen::fill(as_filled);
    Outcome expected;
    expected.status = refusal.status;
    const bool names_an_argument =
        refusal.status == DISP_E_TYPEMISMATCH || refusal.status == DISP_E_PARAMNOTFOUND;
    expected.argument_error = names_an_argument && refusal.parameter && !c.null_argument_error
                                  ? index_in_rgvarg(c, *refusal.parameter)
                                  : untouched_argument_error;
    expected.result = "I4 23130";
    expected.exception = ExceptionSeen::taken(as_filled);
    expected.error_object = "none";
    for (const Form* f : c.arguments) expected.arguments.push_back(made(*f)->describe());
    if (!(ours == expected)) report(c.label, "not refused untouched", ours, expected);
  }
};

std::string signature(const Method& m) {
  std::string s(1, static_cast<char>('0' + static_cast<int>(m.result)));
  for (const zq::Arg& a : m.args)
    s += std::string(zq::kind_name(a.kind)) + std::to_string(a.buffer_size) + ",";
  return s;
}

// The slots of the class whose signature (kinds, buffer sizes, result form) no method before had.
std::vector<size_t> representatives(const zq::ClassTable& c, std::vector<std::string>& seen) {
  std::vector<size_t> slots;
  for (size_t slot = 0; slot < c.methods.size(); ++slot) {
    const std::string s = signature(c.methods[slot]);
    if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
    seen.push_back(s);
    slots.push_back(slot);
  }
  return slots;
}

void check_method(Checker& k, size_t slot) {
  const Method& m = k.table.methods[slot];
  const std::string name(m.name);
  const DISPID id = static_cast<DISPID>(zq::dispid_of(k.table, slot));
  const std::vector<const Form*> typed = typed_arguments(m);
  auto with = [&](std::string label) {
    Case c{name + " " + label, id};
    c.arguments = typed;
    return c;
  };

  // Each argument in every form, the others of their parameter's type.
  for (size_t position = 0; position < m.args.size(); ++position) {
    const Kind kind = m.args[position].kind;
    for (const Form& f : all_forms()) {
      Case c = with("argument " + std::to_string(position + 1) + " (" +
                    std::string(zq::kind_name(kind)) + ") as " + f.name);
      c.arguments[position] = &f;
      k.check(&m, c);
    }
  }
  // Other kinds of invocation.
  for (WORD flags :
       {DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT,
        DISPATCH_PROPERTYPUTREF, DISPATCH_METHOD | DISPATCH_PROPERTYPUT, 0}) {
    Case c = with("flags " + hex(flags));
    c.flags = flags;
    k.check(&m, c);
    // What the request is decides before any argument is looked at: a chain of references that
    // ends in nothing is refused in a method call, and never followed in any other.
    Case chain = c;
    chain.label += ", every argument a reference to a reference to nothing";
    for (const Form*& f : chain.arguments) f = &form_named("VARIANT& VARIANT& null");
    if (!chain.arguments.empty()) k.check(&m, chain);
  }
  // Missing and extra arguments.
  if (m.args.size() != 0) {
    Case missing = with("without its last argument");
    missing.arguments.pop_back();
    k.check(&m, missing);
    Case none = with("without arguments, rgvarg null");
    none.arguments.clear();
    none.null_rgvarg = true;
    k.check(&m, none);
  } else {
    Case none = with("rgvarg null");
    none.null_rgvarg = true;
    k.check(&m, none);
  }
  Case extra = with("with an extra argument");
  extra.arguments.push_back(&form_named("I2 -2"));
  k.check(&m, extra);
  // Named arguments.
  Case more = with("named arguments: " + std::string(named_description(Named::more_than_given)));
  more.named = Named::more_than_given;
  k.check(&m, more);
  if (m.args.size() != 0) {
    for (Named named :
         {Named::all_reversed, Named::first, Named::unknown_parameter, Named::property_put}) {
      Case c = with("named arguments: " + std::string(named_description(named)));
      c.named = named;
      k.check(&m, c);
    }
    Case put = with("as a property put");
    put.named = Named::property_put;
    put.flags = DISPATCH_PROPERTYPUT;
    k.check(&m, put);
  }
  // Null pointers.
  Case no_params = with("DISPPARAMS null");
  no_params.null_params = true;
  k.check(&m, no_params);
  Case no_result = with("result null");
  no_result.null_result = true;
  k.check(&m, no_result);
  Case no_pointers = with("result, EXCEPINFO and argument error null");
  no_pointers.null_result = no_pointers.null_exception = no_pointers.null_argument_error = true;
  k.check(&m, no_pointers);
  // A failing call without EXCEPINFO leaves the error object with the thread.
  for (size_t position = 0; position < m.args.size(); ++position) {
    if (referenced_type(m.args[position].kind) == VT_EMPTY) continue;
    Case c = with("null reference, EXCEPINFO null");
    c.arguments[position] =
        &form_named(referenced_type(m.args[position].kind) == VT_I2 ? "I2& null" : "BSTR& null");
    c.null_exception = true;
    k.check(&m, c);
    break;
  }
}

// The forms that callers give a parameter of the kind: its own type, values that convert to it,
// plain values for a by-reference parameter, typed references, and references to VARIANTs that
// hold each of those; for an output, references to a String and to a Variant too.
const std::vector<const Form*>& drawable_forms(Kind kind) {
  auto forms = [](std::initializer_list<const char*> names) {
    std::vector<const Form*> list;
    for (const char* name : names) list.push_back(&form_named(name));
    return list;
  };
  static const std::vector<const Form*> text =
      forms({"BSTR \"Ol\\u00E1\"", "BSTR null", "I4 5", "BSTR& \"abcdef\"",
             "VARIANT& BSTR \"abcdef\"", "VARIANT& I4 11", "VARIANT& BSTR& \"abc\""});
  static const std::vector<const Form*> number =
      forms({"I2 -2", "I4 5", "BSTR \"12\"", "I2& 9", "VARIANT& I2 9", "VARIANT& I4 11",
             "VARIANT& BSTR \"34\"", "VARIANT& I2& 9"});
  static const std::vector<const Form*> flag =
      forms({"BOOL -1", "BOOL 5", "I2 -2", "BOOL& -1", "VARIANT& BOOL -1", "VARIANT& I4 11"});
  static const std::vector<const Form*> number_reference =
      forms({"I2& 9", "I2 -2", "I4 5", "BSTR \"12\"", "VARIANT& I2 9", "VARIANT& I4 11",
             "VARIANT& BSTR \"34\"", "VARIANT& EMPTY", "VARIANT& I2& 9"});
  static const std::vector<const Form*> text_reference = forms(
      {"BSTR& \"abcdef\"", "BSTR& \"\"", "BSTR& to null", "BSTR \"abc\"", "I4 5",
       "VARIANT& BSTR \"abcdef\"", "VARIANT& I4 11", "VARIANT& EMPTY", "VARIANT& BSTR& \"abc\""});
  static const std::vector<const Form*> output =
      forms({"VARIANT& EMPTY", "VARIANT& BSTR \"abcdef\"", "VARIANT& I2 9", "EMPTY", "BSTR \"abc\"",
             "I2 -2", "BSTR& \"abcdef\"", "BSTR& to null", "VARIANT& BSTR& \"abc\""});
  switch (kind) {
    case Kind::in_text:
      return text;
    case Kind::in_int16:
      return number;
    case Kind::in_flag:
      return flag;
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return number_reference;
    case Kind::ref_text:
    case Kind::ref_text_address:
      return text_reference;
    case Kind::out_text:
    case Kind::out_text_raw:
      return output;
  }
  throw std::runtime_error("unknown kind");
}

// Whole argument lists, every parameter's form drawn on its own; now and then one of any form,
// so that lists that fail somewhere among others that convert are drawn too.
void check_drawn_lists(Checker& k, size_t slot, std::mt19937& random, int lists) {
  const Method& m = k.table.methods[slot];
  if (m.args.size() == 0) return;
  const DISPID id = static_cast<DISPID>(zq::dispid_of(k.table, slot));
  for (int n = 0; n < lists; ++n) {
    Case c{std::string(m.name) + " with", id};
    for (const zq::Arg& a : m.args) {
      const std::vector<const Form*>& pool = drawable_forms(a.kind);
      const bool any = std::uniform_int_distribution<int>(0, 11)(random) == 0;
      const Form* f = any ? &all_forms()[std::uniform_int_distribution<size_t>(
                                0, all_forms().size() - 1)(random)]
                          : pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(random)];
      c.arguments.push_back(f);
      c.label += " " + f->name + ",";
    }
    k.check(&m, c);
  }
}

// Members that the class's table does not have: the type information answers them.
void check_other_members(Checker& k) {
  for (DISPID id : {static_cast<DISPID>(zq::dispid_of(k.table, k.table.methods.size())),
                    static_cast<DISPID>(k.table.identity.dispid_base - 1),
                    static_cast<DISPID>(DISPID_VALUE), static_cast<DISPID>(0x60010000)}) {
    Case c{"DISPID " + hex(static_cast<unsigned long>(id)), id};
    k.check(nullptr, c);
  }
}

// Late-bound calls of every method, with arguments as a compiled client, VBScript and JScript
// pass them, by position and by name, reach the slots without the type library; a request that
// is no method call loads it, which shows that the check can see a load.
void check_served_without_type_library(const zqtest::Component& component,
                                       const std::vector<ComPtr<IDispatch>>& objects,
                                       RecordLog& log) {
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]) continue;
    const zq::ClassTable& c = *zq::component_classes[i];
    const Target target = invoke_of(objects[i].get());
    for (size_t slot = 0; slot < c.methods.size(); ++slot) {
      const Method& m = c.methods[slot];
      Case call{std::string(m.name), static_cast<DISPID>(zq::dispid_of(c, slot)),
                DISPATCH_METHOD | DISPATCH_PROPERTYGET};
      for (const Named named : {Named::none, Named::all_reversed}) {
        call.named = m.args.size() != 0 ? named : Named::none;
        for (const auto form : {&typed_form, &script_form, &value_form}) {
          for (size_t a = 0; a < m.args.size(); ++a)
            call.arguments.push_back(&form(m.args[a].kind));
          const Outcome o = run(target, call, log, {}, Watch::heap);
          ZQ_CHECK_MSG(o.status == S_OK && o.records.size() == 1 && o.heap.empty(),
                       std::string(c.identity.name) + "." + call.label + " named " +
                           named_description(call.named) + ": " + o.describe());
          call.arguments.clear();
        }
      }
    }
  }
  ZQ_CHECK_MSG(!component.type_library_held(),
               "late-bound calls loaded the type library: they were not served from the tables");
  const zq::ClassTable& c = *zq::component_classes[0];
  run(invoke_of(objects.front().get()),
      Case{"property get", static_cast<DISPID>(zq::dispid_of(c, 0)), DISPATCH_PROPERTYGET}, log);
  ZQ_CHECK_MSG(component.type_library_held(),
               "a property get did not reach the type information, or the check cannot see it");
}

std::string temporary_file(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "zq-invoke-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// An output through each shape of caller's VARIANT, early-bound and late-bound alike: the slot's
// VARIANT* is a reference to the caller's VARIANT, as a late-bound VT_BYREF|VT_VARIANT argument
// is, so one argument gets one answer in both bindings. VB6 and VBA pass a String variable as a
// reference to its text and a Variant variable as itself: the answer lands in the variable. A
// reference to any other type is refused before the native runs, and so is a Variant that holds
// another reference to a VARIANT (E_INVALIDARG), which is not followed in either binding.
void check_outputs_through_references_in_both_bindings(
    const std::vector<ComPtr<IDispatch>>& objects, RecordLog& log) {
  struct Variables {
    BSTR text = SysAllocString(L"antes");
    SHORT number = 5;
    VARIANT variable;  // holds the answer, or refers to the text or the number
    VARIANT outer;     // refers to the variable
    Variables() {
      text_value(variable, L"antes");
      VariantInit(&outer);
    }
    ~Variables() {
      VariantClear(&variable);
      SysFreeString(text);
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;
  };
  enum class Lands { in_variable, in_text, refused };
  const struct {
    const char* what;
    VARIANT* (*make)(Variables&);
    Lands lands;
    HRESULT refusal;
  } cases[] = {
      {"a Variant variable", [](Variables& v) { return &v.variable; }, Lands::in_variable, S_OK},
      {"a String variable",
       [](Variables& v) {
         VariantClear(&v.variable);
         V_VT(&v.variable) = VT_BYREF | VT_BSTR;
         V_BSTRREF(&v.variable) = &v.text;
         return &v.variable;
       },
       Lands::in_text, S_OK},
      {"an Integer variable",
       [](Variables& v) {
         VariantClear(&v.variable);
         V_VT(&v.variable) = VT_BYREF | VT_I2;
         V_I2REF(&v.variable) = &v.number;
         return &v.variable;
       },
       Lands::refused, DISP_E_TYPEMISMATCH},
      {"a Variant that refers to a Variant variable",
       [](Variables& v) {
         V_VT(&v.outer) = VT_BYREF | VT_VARIANT;
         V_VARIANTREF(&v.outer) = &v.variable;
         return &v.outer;
       },
       Lands::refused, E_INVALIDARG},
  };
  for (size_t i = 0; i < objects.size(); ++i) {
    const zq::ClassTable& c = *zq::component_classes[i];
    for (size_t slot = 0; slot < c.methods.size(); ++slot) {
      const Method& m = c.methods[slot];
      if (m.result != zq::ResultForm::int16 || m.args.size() != 1 || !is_output(m.args[0].kind))
        continue;
      const auto early = [&](VARIANT* output) {
        SHORT result = 0;
        const zqtest::Word word = reinterpret_cast<zqtest::Word>(output);
        return zqtest::call_slot_with_words(objects[i].get(), static_cast<int>(slot), &result,
                                            &word, 1);
      };
      const auto late = [&](VARIANT* output) {
        VARIANTARG argument;
        V_VT(&argument) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&argument) = output;
        DISPPARAMS params{&argument, nullptr, 1, 0};
        return objects[i]->Invoke(static_cast<DISPID>(zq::dispid_of(c, slot)), IID_NULL,
                                  LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                                  nullptr);
      };
      VARIANT own;
      VariantInit(&own);
      ZQ_CHECK_MSG(early(&own) == S_OK && V_VT(&own) == VT_BSTR, std::string(m.name) + ": no text");
      const std::string expected = describe_text(V_BSTR(&own));
      VariantClear(&own);
      log.take();
      for (const auto& k : cases) {
        for (const bool bound_early : {true, false}) {
          Variables v;
          VARIANT* given = k.make(v);
          const std::string before = describe_value(v.variable);
          const HRESULT hr = bound_early ? early(given) : late(given);
          const size_t calls = log.take().size();
          const std::string label = std::string(c.identity.name) + "." + std::string(m.name) +
                                    (bound_early ? " early" : " late") + "-bound, through " +
                                    k.what + ": ";
          switch (k.lands) {
            case Lands::in_variable:
              ZQ_CHECK_MSG(hr == S_OK && V_VT(&v.variable) == VT_BSTR &&
                               describe_text(V_BSTR(&v.variable)) == expected,
                           label + "the variable holds " + describe_value(v.variable));
              break;
            case Lands::in_text:
              ZQ_CHECK_MSG(hr == S_OK && describe_text(v.text) == expected &&
                               V_VT(&v.variable) == (VT_BYREF | VT_BSTR),
                           label + "the text is " + describe_text(v.text));
              break;
            case Lands::refused:
              ZQ_CHECK_MSG(hr == k.refusal && calls == 0 && describe_text(v.text) == "\"antes\"" &&
                               v.number == 5 && describe_value(v.variable) == before,
                           label + "answered " + hex(static_cast<unsigned long>(hr)) + " after " +
                               std::to_string(calls) + " native calls");
              break;
          }
        }
      }
      break;  // one method of each class
    }
  }
}

// An object whose default value is a text, counting how often it is read.
class DefaultValue final : public IDispatch {
 public:
  explicit DefaultValue(const wchar_t* value) : value_(value) {}
  int reads = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  // Lives on the test's stack, longer than any call that gets it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    ++reads;
    text_value(*result, value_);
    return S_OK;
  }

 private:
  const wchar_t* value_;
};

// An argument object's default value is read once per call, whether it converts or not: the
// platform's Invoke is not asked to convert it again. A request that is wrong in itself, by its
// argument count or its names, is answered before any argument is looked at: an object that the
// arguments reach through a chain of references (a reference to a VARIANT that refers to another
// VARIANT) is not read, and nothing is called.
void check_default_values_read_once(const std::vector<ComPtr<IDispatch>>& objects, RecordLog& log) {
  enum class Reached { directly, by_chain };
  using enum Reached;
  const struct {
    const char* what;
    size_t parameters;  // of the method called: none, or one in-int16
    const wchar_t* value;
    Reached reached;
    UINT arguments;
    std::optional<DISPID> name;  // of the first argument
    HRESULT status;
    int reads;
  } requests[] = {
      {"a value that converts", 1, L"7", directly, 1, {}, S_OK, 1},
      {"a value that does not convert", 1, L"sete", directly, 1, {}, DISP_E_TYPEMISMATCH, 1},
      {"a chain", 1, L"7", by_chain, 1, {}, E_INVALIDARG, 0},
      {"two chains for one parameter", 1, L"7", by_chain, 2, {}, DISP_E_BADPARAMCOUNT, 0},
      {"a chain for no parameter", 0, L"7", by_chain, 1, {}, DISP_E_BADPARAMCOUNT, 0},
      {"a chain named as no parameter", 1, L"7", by_chain, 1, 1, DISP_E_PARAMNOTFOUND, 0},
      {"a chain named as a put's value", 1, L"7", by_chain, 1, DISPID_PROPERTYPUT,
       DISP_E_PARAMNOTFOUND, 0},
  };
  for (size_t i = 0; i < objects.size(); ++i) {
    const zq::ClassTable& c = *zq::component_classes[i];
    const auto first_with = [&c](size_t parameters) -> std::optional<size_t> {
      for (size_t slot = 0; slot < c.methods.size(); ++slot) {
        const Method& m = c.methods[slot];
        if (m.args.size() == parameters && (parameters == 0 || m.args[0].kind == Kind::in_int16))
          return slot;
      }
      return std::nullopt;
    };
    for (const auto& r : requests) {
      const std::optional<size_t> slot = first_with(r.parameters);
      if (!slot) continue;  // one method of each class that has one
      DefaultValue object(r.value);
      VARIANT held;
      V_VT(&held) = VT_DISPATCH;
      V_DISPATCH(&held) = &object;
      VARIANT middle;
      V_VT(&middle) = VT_BYREF | VT_VARIANT;
      V_VARIANTREF(&middle) = &held;
      VARIANTARG argument;
      if (r.reached == directly) {
        argument = held;
      } else {
        V_VT(&argument) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&argument) = &middle;
      }
      std::vector<VARIANTARG> arguments(r.arguments, argument);
      DISPID name = r.name.value_or(0);
      DISPPARAMS params{arguments.data(), r.name ? &name : nullptr, r.arguments, r.name ? 1u : 0u};
      VARIANT result;
      VariantInit(&result);
      UINT argument_error = untouched_argument_error;
      const Method& m = c.methods[*slot];
      const HRESULT hr = objects[i]->Invoke(static_cast<DISPID>(zq::dispid_of(c, *slot)), IID_NULL,
                                            LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                            nullptr, &argument_error);
      const std::vector<std::string> records = log.take();
      ZQ_CHECK_MSG(hr == r.status && object.reads == r.reads &&
                       records.size() == (SUCCEEDED(r.status) ? 1u : 0u) &&
                       (hr != DISP_E_PARAMNOTFOUND || argument_error == 0),
                   std::string(c.identity.name) + "." + std::string(m.name) + ", " + r.what +
                       ": status " + hex(static_cast<unsigned long>(hr)) +
                       ", the default value read " + std::to_string(object.reads) + " times, " +
                       std::to_string(records.size()) + " native calls, argument error " +
                       hex(argument_error));
      VariantClear(&result);
    }
  }
}

// The watch of the heap sees what Wine's string services hide: a text freed twice.
void check_the_heap_watch_sees_a_double_free() {
  namespace heap = zq::pal::testing;
  const uint64_t before = heap::frees_of_freed_blocks();
  const BSTR text = SysAllocString(L"twice");
  ZQ_CHECK_MSG(heap::is_live_text(text), "the heap watch does not see a live text");
  SysFreeString(text);
  ZQ_CHECK_MSG(!heap::is_live_text(text), "the heap watch does not see a freed text");
  SysFreeString(text);
  ZQ_CHECK_MSG(heap::frees_of_freed_blocks() == before + 1,
               "the heap watch does not see a text freed twice");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || FAILED(CoInitialize(nullptr))) return 2;
  zq::pal::testing::watch_heap();
  check_the_heap_watch_sees_a_double_free();
  const unsigned seed =
      argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 20261218u;
  std::printf("argument lists drawn with seed %u\n", seed);
  std::mt19937 random(seed);
  const std::string script = temporary_file("answers.txt");
  const std::string records = temporary_file("records.log");
  std::ofstream(script, std::ios::binary) << standin_script();
  DeleteFileA(records.c_str());
  // Read by the stand-in at its first call.
  SetEnvironmentVariableA("ZQ_STANDIN_SCRIPT", script.c_str());
  SetEnvironmentVariableA("ZQ_STANDIN_LOG", records.c_str());
  {
    zqtest::Component component(argv[1]);
    if (ZQ_CHECK_MSG(component, std::string("cannot load ") + argv[1])) {
      RecordLog log(records);
      std::vector<ComPtr<IDispatch>> objects = zqtest::objects_of_every_class(component);
      check_served_without_type_library(component, objects, log);
      check_outputs_through_references_in_both_bindings(objects, log);
      check_default_values_read_once(objects, log);
      std::vector<std::string> seen;
      for (size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]) continue;
        IDispatch* object = objects[i].get();
        ComPtr<ITypeInfo> platform = interface_type_info(object);
        const zq::ClassTable& c = *zq::component_classes[i];
        if (!ZQ_CHECK_MSG(platform, std::string(c.identity.name) + ": no type information"))
          continue;
        Checker k{c, invoke_of(object),
                  [&](DISPID id, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e, UINT* a) {
                    return platform->Invoke(object, id, flags, p, r, e, a);
                  },
                  log};
        // The platform's Invoke keeps what it loads for its first answer: loaded here, it is not
        // counted among the strings that a call leaves.
        run(k.platform, Case{"before the checks", DISPID_VALUE}, log);
        for (size_t slot : representatives(c, seen)) {
          check_method(k, slot);
          check_drawn_lists(k, slot, random, 60);
        }
        check_other_members(k);
        std::printf("%.*s: %d cases\n", static_cast<int>(c.identity.name.size()),
                    c.identity.name.data(), k.cases);
        ZQ_CHECK_MSG(k.differences == 0, std::string(c.identity.name) + ": " +
                                             std::to_string(k.differences) + " of " +
                                             std::to_string(k.cases) + " cases differ");
      }
    }
  }
  DeleteFileA(script.c_str());
  DeleteFileA(records.c_str());
  CoUninitialize();
  return zqtest::finish();
}
