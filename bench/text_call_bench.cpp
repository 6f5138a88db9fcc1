// Prints what the texts of an early-bound call cost: calls with one, three and eight in-texts
// through their interface slots, against the direct native call plus what any caller of the
// native has to do for each text: allocate a byte string and convert the text into it with the
// narrow code page. Two such baselines: the platform's conversion that gives the component's
// result (no best fit), and its cheapest conversion (best fit allowed), which no caller that
// keeps look-alikes out of file names may use.
// Run from a folder holding ZarpenQuintor.ocx and the stand-in Zarpenframework.dll.

#include <windows.h>

#include <array>
#include <cstdio>

#include "DUAL.h"
#include "ECF.h"
#include "bench_support.h"

namespace {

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

// The byte strings a direct caller makes for one call, freed when the call is over.
template <size_t N>
class NarrowCopies {
 public:
  NarrowCopies(const std::array<BSTR, N>& texts, DWORD flags) {
    for (size_t i = 0; i < N; ++i) {
      char buffer[2048];
      const int bytes = WideCharToMultiByte(CP_ACP, flags, texts[i], SysStringLen(texts[i]), buffer,
                                            sizeof buffer, nullptr, nullptr);
      copies_[i] = SysAllocStringByteLen(buffer, static_cast<UINT>(bytes));
    }
  }
  ~NarrowCopies() {
    for (BSTR c : copies_) SysFreeString(c);
  }
  NarrowCopies(const NarrowCopies&) = delete;
  NarrowCopies& operator=(const NarrowCopies&) = delete;
  char* operator[](size_t i) const { return reinterpret_cast<char*>(copies_[i]); }

 private:
  std::array<BSTR, N> copies_{};
};

struct Figures {
  double direct;       // the native call alone, with copies made once
  double no_best_fit;  // plus a byte string and the no-best-fit conversion of each text
  double best_fit;     // plus a byte string and the platform's cheapest conversion
  double early_bound;  // the component's interface slot
};

void print(const char* title, const Figures& f) {
  std::printf("%s\n", title);
  std::printf("  direct native call, copies made once            %8.1f ns\n", f.direct);
  std::printf("  direct + byte strings + no-best-fit conversion  %8.1f ns   1.00x\n",
              f.no_best_fit);
  std::printf("  direct + byte strings + best-fit conversion     %8.1f ns   %.2fx\n", f.best_fit,
              f.best_fit / f.no_best_fit);
  std::printf(
      "  early-bound (interface slot)                    %8.1f ns   %.2fx   %.2fx of best-fit\n",
      f.early_bound, f.early_bound / f.no_best_fit, f.early_bound / f.best_fit);
}

constexpr int iterations = 300000;

// native(copies) calls the entry; slot(texts) calls the component.
template <size_t N, class Native, class Slot>
Figures measure(Native native, Slot slot) {
  Texts<N> texts;
  const NarrowCopies<N> once(texts.wide, WC_NO_BEST_FIT_CHARS);
  Figures f{};
  f.direct = bench::per_call(iterations, [&] { native(once); });
  f.no_best_fit = bench::per_call(iterations, [&] {
    const NarrowCopies<N> copies(texts.wide, WC_NO_BEST_FIT_CHARS);
    native(copies);
  });
  f.best_fit = bench::per_call(iterations, [&] {
    const NarrowCopies<N> copies(texts.wide, 0);
    native(copies);
  });
  f.early_bound = bench::per_call(iterations, [&] { slot(texts.wide); });
  return f;
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  const bench::Component component;
  if (!component.loaded()) return 1;
  IDispatch* dual = component.create(zq::DUAL_identity);
  IDispatch* ecf = component.create(zq::ECF_identity);
  if (dual == nullptr || ecf == nullptr) return 1;
  short result = 0;

  using OneText = HRESULT(__stdcall*)(IDispatch*, BSTR, short, short*);
  using ThreeTexts = HRESULT(__stdcall*)(IDispatch*, BSTR, BSTR, BSTR, short*);
  using EightTexts =
      HRESULT(__stdcall*)(IDispatch*, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, short*);
  const auto print_text =
      bench::slot_function<OneText>(dual, bench::slot_of(zq::DUAL_methods, "iImprimirTexto"));
  const auto authenticate = bench::slot_function<ThreeTexts>(
      dual, bench::slot_of(zq::DUAL_methods, "iAutenticarDocumento"));
  const auto sell =
      bench::slot_function<EightTexts>(ecf, bench::slot_of(zq::ECF_methods, "iCFVender"));
  // The first call of each loads the library and binds the entry.
  {
    Texts<8> t;
    print_text(dual, t.wide[0], 40, &result);
    authenticate(dual, t.wide[0], t.wide[1], t.wide[2], &result);
    sell(ecf, t.wide[0], t.wide[1], t.wide[2], t.wide[3], t.wide[4], t.wide[5], t.wide[6],
         t.wide[7], &result);
  }
  const auto native_print_text =
      bench::native_entry<int(__stdcall*)(char*, short)>("iImprimirTexto_DUAL_ZarpenFramework");
  const auto native_authenticate = bench::native_entry<int(__stdcall*)(char*, char*, char*)>(
      "iAutenticarDocumento_DUAL_ZarpenFramework");
  const auto native_sell =
      bench::native_entry<int(__stdcall*)(char*, char*, char*, char*, char*, char*, char*, char*)>(
          "iCFVender_ECF_Zarpen");
  if (native_print_text == nullptr || native_authenticate == nullptr || native_sell == nullptr)
    return 1;

  CPINFO page{};
  GetCPInfo(CP_ACP, &page);
  std::printf("Narrow code page %u (%u byte(s) per character), best of %d rounds:\n", GetACP(),
              page.MaxCharSize, bench::rounds);
  print("DUAL.iImprimirTexto: one text",
        measure<1>([&](const NarrowCopies<1>& c) { native_print_text(c[0], 40); },
                   [&](const std::array<BSTR, 1>& t) { print_text(dual, t[0], 40, &result); }));
  print("DUAL.iAutenticarDocumento: three texts",
        measure<3>(
            [&](const NarrowCopies<3>& c) { native_authenticate(c[0], c[1], c[2]); },
            [&](const std::array<BSTR, 3>& t) { authenticate(dual, t[0], t[1], t[2], &result); }));
  print("ECF.iCFVender: eight texts",
        measure<8>(
            [&](const NarrowCopies<8>& c) {
              native_sell(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
            },
            [&](const std::array<BSTR, 8>& t) {
              sell(ecf, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], &result);
            }));

  ecf->Release();
  dual->Release();
  CoUninitialize();
  return 0;
}
