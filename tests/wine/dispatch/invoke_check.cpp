// Invoke of every class against the platform's ITypeInfo::Invoke on the same type information
// (the interface form, with the object as instance), over one method of each signature among the
// classes. Both get the same argument sets, case by case: values of each parameter's type, values
// that convert to it and values that do not, typed references, references to VARIANTs as VBScript
// passes its variables, missing and extra arguments, named arguments, other kinds of invocation,
// null pointers and null pieces of DISPPARAMS. Compared: status, argument-error index, result,
// EXCEPINFO, the thread's error object, every argument and what it refers to afterwards, and what
// the stand-in device library received. The one departure that the component makes on purpose is
// listed at accepted_on_purpose. Before all that: common calls are served without the type
// library.
//   dispatch_invoke_check <path of ZarpenQuintor.ocx>
// The stand-in Zarpenframework.dll lies beside this program.

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch_support.h"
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
  BSTR text = nullptr;
  SHORT number = 0;
  LONG long_number = 0;
  VARIANT_BOOL flag = 0;

  Argument() {
    VariantInit(&value);
    VariantInit(&variable);
  }
  ~Argument() {
    VariantClear(&value);
    VariantClear(&variable);
    SysFreeString(text);
  }
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;

  std::string target(const void* p) const {
    if (p == nullptr) return "null";
    if (p == &variable) return "variable";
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
      if (where == "text") out += " " + describe_text(text);
      if (where == "number") out += " " + std::to_string(number);
      if (where == "long_number") out += " " + std::to_string(long_number);
      if (where == "flag") out += " " + std::to_string(flag);
      return out;
    }
    return describe_value(v);
  }

  std::string describe() const {
    return describe(value) + " | variable " + describe(variable) + " | text " +
           describe_text(text) + " | number " + std::to_string(number);
  }
};

// How an argument is made: a value, a typed reference or a reference to a VARIANT.
struct Form {
  std::string name;
  std::function<void(Argument&)> make;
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
  return {"VARIANT& " + name, [fill](Argument& a) {
            fill(a.variable);
            refer(a, VT_VARIANT, &a.variable);
          }};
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
       }},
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
       }},
      {"BSTR& \"\"",
       [](Argument& a) {
         a.text = SysAllocString(L"");
         refer(a, VT_BSTR, &a.text);
       }},
      {"BSTR& to null", [](Argument& a) { refer(a, VT_BSTR, &a.text); }},
      {"BSTR& null", [](Argument& a) { refer(a, VT_BSTR, nullptr); }},
      {"I2& 9",
       [](Argument& a) {
         a.number = 9;
         refer(a, VT_I2, &a.number);
       }},
      {"I2& null", [](Argument& a) { refer(a, VT_I2, nullptr); }},
      {"I4& 9",
       [](Argument& a) {
         a.long_number = 9;
         refer(a, VT_I4, &a.long_number);
       }},
      {"BOOL& -1",
       [](Argument& a) {
         a.flag = VARIANT_TRUE;
         refer(a, VT_BOOL, &a.flag);
       }},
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
       }},
      {"VARIANT& null", [](Argument& a) { refer(a, VT_VARIANT, nullptr); }},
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

struct Outcome {
  HRESULT status = S_OK;
  UINT argument_error = 0;
  std::string result;
  std::string exception;
  std::string error_object;
  std::vector<std::string> arguments;
  std::vector<std::string> records;
  bool operator==(const Outcome&) const = default;

  std::string describe() const {
    std::string out = "status " + hex(static_cast<unsigned long>(status)) + ", argument error " +
                      hex(argument_error) + ", result " + result + ", exception " + exception +
                      ", error object " + error_object + "\n";
    for (size_t i = 0; i < arguments.size(); ++i)
      out += "    argument " + std::to_string(i) + ": " + arguments[i] + "\n";
    for (const std::string& r : records) out += "    record: " + r + "\n";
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

std::string describe_exception(EXCEPINFO& e) {
  std::string out = "wCode " + hex(e.wCode) + " scode " + hex(static_cast<unsigned long>(e.scode)) +
                    " help context " + hex(e.dwHelpContext) + " source " +
                    describe_text(e.bstrSource) + " description " +
                    describe_text(e.bstrDescription) + " help file " +
                    describe_text(e.bstrHelpFile);
  SysFreeString(e.bstrSource);
  SysFreeString(e.bstrDescription);
  SysFreeString(e.bstrHelpFile);
  return out;
}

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

Outcome run(const Target& target, const Case& c, RecordLog& log, const Inspect& inspect = {}) {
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
  DISPPARAMS params{c.null_rgvarg ? nullptr : rgvarg.data(), named.empty() ? nullptr : named.data(),
                    static_cast<UINT>(rgvarg.size()), static_cast<UINT>(named.size())};

  VARIANT result;
  long_value(result, 0x5A5A);
  EXCEPINFO exception{};
  exception.wCode = 0x1111;
  exception.scode = 0x2222;
  exception.dwHelpContext = 0x3333;
  UINT argument_error = untouched_argument_error;
  SetErrorInfo(0, nullptr);

  Outcome out;
  out.status = target(c.id, c.flags, c.null_params ? nullptr : &params,
                      c.null_result ? nullptr : &result, c.null_exception ? nullptr : &exception,
                      c.null_argument_error ? nullptr : &argument_error);
  out.argument_error = argument_error;
  out.records = log.take();
  out.error_object = take_error_object();
  out.exception = describe_exception(exception);
  // What the callee did to the copies in DISPPARAMS goes back to the arguments that they are.
  for (size_t i = 0; i < order.size(); ++i) *order[i] = rgvarg[i];
  for (const auto& a : arguments) out.arguments.push_back(a->describe());
  if (inspect) inspect(arguments);
  out.result = describe_value(result);
  VariantClear(&result);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The departure on purpose.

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

// The component departs from the platform on purpose for a short* or BSTR* parameter given a
// reference to a VARIANT (as VBScript passes each variable), which the platform refuses, or a plain
// value (as JScript passes), which the platform converts into a copy and after the call back into
// the caller's value, freeing what the value held or failing after the native ran. The component
// takes either, when the value converts to the parameter's type, and runs the call as with a typed
// reference to the converted value; a variable then receives what the reference's cell held after
// a successful call (but for ref-int16-value, whose variable never changes), and a plain value is
// left as it was. Returns the form of that typed reference, or none when the argument is no such
// case.
std::optional<Form> accepted_on_purpose(Kind kind, const Form& form) {
  const VARTYPE type = referenced_type(kind);
  if (type == VT_EMPTY) return std::nullopt;
  Argument probe;
  form.make(probe);
  VARIANT* source = &probe.value;
  if (V_VT(source) == (VT_BYREF | VT_VARIANT))
    source = V_VARIANTREF(source);
  else if ((V_VT(source) & VT_BYREF) != 0)
    return std::nullopt;  // typed references, of the parameter's type or not, go as they are
  VARIANT converted;
  VariantInit(&converted);
  if (source == nullptr || FAILED(VariantChangeType(&converted, source, 0, type)))
    return std::nullopt;
  Form typed{"typed reference to the converted value", {}};
  if (type == VT_I2) {
    const SHORT value = V_I2(&converted);
    typed.make = [value](Argument& a) {
      a.number = value;
      refer(a, VT_I2, &a.number);
    };
  } else {
    const std::wstring value(V_BSTR(&converted), SysStringLen(V_BSTR(&converted)));
    typed.make = [value](Argument& a) {
      a.text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
      refer(a, VT_BSTR, &a.text);
    };
  }
  VariantClear(&converted);
  return typed;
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

  void report(const std::string& label, const std::string& what, const Outcome& ours,
              const Outcome& theirs) {
    if (++differences <= 20)
      std::printf("%.*s.%s: %s\n  component %s  platform  %s",
                  static_cast<int>(table.identity.name.size()), table.identity.name.data(),
                  label.c_str(), what.c_str(), ours.describe().c_str(), theirs.describe().c_str());
  }

  void same(const Case& c) {
    ++cases;
    const Outcome ours = run(component, c, log);
    const Outcome theirs = run(platform, c, log);
    if (!(ours == theirs)) report(c.label, "differs from the platform", ours, theirs);
  }

  // The argument at `position` is one that the component takes on purpose (typed is its typed
  // reference): the call goes as the platform's with the typed reference, and a variable that the
  // argument designates afterwards holds what that reference's cell held. The platform refuses a
  // variable; were it to take one, the departure would be gone.
  void as_typed(const Case& c, size_t position, Kind kind, const Form& typed) {
    ++cases;
    const Outcome ours = run(component, c, log);
    Case with_typed = c;
    with_typed.arguments[position] = &typed;
    VARIANT cell;
    VariantInit(&cell);
    Outcome expected = run(platform, with_typed, log, [&](const auto& arguments) {
      const Argument& a = *arguments[position];
      if (referenced_type(kind) == VT_I2) {
        short_value(cell, a.number);
      } else {
        V_VT(&cell) = VT_BSTR;
        V_BSTR(&cell) =
            a.text != nullptr ? SysAllocStringLen(a.text, SysStringLen(a.text)) : nullptr;
      }
    });
    Argument argument;
    c.arguments[position]->make(argument);
    const bool variable = V_VT(&argument.value) == (VT_BYREF | VT_VARIANT);
    if (variable && kind != Kind::ref_int16_value && SUCCEEDED(expected.status)) {
      VariantClear(&argument.variable);
      argument.variable = cell;
      VariantInit(&cell);
    }
    VariantClear(&cell);
    expected.arguments[position] = argument.describe();
    if (!(ours == expected))
      report(c.label, "accepted on purpose, but not as with a typed reference", ours, expected);
    if (!variable) return;
    const Outcome refused = run(platform, c, log);
    if (SUCCEEDED(refused.status))
      report(c.label, "accepted on purpose, yet the platform accepts it too", ours, refused);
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

std::vector<const Form*> typed_arguments(const Method& m) {
  std::vector<const Form*> forms;
  for (const zq::Arg& a : m.args) forms.push_back(&typed_form(a.kind));
  return forms;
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
      if (const std::optional<Form> typed_reference = accepted_on_purpose(kind, f))
        k.as_typed(c, position, kind, *typed_reference);
      else
        k.same(c);
    }
  }
  // Other kinds of invocation.
  for (WORD flags :
       {DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT,
        DISPATCH_PROPERTYPUTREF, DISPATCH_METHOD | DISPATCH_PROPERTYPUT, 0}) {
    Case c = with("flags " + hex(flags));
    c.flags = flags;
    k.same(c);
  }
  // Missing and extra arguments.
  if (m.args.size() != 0) {
    Case missing = with("without its last argument");
    missing.arguments.pop_back();
    k.same(missing);
    Case none = with("without arguments, rgvarg null");
    none.arguments.clear();
    none.null_rgvarg = true;
    k.same(none);
  } else {
    Case none = with("rgvarg null");
    none.null_rgvarg = true;
    k.same(none);
  }
  Case extra = with("with an extra argument");
  extra.arguments.push_back(&form_named("I2 -2"));
  k.same(extra);
  // Named arguments.
  Case more = with("named arguments: " + std::string(named_description(Named::more_than_given)));
  more.named = Named::more_than_given;
  k.same(more);
  if (m.args.size() != 0) {
    for (Named named :
         {Named::all_reversed, Named::first, Named::unknown_parameter, Named::property_put}) {
      Case c = with("named arguments: " + std::string(named_description(named)));
      c.named = named;
      k.same(c);
    }
    Case put = with("as a property put");
    put.named = Named::property_put;
    put.flags = DISPATCH_PROPERTYPUT;
    k.same(put);
  }
  // Null pointers.
  Case no_params = with("DISPPARAMS null");
  no_params.null_params = true;
  k.same(no_params);
  Case no_result = with("result null");
  no_result.null_result = true;
  k.same(no_result);
  Case no_pointers = with("result, EXCEPINFO and argument error null");
  no_pointers.null_result = no_pointers.null_exception = no_pointers.null_argument_error = true;
  k.same(no_pointers);
  // A failing call without EXCEPINFO leaves the error object with the thread.
  for (size_t position = 0; position < m.args.size(); ++position) {
    if (referenced_type(m.args[position].kind) == VT_EMPTY) continue;
    Case c = with("null reference, EXCEPINFO null");
    c.arguments[position] =
        &form_named(referenced_type(m.args[position].kind) == VT_I2 ? "I2& null" : "BSTR& null");
    c.null_exception = true;
    k.same(c);
    break;
  }
}

// Members that the class's table does not have: the type information answers them.
void check_other_members(Checker& k) {
  for (DISPID id : {static_cast<DISPID>(zq::dispid_of(k.table, k.table.methods.size())),
                    static_cast<DISPID>(k.table.identity.dispid_base - 1),
                    static_cast<DISPID>(DISPID_VALUE), static_cast<DISPID>(0x60010000)}) {
    Case c{"DISPID " + hex(static_cast<unsigned long>(id)), id};
    k.same(c);
  }
}

// Late-bound calls of every method, with arguments as a compiled client, VBScript and JScript
// pass them, reach the slots without the type library; a call that the table cannot answer loads
// it, which shows that the check can see a load.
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
      for (const auto form : {&typed_form, &script_form, &value_form}) {
        for (size_t a = 0; a < m.args.size(); ++a) call.arguments.push_back(&form(m.args[a].kind));
        const Outcome o = run(target, call, log);
        ZQ_CHECK_MSG(o.status == S_OK && o.records.size() == 1,
                     std::string(c.identity.name) + "." + call.label + ": " + o.describe());
        call.arguments.clear();
      }
    }
  }
  ZQ_CHECK_MSG(!component.type_library_held(),
               "late-bound calls loaded the type library: they were not served from the tables");
  const zq::ClassTable& c = *zq::component_classes[0];
  size_t slot = 0;
  while (c.methods[slot].args.size() == 0) ++slot;
  Case named{"named", static_cast<DISPID>(zq::dispid_of(c, slot))};
  named.arguments = typed_arguments(c.methods[slot]);
  named.named = Named::all_reversed;
  run(invoke_of(objects.front().get()), named, log);
  ZQ_CHECK_MSG(component.type_library_held(),
               "named arguments did not reach the type information, or the check cannot see it");
}

std::string temporary_file(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "zq-invoke-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || FAILED(CoInitialize(nullptr))) return 2;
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
        for (size_t slot : representatives(c, seen)) check_method(k, slot);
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
