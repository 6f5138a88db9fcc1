#pragma once
// What the benchmarks share: a clock and best-of-rounds timing; the component loaded from the
// folder the benchmark runs in, beside the stand-in Zarpenframework.dll, and its objects, slots
// and native entries; answers for the stand-in to write; and the unavoidable work of a call, done
// the cheapest correct way, that each ratio a benchmark prints is taken against.

#include <emmintrin.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/method_table.h"
#include "core/object.h"
#include "core/platform/win/platform_guid.h"

namespace bench {

inline double now_ns() {
  LARGE_INTEGER frequency, ticks;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&ticks);
  return static_cast<double>(ticks.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

inline constexpr int rounds = 7;

// Best of several rounds, in nanoseconds per iteration.
template <class F>
double per_call(int iterations, F&& body) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const double start = now_ns();
    for (int i = 0; i < iterations; ++i) body();
    const double each = (now_ns() - start) / iterations;
    if (each < best) best = each;
  }
  return best;
}

// One line of figures: what was timed, its cost, and its ratio to the line it is measured against.
inline void print_row(std::string_view what, double ns, double base_ns) {
  std::printf("  %-52.*s %9.1f ns  %5.2fx\n", static_cast<int>(what.size()), what.data(), ns,
              ns / base_ns);
}

inline constexpr int standard_slots = 7;

// The function in a method's slot of an object's default interface.
template <class Function>
Function slot_function(IDispatch* object, size_t slot) {
  void** vtable = *reinterpret_cast<void***>(object);
  return reinterpret_cast<Function>(vtable[standard_slots + slot]);
}

// Finds a method's slot in its class's table by name; the tables are the benchmarks' only
// description of the methods.
inline size_t slot_of(const zq::ClassTable& c, std::string_view name) {
  for (size_t slot = 0; slot < c.methods.size(); ++slot)
    if (c.methods[slot].name == name) return slot;
  std::fprintf(stderr, "no method %.*s\n", static_cast<int>(name.size()), name.data());
  std::exit(1);
}

// The name of the native entry that a method of a class calls.
inline std::string entry_of(const zq::ClassTable& c, size_t slot) {
  const zq::RowReference owner = zq::entry_row(c, slot);
  const zq::Method& m = owner.table->methods[owner.slot];
  return std::string(m.name) + std::string(zq::entry_suffix_of(*owner.table, m));
}

// An entry of the stand-in library, loaded by the component's first call of any method.
template <class Entry>
Entry native_entry(const char* name) {
  return reinterpret_cast<Entry>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("Zarpenframework.dll"), name)));
}

template <class Entry>
Entry native_entry(const zq::ClassTable& c, size_t slot) {
  return native_entry<Entry>(entry_of(c, slot).c_str());
}

// The component, loaded by path as an application that links it directly would.
class Component {
 public:
  Component() : module_(LoadLibraryA(".\\ZarpenQuintor.ocx")) {
    if (module_ != nullptr)
      get_class_object_ = reinterpret_cast<GetClassObject>(
          reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    if (get_class_object_ == nullptr)
      std::fputs("ZarpenQuintor.ocx not found beside the benchmark\n", stderr);
  }
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  bool loaded() const { return get_class_object_ != nullptr; }

  // The class object of a class; the component's are static and need no release.
  IClassFactory* factory(const zq::ClassIdentity& identity) const {
    IClassFactory* factory = nullptr;
    get_class_object_(zq::platform_guid(identity.clsid), IID_IClassFactory,
                      reinterpret_cast<void**>(&factory));
    return factory;
  }

  // A new object of the class, with one reference for the caller; null on failure.
  IDispatch* create(const zq::ClassIdentity& identity) const {
    IClassFactory* class_object = factory(identity);
    if (class_object == nullptr) return nullptr;
    IDispatch* object = nullptr;
    const GUID iid = zq::platform_guid(identity.iid);
    class_object->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
    class_object->Release();
    return object;
  }

 private:
  using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
  HMODULE module_;
  GetClassObject get_class_object_ = nullptr;
};

// A method name as GetIDsOfNames takes it, made once, so that timing a look-up times only that.
class Name {
 public:
  explicit Name(std::string_view ascii) : text_(ascii.begin(), ascii.end()), names_{text_.data()} {}
  Name(const Name&) = delete;
  Name& operator=(const Name&) = delete;

  DISPID look_up(IDispatch* object) {
    DISPID id = DISPID_UNKNOWN;
    object->GetIDsOfNames(IID_NULL, names_, 1, LOCALE_USER_DEFAULT, &id);
    return id;
  }

 private:
  std::wstring text_;
  LPOLESTR names_[1];
};

// Rules for the stand-in library, one line per entry ("<entry> <return> <position>=\"<text>\""),
// which it reads at its first call: a benchmark makes them before its first call of the
// component. Without rules the stand-in writes nothing and costs one read; with any, each call of
// any entry takes its lock, so that a benchmark of calls without arguments runs without them.
class NativeAnswers {
 public:
  explicit NativeAnswers(const std::string& rules) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "zqb", 0, path_);
    bool written = false;
    if (FILE* file = std::fopen(path_, "wb")) {
      written = std::fwrite(rules.data(), 1, rules.size(), file) == rules.size();
      written = std::fclose(file) == 0 && written;
    }
    if (!written) std::fprintf(stderr, "cannot write the stand-in's rules to %s\n", path_);
    SetEnvironmentVariableA("ZQ_STANDIN_SCRIPT", path_);
    SetEnvironmentVariableA("ZQ_STANDIN_LOG", nullptr);
  }
  ~NativeAnswers() { DeleteFileA(path_); }
  NativeAnswers(const NativeAnswers&) = delete;
  NativeAnswers& operator=(const NativeAnswers&) = delete;

 private:
  char path_[MAX_PATH] = {};
};

// The reference that a call must hold on its object, taken and given back as the object's count
// is: on a count of its own cache line.
class Reference {
 public:
  void hold_and_give_back() {
    count_.fetch_add(1, std::memory_order_relaxed);
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) std::abort();
  }

 private:
  alignas(zq::cache_line_size) std::atomic<uint32_t> count_{1};
};

// The narrow code page's conversions as the component must give them: the platform's, without
// best fit. In a single-byte code page, taken from the platform once for every unit and byte and
// then made the cheapest way, by table, with the units and bytes below 0x80 that the page maps to
// themselves handled 16 at a time (SSE2, which every processor that runs these benchmarks has);
// a multi-byte page keeps the platform's conversion, as the component does, converting a short
// text once. A trimmed text is trimmed on its bytes before it is converted in a single-byte page
// and in the double-byte ones, where the bytes 0x20 at either end are exactly the spaces of the
// text (the narrow conversion tests show it for each of 932, 936, 949 and 950); only UTF-8
// converts the whole text first.
class NarrowPage {
 public:
  NarrowPage() {
    CPINFO info{};
    if (!GetCPInfo(CP_ACP, &info)) return;
    max_char_bytes_ = info.MaxCharSize;
    // UTF-8 takes no best-fit flag: it has no best fit to refuse.
    if (GetACP() == CP_UTF8) narrow_flags_ = 0;
    trims_bytes_ = info.MaxCharSize <= 2;
    if (info.MaxCharSize != 1) return;
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
      const wchar_t wide = static_cast<wchar_t>(unit);
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &wide, 1, &narrow_[unit], 1, nullptr,
                          nullptr);
    }
    for (unsigned byte = 0; byte < 0x100; ++byte) {
      const char narrow = static_cast<char>(byte);
      MultiByteToWideChar(CP_ACP, 0, &narrow, 1, &wide_[byte], 1);
    }
    ascii_ = true;
    for (unsigned c = 0; c < 0x80; ++c)
      ascii_ = ascii_ && narrow_[c] == static_cast<char>(c) && wide_[c] == c;
    single_byte_ = true;
  }
  NarrowPage(const NarrowPage&) = delete;
  NarrowPage& operator=(const NarrowPage&) = delete;

  // A byte string of the text's narrow length holding its conversion, with room zeroed bytes
  // after its NUL that the length leaves out, as a copy that the native may answer into has.
  BSTR narrow_copy(BSTR text, UINT room = 0) const {
    const UINT length = SysStringLen(text);
    if (!single_byte_) return platform_narrow_copy(text, length, room);
    BSTR copy = byte_string(nullptr, length, room);
    char* bytes = reinterpret_cast<char*>(copy);
    UINT i = 0;
    if (ascii_)
      for (; i + 8 <= length; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (!below_0x80(units)) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(units, units));
      }
    for (; i < length; ++i) bytes[i] = narrow_[static_cast<uint16_t>(text[i])];
    return copy;
  }

  // The text that length bytes give.
  BSTR widen(const char* bytes, UINT length) const {
    if (!single_byte_) return platform_widen(bytes, length);
    BSTR text = SysAllocStringLen(nullptr, length);
    UINT i = 0;
    if (ascii_)
      for (; i + 16 <= length; i += 16) {
        const __m128i narrow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (_mm_movemask_epi8(narrow) != 0) break;
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i), _mm_unpacklo_epi8(narrow, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i + 8), _mm_unpackhi_epi8(narrow, zero));
      }
    for (; i < length; ++i) text[i] = wide_[static_cast<unsigned char>(bytes[i])];
    return text;
  }

  // The text that length bytes give without the U+0020 at either end: where the spaces are the
  // bytes 0x20, they are found 16 at a time and only the rest is converted.
  BSTR widen_trimmed(const char* bytes, UINT length) const {
    if (!trims_bytes_) return platform_widen_trimmed(bytes, length);
    UINT begin = 0;
    UINT end = length;
    const __m128i spaces = _mm_set1_epi8(' ');
    for (; begin + 16 <= end; begin += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + begin));
      const unsigned others = ~_mm_movemask_epi8(_mm_cmpeq_epi8(b, spaces)) & 0xFFFF;
      if (others != 0) {
        begin += static_cast<UINT>(__builtin_ctz(others));
        break;
      }
    }
    while (begin < end && bytes[begin] == ' ') ++begin;
    for (; end >= begin + 16; end -= 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + end - 16));
      const unsigned others = ~_mm_movemask_epi8(_mm_cmpeq_epi8(b, spaces)) & 0xFFFF;
      if (others != 0) {
        end -= static_cast<UINT>(__builtin_clz(others)) - 16;
        break;
      }
    }
    while (end > begin && bytes[end - 1] == ' ') --end;
    return widen(bytes + begin, end - begin);
  }

 private:
  static bool below_0x80(__m128i units) {
    const __m128i high = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
  }

  // A byte string of length bytes, copied from bytes unless they are null, with room zeroed bytes
  // after its NUL: one block of the whole size whose length prefix is then the text's alone.
  static BSTR byte_string(const char* bytes, UINT length, UINT room) {
    if (room == 0) return SysAllocStringByteLen(bytes, length);
    BSTR copy = SysAllocStringByteLen(nullptr, length + 1 + room);
    char* copy_bytes = reinterpret_cast<char*>(copy);
    if (bytes != nullptr) std::memcpy(copy_bytes, bytes, length);
    std::memset(copy_bytes + length, 0, 1 + room);
    std::memcpy(copy_bytes - sizeof length, &length, sizeof length);
    return copy;
  }

  // Measuring a text costs the platform as much as converting it. A text whose widest conversion
  // fits the stack's buffer is converted once, into it, and copied; only a longer one is measured
  // first and converted into its byte string.
  BSTR platform_narrow_copy(BSTR text, UINT length, UINT room) const {
    const int units = static_cast<int>(length);
    if (length <= short_text_bytes / max_char_bytes_) {
      char buffer[short_text_bytes];
      const int n = WideCharToMultiByte(CP_ACP, narrow_flags_, text, units, buffer, sizeof buffer,
                                        nullptr, nullptr);
      return byte_string(buffer, static_cast<UINT>(n), room);
    }
    const int n =
        WideCharToMultiByte(CP_ACP, narrow_flags_, text, units, nullptr, 0, nullptr, nullptr);
    BSTR copy = byte_string(nullptr, static_cast<UINT>(n), room);
    WideCharToMultiByte(CP_ACP, narrow_flags_, text, units, reinterpret_cast<char*>(copy), n,
                        nullptr, nullptr);
    return copy;
  }
  static BSTR platform_widen(const char* bytes, UINT length) {
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), text, n);
    return text;
  }
  static BSTR platform_widen_trimmed(const char* bytes, UINT length) {
    BSTR whole = platform_widen(bytes, length);
    UINT begin = 0;
    UINT end = SysStringLen(whole);
    while (begin < end && whole[begin] == L' ') ++begin;
    while (end > begin && whole[end - 1] == L' ') --end;
    BSTR trimmed = SysAllocStringLen(whole + begin, end - begin);
    SysFreeString(whole);
    return trimmed;
  }

  static constexpr UINT short_text_bytes = 2048;

  UINT max_char_bytes_ = 4;
  DWORD narrow_flags_ = WC_NO_BEST_FIT_CHARS;
  bool single_byte_ = false;
  bool trims_bytes_ = false;
  bool ascii_ = false;
  char narrow_[0x10000] = {};
  wchar_t wide_[0x100] = {};
};

// Stores a text into a caller's VARIANT, releasing what it held.
inline void store_text(VARIANT& target, BSTR text) {
  VariantClear(&target);
  V_VT(&target) = VT_BSTR;
  V_BSTR(&target) = text;
}

// Replaces the text of a caller's BSTR variable.
inline void replace_text(BSTR& variable, BSTR text) {
  SysFreeString(variable);
  variable = text;
}

// The N-byte buffer of spaces that an output's native writes into.
inline BSTR spaces(UINT n) {
  BSTR buffer = SysAllocStringByteLen(nullptr, n);
  std::memset(buffer, ' ', n);
  return buffer;
}

inline char* bytes_of(BSTR narrow) {
  return reinterpret_cast<char*>(narrow);
}

}  // namespace bench
