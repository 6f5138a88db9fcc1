#pragma once
// Identifiers in the platform's GUID memory layout, written and compared at compile time so that
// every table that names a class or interface can be checked by the compiler.

#include <array>
#include <cstdint>
#include <string_view>

namespace zq {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

namespace detail {

constexpr uint32_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  throw "identifier holds a character that is not a hexadecimal digit";
}

constexpr uint32_t hex_field(std::string_view text, size_t at, size_t digits) {
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) value = value << 4 | hex_digit(text[at + i]);
  return value;
}

}  // namespace detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (no braces); malformed text fails to compile.
consteval Guid make_guid(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    throw "identifier is not in 8-4-4-4-12 form";
  Guid g{detail::hex_field(text, 0, 8),
         static_cast<uint16_t>(detail::hex_field(text, 9, 4)),
         static_cast<uint16_t>(detail::hex_field(text, 14, 4)),
         {}};
  constexpr size_t byte_at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i)
    g.data4[i] = static_cast<uint8_t>(detail::hex_field(text, byte_at[i], 2));
  return g;
}

// The platform's registry form: braces and upper-case digits, 38 characters.
using GuidText = std::array<char, 39>;

constexpr GuidText to_text(const Guid& g) {
  constexpr char digits[] = "0123456789ABCDEF";
  GuidText out{};
  size_t n = 0;
  auto put = [&](uint32_t value, int count) {
    for (int shift = (count - 1) * 4; shift >= 0; shift -= 4)
      out[n++] = digits[value >> shift & 0xF];
  };
  out[n++] = '{';
  put(g.data1, 8);
  out[n++] = '-';
  put(g.data2, 4);
  out[n++] = '-';
  put(g.data3, 4);
  out[n++] = '-';
  put(g.data4[0], 2);
  put(g.data4[1], 2);
  out[n++] = '-';
  for (size_t i = 2; i < 8; ++i) put(g.data4[i], 2);
  out[n++] = '}';
  out[n] = '\0';
  return out;
}

}  // namespace zq
