// Prints what the texts of a call cost, kind by kind, early-bound through the interface slot and
// late-bound through Invoke by DISPID, each as a ratio to the unavoidable work of the same call
// timed in the same run: the native call, plus
// - per in-text, a byte string and the text's conversion into it;
// - per output, the N-byte buffer of spaces, the bytes that the native wrote converted back
//   (for out-text only those left when the spaces at both ends are trimmed) and the text stored
//   into the caller's VARIANT;
// - per ref-text, its copy (with the room that a copy the native answers into owns), the whole
//   copy converted back and the caller's text replaced.
// Conversions are the ones that the component must match (no best fit), made the cheapest correct
// way (bench::NarrowPage); before any timing, each narrow copy that the work makes is compared with
// the component's own of the same text, as its native receives it. The stand-in natives answer as
// a device does: a 10- to 40-character text into an output or over a ref-text's copy, or nothing
// at all (the empty answer).
// Run from a folder holding ZarpenQuintor.ocx and the stand-in Zarpenframework.dll.

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "DUAL.h"
#include "ECF.h"
#include "MODEM.h"
#include "bench_support.h"
#include "clsQuintor.h"
#include "core/texts.h"

namespace {

constexpr int iterations = 100000;

const bench::NarrowPage& page() {
  static const bench::NarrowPage narrow_page;
  return narrow_page;
}

// Shop texts as a point of sale sends them: accented Portuguese of various lengths.
constexpr const wchar_t* sample_texts[] = {
    L"Obrigado pela prefer\u00eancia! Volte sempre.",
    L"Autentica\u00e7\u00e3o de documento",
    L"30",
    L"F1",
    L"2,000",
    L"12,99",
    L"7891234567895",
    L"Caf\u00e9 torrado e mo\u00eddo 500 g, embalado a v\u00e1cuo",
};

// What the stand-in writes: the answers of a device, in the code page's bytes.
constexpr const char status_answer[] = "Pronta; papel ok; gaveta fechada; 12:34";  // 40 with NUL
constexpr const char balance_answer[] = "Saldo a pagar: 1.234,56";
constexpr const char information_answer[] = "Redu\\xe7\\xe3o Z pendente desde 12/03 08:15";
constexpr const char verified_status[] = "Cupom aberto, item 3";
constexpr const char* sms_answers[] = {"3", "+55 11 98765-4321", "12/03/2024", "08:15:42",
                                       "Pedido 4471 pronto para retirada na loja"};

template <class Table>
std::string rule(const Table& table, std::string_view method, std::string writes) {
  return bench::entry_of(table, bench::slot_of(table, method)) + " 0 " + writes + "\n";
}

std::string text_at(int position, const char* text) {
  return std::to_string(position) + "=\"" + text + "\" ";
}

std::string answer_rules() {
  std::string sms;
  for (int i = 0; i < 5; ++i) sms += text_at(i + 1, sms_answers[i]);
  return rule(zq::ECF_class, "rStatusImpressora", text_at(1, status_answer)) +
         rule(zq::ECF_class, "rCFSaldoAPagar", text_at(1, balance_answer)) +
         rule(zq::ECF_class, "rRetornarInformacao", text_at(2, information_answer)) +
         rule(zq::ECF_class, "rCFVerificarStatusStr", text_at(1, verified_status)) +
         rule(zq::MODEM_class, "rReceberSms", sms);
}

// How many bytes the stand-in writes for a rule's text, whose \\xNN escapes are one byte each.
size_t answer_bytes(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += text[i] == '\\' && text[i + 1] == 'x' ? 4 : 1) ++n;
  return n;
}

std::string answered(const char* answer) {
  return answer == nullptr ? "the empty answer"
                           : "an answer of " + std::to_string(answer_bytes(answer)) + " characters";
}

struct Figures {
  double unavoidable;
  double early;
  double late;
};

bool same_text(BSTR a, BSTR b) {
  return SysStringLen(a) == SysStringLen(b) && std::memcmp(a, b, SysStringByteLen(a)) == 0;
}

// The unavoidable work stands for a call only if it leaves the caller the texts that the call
// leaves: each pair is what the work left and what a call left.
void check_same(std::initializer_list<std::pair<BSTR, BSTR>> texts) {
  for (const auto& [work, call] : texts)
    if (!same_text(work, call))
      std::printf("  (!) the unavoidable work left another text than the call: no comparison\n");
}

void print(const std::string& title, const Figures& f) {
  std::printf("%s\n", title.c_str());
  bench::print_row("unavoidable work", f.unavoidable, f.unavoidable);
  bench::print_row("early-bound (interface slot)", f.early, f.unavoidable);
  bench::print_row("late-bound (Invoke by DISPID)", f.late, f.unavoidable);
}

// The arguments of one late-bound call, given in the caller's order, as a script gives them.
template <size_t N>
class Arguments {
 public:
  explicit Arguments(const std::array<VARIANT, N>& in_order) {
    for (size_t i = 0; i < N; ++i)
      values_[N - 1 - i] = in_order[i];  // Invoke takes them last first
    params_ = {values_.data(), nullptr, static_cast<UINT>(N), 0};
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  void invoke(IDispatch* object, DISPID id) {
    VARIANT result;  // the 16-bit result: nothing to free
    VariantInit(&result);
    object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params_, &result, nullptr,
                   nullptr);
  }

 private:
  std::array<VARIANT, N> values_{};
  DISPPARAMS params_{};
};

VARIANT text_value(BSTR text) {
  VARIANT v;
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = text;  // borrowed
  return v;
}

VARIANT int16_value(short value) {
  VARIANT v;
  V_VT(&v) = VT_I2;
  V_I2(&v) = value;
  return v;
}

// As a script passes its variable: by reference, for the method to store into.
VARIANT by_reference(VARIANT& variable) {
  VARIANT v;
  V_VT(&v) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&v) = &variable;
  return v;
}

template <class Table>
DISPID dispid(const Table& table, std::string_view method) {
  return static_cast<DISPID>(zq::dispid_of(table, bench::slot_of(table, method)));
}

// The caller's texts, allocated once.
template <size_t N>
struct Texts {
  std::array<BSTR, N> wide{};
  Texts() {
    for (size_t i = 0; i < N; ++i) wide[i] = SysAllocString(sample_texts[i]);
  }
  ~Texts() {
    for (BSTR t : wide) SysFreeString(t);
  }
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;
};

// The narrow copies of one call's in-texts, freed when the call is over.
template <size_t N>
class InTextCopies {
 public:
  explicit InTextCopies(const std::array<BSTR, N>& texts) {
    for (size_t i = 0; i < N; ++i) copies_[i] = page().narrow_copy(texts[i]);
  }
  ~InTextCopies() {
    for (BSTR c : copies_) SysFreeString(c);
  }
  InTextCopies(const InTextCopies&) = delete;
  InTextCopies& operator=(const InTextCopies&) = delete;
  char* operator[](size_t i) const { return bench::bytes_of(copies_[i]); }

 private:
  std::array<BSTR, N> copies_{};
};

// The buffer of one output for one call; store() converts back what the native wrote.
template <UINT N, bool Trimmed>
class OutputBuffer {
 public:
  OutputBuffer() : buffer_(bench::spaces(N)) {}
  ~OutputBuffer() { SysFreeString(buffer_); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  char* bytes() const { return bench::bytes_of(buffer_); }
  void store(VARIANT& caller) const {
    bench::store_text(caller,
                      Trimmed ? page().widen_trimmed(bytes(), N) : page().widen(bytes(), N));
  }

 private:
  BSTR buffer_;
};

// The copy of one ref-text for one call; put_back() replaces the caller's text with it.
class RefTextCopy {
 public:
  explicit RefTextCopy(BSTR caller) : copy_(page().narrow_copy(caller, zq::answer_room)) {}
  ~RefTextCopy() { SysFreeString(copy_); }
  RefTextCopy(const RefTextCopy&) = delete;
  RefTextCopy& operator=(const RefTextCopy&) = delete;
  char* bytes() const { return bench::bytes_of(copy_); }
  void put_back(BSTR& caller) const {
    bench::replace_text(caller, page().widen(bytes(), SysStringByteLen(copy_)));
  }

 private:
  BSTR copy_;
};

struct Objects {
  IDispatch* dual;
  IDispatch* ecf;
  IDispatch* modem;
  IDispatch* aggregate;
};

// In-texts: one (with an integer), three and eight.
void in_texts(const Objects& o) {
  using OneText = HRESULT(__stdcall*)(IDispatch*, BSTR, short, short*);
  using ThreeTexts = HRESULT(__stdcall*)(IDispatch*, BSTR, BSTR, BSTR, short*);
  using EightTexts =
      HRESULT(__stdcall*)(IDispatch*, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, short*);
  const size_t print_slot = bench::slot_of(zq::DUAL_class, "iImprimirTexto");
  const size_t authenticate_slot = bench::slot_of(zq::DUAL_class, "iAutenticarDocumento");
  const size_t sell_slot = bench::slot_of(zq::ECF_class, "iCFVender");
  const auto print_text = bench::slot_function<OneText>(o.dual, print_slot);
  const auto authenticate = bench::slot_function<ThreeTexts>(o.dual, authenticate_slot);
  const auto sell = bench::slot_function<EightTexts>(o.ecf, sell_slot);
  Texts<8> t;
  const auto& w = t.wide;
  short result = 0;
  // The first call of each binds its entry.
  print_text(o.dual, w[0], 40, &result);
  authenticate(o.dual, w[0], w[1], w[2], &result);
  sell(o.ecf, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], &result);
  const auto native_print =
      bench::native_entry<int(__stdcall*)(char*, short)>(zq::DUAL_class, print_slot);
  const auto native_authenticate =
      bench::native_entry<int(__stdcall*)(char*, char*, char*)>(zq::DUAL_class, authenticate_slot);
  const auto native_sell =
      bench::native_entry<int(__stdcall*)(char*, char*, char*, char*, char*, char*, char*, char*)>(
          zq::ECF_class, sell_slot);

  {
    Arguments<2> late{{text_value(w[0]), int16_value(40)}};
    const DISPID id = dispid(zq::DUAL_class, "iImprimirTexto");
    print("DUAL.iImprimirTexto: one in-text of 41 characters and an integer",
          {bench::per_call(iterations,
                           [&] {
                             const InTextCopies<1> c({w[0]});
                             native_print(c[0], 40);
                           }),
           bench::per_call(iterations, [&] { print_text(o.dual, w[0], 40, &result); }),
           bench::per_call(iterations, [&] { late.invoke(o.dual, id); })});
  }
  {
    Arguments<3> late{{text_value(w[0]), text_value(w[1]), text_value(w[2])}};
    const DISPID id = dispid(zq::DUAL_class, "iAutenticarDocumento");
    print("DUAL.iAutenticarDocumento: three in-texts",
          {bench::per_call(iterations,
                           [&] {
                             const InTextCopies<3> c({w[0], w[1], w[2]});
                             native_authenticate(c[0], c[1], c[2]);
                           }),
           bench::per_call(iterations, [&] { authenticate(o.dual, w[0], w[1], w[2], &result); }),
           bench::per_call(iterations, [&] { late.invoke(o.dual, id); })});
  }
  {
    Arguments<8> late{{text_value(w[0]), text_value(w[1]), text_value(w[2]), text_value(w[3]),
                       text_value(w[4]), text_value(w[5]), text_value(w[6]), text_value(w[7])}};
    const DISPID id = dispid(zq::ECF_class, "iCFVender");
    print("ECF.iCFVender: eight in-texts",
          {bench::per_call(iterations,
                           [&] {
                             const InTextCopies<8> c(w);
                             native_sell(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
                           }),
           bench::per_call(
               iterations,
               [&] { sell(o.ecf, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], &result); }),
           bench::per_call(iterations, [&] { late.invoke(o.ecf, id); })});
  }
}

// One output of N bytes, alone or after an in-text.
template <UINT N, bool Trimmed, class... In>
void one_output(IDispatch* ecf, std::string_view method, const char* answer, In... in) {
  using Early = HRESULT(__stdcall*)(IDispatch*, In..., VARIANT*, short*);
  using Native = int(__stdcall*)(decltype(in, static_cast<char*>(nullptr))..., char*);
  const size_t slot = bench::slot_of(zq::ECF_class, method);
  const auto early = bench::slot_function<Early>(ecf, slot);
  VARIANT output;
  VariantInit(&output);
  short result = 0;
  early(ecf, in..., &output, &result);  // binds the entry
  const auto native = bench::native_entry<Native>(zq::ECF_class, slot);
  VARIANT variable, expected;
  VariantInit(&variable);
  VariantInit(&expected);
  Arguments<sizeof...(In) + 1> late{{text_value(in)..., by_reference(variable)}};
  const DISPID id = dispid(zq::ECF_class, method);

  const Figures f{bench::per_call(iterations,
                                  [&] {
                                    const InTextCopies<sizeof...(In)> c({in...});
                                    const OutputBuffer<N, Trimmed> buffer;
                                    [&]<size_t... I>(std::index_sequence<I...>) {
                                      native(c[I]..., buffer.bytes());
                                    }
                                    (std::index_sequence_for<In...>{});
                                    buffer.store(expected);
                                  }),
                  bench::per_call(iterations, [&] { early(ecf, in..., &output, &result); }),
                  bench::per_call(iterations, [&] { late.invoke(ecf, id); })};
  print("ECF." + std::string(method) + ": " + (Trimmed ? "out-text " : "out-text-raw ") +
            std::to_string(N) + (sizeof...(In) != 0 ? " after an in-text, " : ", ") +
            answered(answer),
        f);
  check_same({{V_BSTR(&expected), V_BSTR(&output)}, {V_BSTR(&expected), V_BSTR(&variable)}});
  VariantClear(&output);
  VariantClear(&variable);
  VariantClear(&expected);
}

void outputs(const Objects& o) {
  const BSTR index = SysAllocString(L"12");
  one_output<512, true>(o.ecf, "rStatusImpressora", status_answer);
  one_output<512, true>(o.ecf, "rVerificarReducaoZ", nullptr);
  one_output<512, false>(o.ecf, "rCFSaldoAPagar", balance_answer);
  one_output<512, false>(o.ecf, "rCFSubTotal", nullptr);
  one_output<1546, true>(o.ecf, "rRetornarInformacao", information_answer, index);
  one_output<1546, true>(o.ecf, "rRetornarDadosReducaoZ", nullptr);
  SysFreeString(index);
}

// A caller's text of n spaces, as a Basic caller makes room for an answer with Space(n).
BSTR wide_spaces(UINT n) {
  BSTR text = SysAllocStringLen(nullptr, n);
  for (UINT i = 0; i < n; ++i) text[i] = L' ';
  return text;
}

// As a script passes its variable holding a text: by reference.
struct TextVariable {
  VARIANT value;
  explicit TextVariable(BSTR text) {
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = text;
  }
  ~TextVariable() { VariantClear(&value); }
  TextVariable(const TextVariable&) = delete;
  TextVariable& operator=(const TextVariable&) = delete;
};

constexpr UINT caller_room = 40;

// One ref-text over a caller's text of 40 spaces.
void one_ref_text(IDispatch* ecf) {
  using Early = HRESULT(__stdcall*)(IDispatch*, BSTR*, short*);
  const size_t slot = bench::slot_of(zq::ECF_class, "rCFVerificarStatusStr");
  const auto early = bench::slot_function<Early>(ecf, slot);
  BSTR status = wide_spaces(caller_room);
  BSTR expected = wide_spaces(caller_room);
  short result = 0;
  early(ecf, &status, &result);  // binds the entry
  const auto native = bench::native_entry<int(__stdcall*)(char*)>(zq::ECF_class, slot);
  TextVariable variable(wide_spaces(caller_room));
  Arguments<1> late{{by_reference(variable.value)}};
  const DISPID id = dispid(zq::ECF_class, "rCFVerificarStatusStr");
  print("ECF.rCFVerificarStatusStr: ref-text of 40 characters, " + answered(verified_status),
        {bench::per_call(iterations,
                         [&] {
                           const RefTextCopy copy(expected);
                           native(copy.bytes());
                           copy.put_back(expected);
                         }),
         bench::per_call(iterations, [&] { early(ecf, &status, &result); }),
         bench::per_call(iterations, [&] { late.invoke(ecf, id); })});
  check_same({{expected, status}, {expected, V_BSTR(&variable.value)}});
  SysFreeString(status);
  SysFreeString(expected);
}

// The five texts of a message: into five out-texts of 512 (MODEM), and over five ref-texts of 40
// characters (the same native entry through the aggregate's twin).
void sms(const Objects& o) {
  using Native = int(__stdcall*)(char*, char*, char*, char*, char*);
  using Outputs =
      HRESULT(__stdcall*)(IDispatch*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, short*);
  using References = HRESULT(__stdcall*)(IDispatch*, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, short*);
  const size_t outputs_slot = bench::slot_of(zq::MODEM_class, "rReceberSms");
  const size_t references_slot = bench::slot_of(zq::clsQuintor_class, "rReceberSms_MODEM");
  const auto outputs = bench::slot_function<Outputs>(o.modem, outputs_slot);
  const auto references = bench::slot_function<References>(o.aggregate, references_slot);
  std::array<VARIANT, 5> out{}, expected_out{};
  std::array<BSTR, 5> texts{}, expected_texts{};
  for (BSTR& t : texts) t = wide_spaces(caller_room);
  for (BSTR& t : expected_texts) t = wide_spaces(caller_room);
  short result = 0;
  outputs(o.modem, &out[0], &out[1], &out[2], &out[3], &out[4], &result);  // binds the entry
  const auto native = bench::native_entry<Native>(zq::MODEM_class, outputs_slot);
  std::string lengths;
  for (const char* a : sms_answers)
    lengths += (lengths.empty() ? "" : ", ") + std::to_string(answer_bytes(a));

  {
    std::array<VARIANT, 5> variables{};
    Arguments<5> late{{by_reference(variables[0]), by_reference(variables[1]),
                       by_reference(variables[2]), by_reference(variables[3]),
                       by_reference(variables[4])}};
    const DISPID id = dispid(zq::MODEM_class, "rReceberSms");
    print("MODEM.rReceberSms: five out-texts 512, answers of " + lengths + " characters",
          {bench::per_call(iterations,
                           [&] {
                             const OutputBuffer<512, true> b[5];
                             native(b[0].bytes(), b[1].bytes(), b[2].bytes(), b[3].bytes(),
                                    b[4].bytes());
                             for (size_t i = 0; i < 5; ++i) b[i].store(expected_out[i]);
                           }),
           bench::per_call(
               iterations,
               [&] { outputs(o.modem, &out[0], &out[1], &out[2], &out[3], &out[4], &result); }),
           bench::per_call(iterations, [&] { late.invoke(o.modem, id); })});
    for (size_t i = 0; i < 5; ++i)
      check_same({{V_BSTR(&expected_out[i]), V_BSTR(&out[i])},
                  {V_BSTR(&expected_out[i]), V_BSTR(&variables[i])}});
    for (VARIANT& v : variables) VariantClear(&v);
  }
  {
    std::array<TextVariable, 5> variables{
        TextVariable(wide_spaces(caller_room)), TextVariable(wide_spaces(caller_room)),
        TextVariable(wide_spaces(caller_room)), TextVariable(wide_spaces(caller_room)),
        TextVariable(wide_spaces(caller_room))};
    Arguments<5> late{{by_reference(variables[0].value), by_reference(variables[1].value),
                       by_reference(variables[2].value), by_reference(variables[3].value),
                       by_reference(variables[4].value)}};
    const DISPID id = dispid(zq::clsQuintor_class, "rReceberSms_MODEM");
    print("clsQuintor.rReceberSms_MODEM: five ref-texts of 40 characters, answers of " + lengths +
              " characters",
          {bench::per_call(iterations,
                           [&] {
                             auto& t = expected_texts;
                             const RefTextCopy c0(t[0]), c1(t[1]), c2(t[2]), c3(t[3]), c4(t[4]);
                             native(c0.bytes(), c1.bytes(), c2.bytes(), c3.bytes(), c4.bytes());
                             c0.put_back(t[0]);
                             c1.put_back(t[1]);
                             c2.put_back(t[2]);
                             c3.put_back(t[3]);
                             c4.put_back(t[4]);
                           }),
           bench::per_call(iterations,
                           [&] {
                             references(o.aggregate, &texts[0], &texts[1], &texts[2], &texts[3],
                                        &texts[4], &result);
                           }),
           bench::per_call(iterations, [&] { late.invoke(o.aggregate, id); })});
    for (size_t i = 0; i < 5; ++i)
      check_same({{expected_texts[i], texts[i]}, {expected_texts[i], V_BSTR(&variables[i].value)}});
  }
  for (VARIANT& v : out) VariantClear(&v);
  for (VARIANT& v : expected_out) VariantClear(&v);
  for (BSTR t : texts) SysFreeString(t);
  for (BSTR t : expected_texts) SysFreeString(t);
}

// Whether the unavoidable work's narrow copy of a text holds what the component's copy, the one
// that its native receives, holds: the same length, the same bytes, the NUL and any room zeroed.
bool same_narrow_copy(const wchar_t* text, UINT room) {
  const zq::UniqueText wide(SysAllocString(text));
  zq::UniqueText component_copy;
  if (FAILED(zq::make_narrow_copy(wide.get(), component_copy, room))) return false;
  const zq::UniqueText work_copy(page().narrow_copy(wide.get(), room));
  const UINT length = SysStringByteLen(work_copy.get());
  return length == SysStringByteLen(component_copy.get()) &&
         std::memcmp(work_copy.bytes(), component_copy.bytes(), length + 1 + room) == 0;
}

// Every text that the timed calls copy, in-texts alone and ref-texts with the room that a copy the
// native answers into owns, beside the empty text, characters of two bytes in a double-byte page
// and a text too long to be converted without being measured first.
bool narrow_copies_match() {
  std::wstring long_text;
  while (long_text.size() <= 4096)
    for (const wchar_t* t : sample_texts) long_text += t;
  const std::wstring spaces(caller_room, L' ');
  bool match = true;
  for (const UINT room : {UINT{0}, UINT{zq::answer_room}}) {
    for (const wchar_t* t : sample_texts) match = match && same_narrow_copy(t, room);
    for (const wchar_t* t :
         {L"", L"12", L"\u30ec\u30b7\u30fc\u30c8 \u5186", spaces.c_str(), long_text.c_str()})
      match = match && same_narrow_copy(t, room);
  }
  return match;
}

}  // namespace

int main() {
  if (!narrow_copies_match()) {
    std::fputs("the unavoidable work's narrow copies differ from the component's\n", stderr);
    return 1;
  }
  const bench::NativeAnswers answers(answer_rules());
  if (FAILED(CoInitialize(nullptr))) return 1;
  const bench::Component component;
  if (!component.loaded()) return 1;
  const Objects o{component.create(zq::DUAL_identity), component.create(zq::ECF_identity),
                  component.create(zq::MODEM_identity), component.create(zq::clsQuintor_identity)};
  if (o.dual == nullptr || o.ecf == nullptr || o.modem == nullptr || o.aggregate == nullptr)
    return 1;
  CPINFO info{};
  GetCPInfo(CP_ACP, &info);
  std::printf("Narrow code page %u (%u byte(s) per character), best of %d rounds:\n", GetACP(),
              info.MaxCharSize, bench::rounds);
  in_texts(o);
  outputs(o);
  one_ref_text(o.ecf);
  sms(o);
  for (IDispatch* object : {o.dual, o.ecf, o.modem, o.aggregate}) object->Release();
  CoUninitialize();
  return 0;
}
