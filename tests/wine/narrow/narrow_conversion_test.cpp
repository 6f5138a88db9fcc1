// The component's narrow conversion gives exactly the platform's: every UTF-16 code unit, texts
// of many units, every byte and pair of bytes back, and trimmed of spaces as an output is,
// compared with the platform's own conversion (no best fit) in the code page that ZQ_CODE_PAGE
// names. Single-byte code pages convert without calling the platform at all; multi-byte ones
// convert through it.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/texts.h"

namespace zq {
namespace {

using Narrow = int(WINAPI*)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
using Widen = int(WINAPI*)(UINT, DWORD, LPCCH, int, LPWSTR, int);

// The platform's conversions, and how often this program has called them since the counter
// took their place in its import table.
Narrow platform_narrow = nullptr;
Widen platform_widen = nullptr;
int platform_calls = 0;
int longest_widened = 0;  // the most bytes that one call gave the platform to widen

int WINAPI counted_narrow(UINT page, DWORD flags, LPCWCH wide, int wide_length, LPSTR bytes,
                          int byte_length, LPCCH default_char, LPBOOL used_default) {
  ++platform_calls;
  return platform_narrow(page, flags, wide, wide_length, bytes, byte_length, default_char,
                         used_default);
}

int WINAPI counted_widen(UINT page, DWORD flags, LPCCH bytes, int byte_length, LPWSTR wide,
                         int wide_length) {
  ++platform_calls;
  longest_widened = std::max(longest_widened, byte_length);
  return platform_widen(page, flags, bytes, byte_length, wide, wide_length);
}

// Puts replacement into every slot of this program's import address table that holds original;
// false when none does.
bool redirect_imports(void* original, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool redirected = false;
  for (auto* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
         slot->u1.Function != 0; ++slot) {
      if (reinterpret_cast<void*>(slot->u1.Function) != original) continue;
      DWORD protection = 0;
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      redirected = true;
    }
  }
  return redirected;
}

template <class F>
F kernel_function(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

// What the platform makes of a text with the flags that keep look-alikes out: the reference.
std::string platform_narrowed(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr,
                                        0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, narrow.data(), bytes,
                      nullptr, nullptr);
  return narrow;
}

std::wstring platform_widened(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, wide.data(), units);
  return wide;
}

std::string narrowed(const std::wstring& text) {
  UniqueText copy;
  const pal::Status s =
      pal::to_narrow(text.data(), static_cast<uint32_t>(text.size()), copy.replace());
  EXPECT_EQ(s, pal::status_ok);
  return std::string(copy.bytes(), pal::byte_length(copy.get()));
}

std::wstring widened(const std::string& bytes) {
  UniqueText text;
  const pal::Status s =
      pal::from_narrow(bytes.data(), static_cast<uint32_t>(bytes.size()), text.replace());
  EXPECT_EQ(s, pal::status_ok);
  return std::wstring(text.get(), pal::text_length(text.get()));
}

std::wstring trimmed(const std::string& bytes) {
  UniqueText text;
  const pal::Status s =
      pal::from_narrow_trimmed(bytes.data(), static_cast<uint32_t>(bytes.size()), text.replace());
  EXPECT_EQ(s, pal::status_ok);
  return std::wstring(text.get(), pal::text_length(text.get()));
}

// The platform's whole conversion without U+0020 at either end: the reference of a trimmed text.
std::wstring platform_trimmed(const std::string& bytes) {
  const std::wstring whole = platform_widened(bytes);
  const size_t begin = whole.find_first_not_of(L' ');
  if (begin == std::wstring::npos) return {};
  return whole.substr(begin, whole.find_last_not_of(L' ') + 1 - begin);
}

std::string hex(const std::string& bytes) {
  std::string out;
  char digits[4];
  for (unsigned char b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", b);
    out += digits;
  }
  return out;
}

class NarrowConversion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform_narrow = kernel_function<Narrow>("WideCharToMultiByte");
    platform_widen = kernel_function<Widen>("MultiByteToWideChar");
    counting = redirect_imports(reinterpret_cast<void*>(platform_narrow),
                                reinterpret_cast<void*>(&counted_narrow)) &&
               redirect_imports(reinterpret_cast<void*>(platform_widen),
                                reinterpret_cast<void*>(&counted_widen));
  }
  static bool single_byte() {
    CPINFO info{};
    return GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1;
  }
  static inline bool counting = false;
};

TEST_F(NarrowConversion, RunsInTheCodePageThatItWasStartedFor) {
  const char* page = std::getenv("ZQ_CODE_PAGE");
  ASSERT_NE(page, nullptr) << "ZQ_CODE_PAGE names the code page the locale gives";
  EXPECT_EQ(GetACP(), std::strtoul(page, nullptr, 10));
}

TEST_F(NarrowConversion, EveryCodeUnitNarrowsAsThePlatformNarrowsIt) {
  int differing = 0;
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
    const std::wstring text(1, static_cast<wchar_t>(unit));
    const std::string ours = narrowed(text);
    const std::string platform = platform_narrowed(text);
    if (ours != platform && ++differing <= 10)
      ADD_FAILURE() << "U+" << std::hex << unit << ": " << hex(ours) << "instead of "
                    << hex(platform);
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(NarrowConversion, TextsNarrowAsThePlatformNarrowsThem) {
  std::wstring every_unit;
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) every_unit += static_cast<wchar_t>(unit);
  const std::wstring texts[] = {
      L"",
      std::wstring(L"Ol\u00e1\0mundo", 9),
      L"Pre\u00e7o: 12,99 \u20ac \u2014 \u201cpromo\u00e7\u00e3o\u201d",
      L"\u017b\u00f3\u0142w \u0141\u00f3d\u017a \u0106ma",  // the Polish letters of 1250
      L"a\U0001F600b",                                      // a surrogate pair
      L"\xDE00\xD83D",                                      // the pair's units swapped
      L"end\xD83D",                                         // a lone high surrogate last
      L"\u0100\u0131\uFF21\u2215",  // units that best fit would turn into look-alikes
      std::wstring(3000, L'\u00e9'),
      every_unit,
  };
  for (const std::wstring& text : texts)
    EXPECT_EQ(narrowed(text), platform_narrowed(text)) << "text of " << text.size() << " units";
}

TEST_F(NarrowConversion, EveryByteAndPairOfBytesWidensAsThePlatformWidensThem) {
  std::string every_byte;
  for (unsigned b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  int differing = 0;
  for (unsigned pair = 0; pair <= 0xFFFF; ++pair) {
    const char bytes[] = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
    for (const std::string& text : {std::string(bytes, 1), std::string(bytes, 2)})
      if (widened(text) != platform_widened(text) && ++differing <= 10)
        ADD_FAILURE() << "bytes " << hex(text);
  }
  EXPECT_EQ(differing, 0);
  EXPECT_TRUE(widened(every_byte) == platform_widened(every_byte));
  EXPECT_TRUE(widened("") == platform_widened(""));
}

// Runs of ASCII convert many units at a time and the rest one by one: one other character or byte
// at every place in a text, before, inside and after each run.
TEST_F(NarrowConversion, ASingleCharacterOutsideAsciiConvertsAsThePlatformsWhereverItIs) {
  for (size_t at = 0; at < 40; ++at) {
    for (const wchar_t other : {L'\u0080', L'\u00e9', L'\u0100', L'\u20ac'}) {
      std::wstring text(40, L'a');
      text[at] = other;
      EXPECT_EQ(narrowed(text), platform_narrowed(text))
          << "U+" << std::hex << unsigned{other} << " at " << std::dec << at;
    }
    for (const char other : {'\x80', '\xe9', '\x81', '\x7f'}) {
      std::string bytes(40, 'a');
      bytes[at] = other;
      EXPECT_TRUE(widened(bytes) == platform_widened(bytes)) << hex(bytes);
    }
  }
}

// What the native writes into an output buffer comes back without the spaces at its ends, as if
// the whole buffer were converted and then trimmed, however the ends are found: every byte and
// every pair of bytes amid spaces and letters, a lead byte before the first trailing space too.
TEST_F(NarrowConversion, TrimmedTextsAreTheWholeConversionTrimmed) {
  const std::string spaces(5, ' ');
  int differing = 0;
  for (unsigned pair = 0; pair <= 0xFFFF; ++pair) {
    const std::string two = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
    for (const std::string& bytes :
         {spaces + two + spaces, "ab" + two + spaces, spaces + two + "ab", two.substr(1) + spaces,
          spaces + two.substr(1), two + std::string(1, '\0') + spaces})
      if (trimmed(bytes) != platform_trimmed(bytes) && ++differing <= 10)
        ADD_FAILURE() << "bytes " << hex(bytes);
  }
  EXPECT_EQ(differing, 0);
  // Spaces are found many at a time: a text at every place among them, short and long.
  for (size_t before = 0; before < 40; ++before)
    for (size_t after = 0; after < 40; ++after)
      for (const std::string& text :
           {std::string(), std::string("a\xe9 b"), std::string(1, '\0')}) {
        const std::string bytes = std::string(before, ' ') + text + std::string(after, ' ');
        EXPECT_TRUE(trimmed(bytes) == platform_trimmed(bytes))
            << before << " spaces, " << hex(text) << "and " << after << " spaces";
      }
  const std::string long_answer = " a " + std::string(1540, ' ') + "b  ";
  EXPECT_TRUE(trimmed(long_answer) == platform_trimmed(long_answer));
  EXPECT_TRUE(trimmed(std::string(1546, ' ')).empty());
}

TEST_F(NarrowConversion, OnlyMultiByteCodePagesCallThePlatformToConvert) {
  ASSERT_TRUE(counting) << "the platform's conversions are not in the import table";
  const std::wstring text = L"Pre\u00e7o unit\u00e1rio \u20ac 12,99";
  platform_calls = 0;
  const std::string narrow = narrowed(text);
  const std::wstring wide = widened(narrow);
  EXPECT_EQ(platform_calls == 0, single_byte()) << platform_calls << " calls of the platform";
}

// The double-byte code pages trim the bytes 0x20 before converting, so that the platform widens
// only what is left of a long output, not the whole buffer: the cheap way, which each of the four
// must take (a check at load decides whether a page may).
TEST_F(NarrowConversion, DoubleBytePagesTrimTheBytesBeforeTheyConvert) {
  const UINT page = GetACP();
  if (page != 932 && page != 936 && page != 949 && page != 950)
    GTEST_SKIP() << "code page " << page << " is not one of the double-byte pages";
  ASSERT_TRUE(counting) << "the platform's conversions are not in the import table";
  const std::string answer = std::string(20, ' ') + "ab" + std::string(1524, ' ');
  platform_calls = 0;
  longest_widened = 0;
  EXPECT_TRUE(trimmed(answer) == L"ab");
  EXPECT_GT(platform_calls, 0);
  EXPECT_EQ(longest_widened, 2) << "the platform widened more than what is left of the output";
}

}  // namespace
}  // namespace zq
