// Bad input and overrunning answers, early-bound through the slots of ECF, against the stand-in
// device library:
//   bad-input  the VARIANT result is out-only: what it held is neither read nor freed; an out-text
//              VARIANT is cleared, whatever it held, before the new text is stored; a null BSTR
//              is the empty text as in-text, ref-text and ref-text-address; a pointer that the
//              call cannot use is refused.
//   answers    the stand-in writes a whole answer of answer_room bytes into one-character and
//              empty texts, as a native that trusts its buffers to hold that much may: every heap
//              of the process stays valid, and what comes back is exactly the caller's length.
// In both, every case leaves as many strings alive as it found, as the platform testing layer's
// count of live strings shows.
//
//   ecf_input_client <work folder> bad-input|answers

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ECF.h"
#include "check.h"
#include "core/com/com_ptr.h"
#include "core/platform/pal_testing.h"
#include "core/platform/win/platform_guid.h"
#include "slot_call.h"
#include "variants.h"

namespace {

using zq::Kind;
using zq::pal::testing::live_strings;
using zqtest::call_slot;

// A method's slot, checked at compile time against the kinds that this client passes it.
constexpr int slot_of(std::string_view method, std::initializer_list<Kind> kinds) {
  const size_t slot = zq::standin::slot_named(zq::ECF_class, method);
  const zq::ArgList& args = zq::ECF_class.methods[slot].args;
  if (args.size() != kinds.size()) throw "the method takes another number of arguments";
  size_t i = 0;
  for (Kind k : kinds)
    if (args[i++].kind != k) throw "the method takes another kind of argument";
  return static_cast<int>(slot);
}

constexpr Kind text = Kind::in_text;
constexpr int vender = slot_of("iCFVender", {text, text, text, text, text, text, text, text});
constexpr int status_text = slot_of("rStatusImpressora", {Kind::out_text});
constexpr int balance_text = slot_of("rCFSaldoAPagar", {Kind::out_text_raw});
constexpr int warning_text = slot_of("eInterpretarAviso", {Kind::in_int16, Kind::out_text});
constexpr int receipt_status = slot_of("rCFVerificarStatusStr", {Kind::ref_text});
constexpr int ticket_open = slot_of("iCFBPAbrir", {Kind::ref_text_address, text, text, text, text,
                                                   text, text, text, text, text, text, text, text});
constexpr int read_cnf = slot_of("rLerCNF", {text});
constexpr int fiscal_model = slot_of("rCodigoModeloFiscal", {text});
constexpr int public_key = slot_of("rRSAChavePublica", {text, text, text});

template <int Slot>
std::string entry() {
  return zq::entry_name<zq::ECF_class, Slot>.data();
}

// The process heap, and every other heap of the process in case a string comes from one of them.
void check_heaps(const std::string& after) {
  ZQ_CHECK_MSG(HeapValidate(GetProcessHeap(), 0, nullptr), "process heap damaged after " + after);
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr));
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  for (size_t i = 0; i < heaps.size(); ++i)
    ZQ_CHECK_MSG(HeapValidate(heaps[i], 0, nullptr),
                 "heap " + std::to_string(i) + " damaged after " + after);
}

// Runs one case: it must leave as many blocks alive as it found, and every heap valid. A refused
// call leaves an error object on the thread for its caller; it is dropped on both sides.
void leak_free(const std::string& what, const std::function<void()>& run) {
  SetErrorInfo(0, nullptr);
  const int64_t before = live_strings();
  run();
  SetErrorInfo(0, nullptr);
  const int64_t more = live_strings() - before;
  ZQ_CHECK_MSG(more == 0, what + ": " + std::to_string(more) + " more strings alive");
  check_heaps(what);
}

// Owns a string that a call may replace through its address.
struct Text {
  explicit Text(const wchar_t* s) : value(s != nullptr ? SysAllocString(s) : nullptr) {}
  ~Text() { SysFreeString(value); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR value;
};

bool holds(BSTR text, std::wstring_view expected) {
  return std::wstring_view(text, SysStringLen(text)) == expected;
}

// A string for a message: its ASCII characters, others as '?'.
std::string narrow(BSTR text) {
  std::string out;
  for (wchar_t c : std::wstring_view(text, SysStringLen(text)))
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

// The stand-in's script and log in the work folder, set up before the first call reads them.
class StandinFiles {
 public:
  StandinFiles(const std::string& work, const std::string& rules)
      : script_(work + "\\answers.txt"), log_(work + "\\records.log") {
    CreateDirectoryA(work.c_str(), nullptr);
    std::ofstream(script_, std::ios::binary) << rules;
    DeleteFileA(log_.c_str());
    SetEnvironmentVariableA("ZQ_STANDIN_SCRIPT", script_.c_str());
    SetEnvironmentVariableA("ZQ_STANDIN_LOG", log_.c_str());
  }

  std::vector<std::string> records() const {
    std::ifstream in(log_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string last_record() const {
    const std::vector<std::string> lines = records();
    return lines.empty() ? "<none>" : lines.back();
  }

 private:
  std::string script_;
  std::string log_;
};

std::string rule(const std::string& entry, int returned, const std::string& writes = "") {
  return entry + " " + std::to_string(returned) + (writes.empty() ? "" : " " + writes) + "\n";
}

// --- bad input ---

const std::string status_answer = "  Pronta  ";

std::string bad_input_rules() {
  return rule(entry<status_text>(), 1, "1=\"" + status_answer + "\"") +
         rule(entry<balance_text>(), 1, "1=\"" + status_answer + "\"") +
         rule(entry<warning_text>(), 65539, "2=\"Aviso 7\"");
}

// The result VARIANT is set, never read or cleared: a string the caller still owns is not
// freed, and a pointer or type that would crash a clear is simply overwritten.
void result_variant_is_out_only(IDispatch* ecf) {
  struct Case {
    const char* what;
    VARTYPE type;
    bool owned_text;  // else: garbage bits in the value
    bool pass_output;
    HRESULT status;
    VARTYPE type_after;
  } cases[] = {
      {"a string the caller owns", VT_BSTR, true, true, S_OK, VT_I2},
      {"an interface pointer to nowhere", VT_UNKNOWN, false, true, S_OK, VT_I2},
      {"type bits that name no type", 0x7A5A, false, true, S_OK, VT_I2},
      {"an interface pointer to nowhere, refused call", VT_UNKNOWN, false, false, E_POINTER,
       VT_EMPTY},
  };
  for (const Case& c : cases) {
    leak_free(std::string("eInterpretarAviso over ") + c.what, [&] {
      Text owned(L"mine");
      VARIANT result;
      V_VT(&result) = c.type;
      V_UNKNOWN(&result) = c.owned_text ? reinterpret_cast<IUnknown*>(owned.value)
                                        : reinterpret_cast<IUnknown*>(uintptr_t{0x10});
      VARIANT warning;
      VariantInit(&warning);
      const int64_t alive = live_strings();
      const HRESULT status = call_slot(ecf, warning_text, &result, short{7},
                                       c.pass_output ? &warning : static_cast<VARIANT*>(nullptr));
      ZQ_CHECK_MSG(status == c.status, std::string(c.what) + ": status " + std::to_string(status));
      ZQ_CHECK_MSG(V_VT(&result) == c.type_after,
                   std::string(c.what) + ": result of type " + std::to_string(V_VT(&result)));
      if (c.type_after == VT_I2) ZQ_CHECK_EQ(V_I2(&result), 3);
      if (c.pass_output)
        ZQ_CHECK_MSG(V_VT(&warning) == VT_BSTR && holds(V_BSTR(&warning), {L"Aviso 7\0", 8}),
                     std::string(c.what) + ": aviso not stored");
      VariantClear(&warning);
      // Without aviso's new text, the strings alive are those from before the call, the
      // caller's own among them.
      if (c.owned_text)
        ZQ_CHECK_MSG(live_strings() == alive && holds(owned.value, L"mine"),
                     "the result freed or changed a string that the caller owns");
    });
  }
}

// An out-text VARIANT is cleared before its new text is stored: an integer is dropped, a string
// is freed, not leaked.
void out_text_variants_are_cleared(IDispatch* ecf) {
  struct Reader {
    const char* name;
    int slot;
    std::wstring_view starts;
    size_t length;  // of what it stores: trimmed, or the whole buffer
  } readers[] = {
      {"rStatusImpressora", status_text, {L"Pronta  \0", 9}, 9},
      {"rCFSaldoAPagar", balance_text, L"  Pronta  ", 512},
  };
  struct Held {
    const char* what;
    VARTYPE type;
    bool text;
  } held[] = {
      {"empty", VT_EMPTY, false},
      {"an integer", VT_I4, false},
      {"a string", VT_BSTR, true},
      {"a null string", VT_BSTR, false},
  };
  for (const Reader& r : readers)
    for (const Held& h : held)
      leak_free(std::string(r.name) + " into " + h.what, [&] {
        VARIANT out;
        V_VT(&out) = h.type;
        V_I4(&out) = 12345;
        if (h.type == VT_BSTR) V_BSTR(&out) = h.text ? SysAllocString(L"old") : nullptr;
        const int64_t alive = live_strings();
        short result = 12345;
        const HRESULT status = call_slot(ecf, r.slot, &result, &out);
        ZQ_CHECK_EQ(status, S_OK);
        ZQ_CHECK_EQ(result, 1);
        const bool stored = V_VT(&out) == VT_BSTR && SysStringLen(V_BSTR(&out)) == r.length &&
                            std::wstring_view(V_BSTR(&out), r.length).starts_with(r.starts);
        ZQ_CHECK_MSG(stored, std::string(r.name) + " over " + h.what + ": not the new text");
        VariantClear(&out);
        // Without the new text, the old one is gone too.
        if (h.text)
          ZQ_CHECK_MSG(live_strings() == alive - 1, std::string(r.name) + ": old string kept");
      });
}

// A null BSTR is the empty text: the native receives an empty narrow text, and a by-reference
// text comes back empty.
void null_text_is_empty(IDispatch* ecf, const StandinFiles& standin) {
  const BSTR none = nullptr;
  const std::string empty8 = R"("", "", "", "", "", "", "", "")";
  const std::string empty12 = empty8 + R"(, "", "", "", "")";
  struct Case {
    const char* what;
    std::function<HRESULT(short*, BSTR*)> call;
    std::string record;
    bool by_reference;
  } cases[] = {
      {"in-text",
       [&](short* r, BSTR*) {
         return call_slot(ecf, vender, r, none, none, none, none, none, none, none, none);
       },
       entry<vender>() + "(" + empty8 + ") -> 0", false},
      {"answered in-text", [&](short* r, BSTR*) { return call_slot(ecf, read_cnf, r, none); },
       entry<read_cnf>() + "(\"\") -> 0", false},
      {"ref-text", [&](short* r, BSTR* t) { return call_slot(ecf, receipt_status, r, t); },
       entry<receipt_status>() + "(\"\") -> 0", true},
      {"ref-text-address",
       [&](short* r, BSTR* t) {
         return call_slot(ecf, ticket_open, r, t, none, none, none, none, none, none, none, none,
                          none, none, none, none);
       },
       entry<ticket_open>() + "(&\"\", " + empty12 + ") -> 0", true},
  };
  for (const Case& c : cases)
    leak_free(std::string("a null ") + c.what, [&] {
      Text variable(nullptr);
      short result = 12345;
      const HRESULT status = c.call(&result, &variable.value);
      ZQ_CHECK_EQ(status, S_OK);
      ZQ_CHECK_EQ(result, 0);
      const std::string seen = standin.last_record();
      ZQ_CHECK_MSG(seen == c.record, std::string(c.what) + ": the native received " + seen);
      if (c.by_reference)
        ZQ_CHECK_MSG(SysStringLen(variable.value) == 0,
                     std::string(c.what) + ": came back as " + narrow(variable.value));
    });
}

// A pointer that the call cannot use fails the call before the native runs, with result 0.
void unusable_pointers_are_refused(IDispatch* ecf, const StandinFiles& standin) {
  Text t(L"x");
  const BSTR x = t.value;
  struct Case {
    const char* what;
    std::function<HRESULT(short*)> call;
    bool has_result;
  } cases[] = {
      {"ref-text",
       [&](short* r) { return call_slot(ecf, receipt_status, r, static_cast<BSTR*>(nullptr)); },
       true},
      {"out-text",
       [&](short* r) { return call_slot(ecf, status_text, r, static_cast<VARIANT*>(nullptr)); },
       true},
      {"ref-text-address",
       [&](short* r) {
         return call_slot(ecf, ticket_open, r, static_cast<BSTR*>(nullptr), x, x, x, x, x, x, x, x,
                          x, x, x, x);
       },
       true},
      {"result",
       [&](short*) {
         return call_slot(ecf, vender, static_cast<short*>(nullptr), x, x, x, x, x, x, x, x);
       },
       false},
  };
  for (const Case& c : cases)
    leak_free(std::string("a null ") + c.what + " pointer", [&] {
      const size_t calls = standin.records().size();
      short result = 12345;
      ZQ_CHECK_MSG(c.call(&result) == E_POINTER, std::string(c.what) + " not refused");
      if (c.has_result) ZQ_CHECK_EQ(result, 0);
      ZQ_CHECK_MSG(standin.records().size() == calls, std::string(c.what) + ": the native ran");
    });
}

void bad_input(IDispatch* ecf, const StandinFiles& standin) {
  result_variant_is_out_only(ecf);
  out_text_variants_are_cleared(ecf);
  null_text_is_empty(ecf, standin);
  unusable_pointers_are_refused(ecf, standin);
}

// --- answers that a short text cannot hold ---

const std::string whole_answer(zq::answer_room, 'Q');

std::string overrun(int position) {
  return std::to_string(position) + "=overrun \"" + whole_answer + "\"";
}

std::string answer_rules() {
  return rule(entry<read_cnf>(), 1, overrun(1)) + rule(entry<fiscal_model>(), 2, overrun(1)) +
         rule(entry<public_key>(), 3, overrun(1) + " " + overrun(2) + " " + overrun(3)) +
         rule(entry<receipt_status>(), 4, overrun(1)) + rule(entry<ticket_open>(), 5, overrun(1));
}

// What the caller's text holds after the call: the in-texts keep it; a by-reference text takes
// the native's answer, cut to the caller's length.
std::wstring expected_after(const wchar_t* caller, bool by_reference) {
  const std::wstring before = caller != nullptr ? caller : L"";
  return by_reference ? std::wstring(before.size(), L'Q') : before;
}

void whole_answers_into_short_texts(IDispatch* ecf) {
  Text other(L"x");
  const BSTR x = other.value;
  struct Method {
    const char* name;
    std::function<HRESULT(short*, BSTR*)> call;
    short result;
    bool by_reference;
  } methods[] = {
      {"rLerCNF", [&](short* r, BSTR* t) { return call_slot(ecf, read_cnf, r, *t); }, 1, false},
      {"rCodigoModeloFiscal",
       [&](short* r, BSTR* t) { return call_slot(ecf, fiscal_model, r, *t); }, 2, false},
      {"rRSAChavePublica",
       [&](short* r, BSTR* t) { return call_slot(ecf, public_key, r, *t, *t, *t); }, 3, false},
      {"rCFVerificarStatusStr",
       [&](short* r, BSTR* t) { return call_slot(ecf, receipt_status, r, t); }, 4, true},
      {"iCFBPAbrir",
       [&](short* r, BSTR* t) {
         return call_slot(ecf, ticket_open, r, t, x, x, x, x, x, x, x, x, x, x, x, x);
       },
       5, true},
  };
  struct Caller {
    const char* what;
    const wchar_t* text;
  } callers[] = {{"a one-character text", L"x"}, {"an empty text", L""}, {"a null text", nullptr}};
  for (const Method& m : methods)
    for (const Caller& c : callers) {
      const std::string what = std::string(m.name) + " with " + c.what;
      check_heaps("the calls before " + what);
      leak_free(what, [&] {
        Text caller(c.text);
        short result = 12345;
        ZQ_CHECK_MSG(m.call(&result, &caller.value) == S_OK, what + " failed");
        ZQ_CHECK_MSG(result == m.result, what + ": result " + std::to_string(result));
        const std::wstring expected = expected_after(c.text, m.by_reference);
        ZQ_CHECK_MSG(holds(caller.value, expected),
                     what + ": the caller got " + narrow(caller.value));
      });
    }
}

void answers(IDispatch* ecf, const StandinFiles&) {
  whole_answers_into_short_texts(ecf);
}

// A call that damages the heap may crash; the run ends at once, rather than in the debugger that
// the platform would start and that may hang on a damaged process.
LONG WINAPI end_on_crash(EXCEPTION_POINTERS* crash) {
  std::printf("crashed: exception %08lX\n", crash->ExceptionRecord->ExceptionCode);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_CONTINUE_SEARCH;
}

struct Mode {
  std::string_view name;
  std::string (*rules)();
  void (*run)(IDispatch*, const StandinFiles&);
};

constexpr Mode modes[] = {
    {"bad-input", bad_input_rules, bad_input},
    {"answers", answer_rules, answers},
};

}  // namespace

int main(int argc, char** argv) {
  const Mode* mode = argc == 3 ? std::ranges::find(modes, std::string_view(argv[2]), &Mode::name)
                               : std::end(modes);
  if (mode == std::end(modes)) {
    std::printf("usage: ecf_input_client <work folder> bad-input|answers\n");
    return 2;
  }
  // Unbuffered, so that the failures found before a crash are not lost with it.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  SetUnhandledExceptionFilter(end_on_crash);
  if (FAILED(CoInitialize(nullptr))) return 2;
  const StandinFiles standin(argv[1], mode->rules());
  {
    zq::com::ComPtr<IDispatch> ecf;
    const HRESULT created =
        CoCreateInstance(zq::platform_guid(zq::ECF_identity.clsid), nullptr, CLSCTX_INPROC_SERVER,
                         zq::platform_guid(zq::ECF_identity.iid), ecf.put_void());
    if (ZQ_CHECK_EQ(created, S_OK)) mode->run(ecf.get(), standin);
  }
  CoUninitialize();
  return zqtest::finish();
}
