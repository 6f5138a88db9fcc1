#pragma once
// A class's method names in a hash table built at compile time from its method table: a name
// finds its slot in a time that does not grow with the number of methods. The platform matches
// names without regard to case, which for a name of ASCII characters is ASCII case folding. A name
// that the table does not hold is no answer yet: it may name a member of the inherited interface,
// or match a method through the folding of characters beyond ASCII, which only the platform's type
// information can tell.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

#include "core/method_table.h"

namespace zq::com {

constexpr uint32_t fold_ascii(uint32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// FNV-1a over the folded characters.
constexpr uint32_t name_hash_start = 2166136261u;
constexpr uint32_t name_hash_step(uint32_t hash, uint32_t c) {
  return (hash ^ fold_ascii(c)) * 16777619u;
}

constexpr uint32_t name_hash(std::string_view name) {
  uint32_t hash = name_hash_start;
  for (char c : name) hash = name_hash_step(hash, static_cast<unsigned char>(c));
  return hash;
}

// Open addressing with linear probing, at most half full.
template <size_t MethodCount>
struct NameTable {
  static constexpr size_t bucket_count = std::bit_ceil(std::max<size_t>(2 * MethodCount, 2));
  std::array<uint16_t, bucket_count> slot_after{};  // the slot plus one; 0 for an empty bucket
  size_t longest_probe = 0;                         // beyond a name's own bucket
};

// What a lookup reads: the buckets of one class, and its methods to compare the names with.
struct NameIndex {
  std::span<const uint16_t> slot_after;
  size_t longest_probe;
  std::span<const Method> methods;
};

constexpr bool names_equal_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return fold_ascii(static_cast<unsigned char>(x)) ==
                  fold_ascii(static_cast<unsigned char>(y));
         });
}

template <size_t MethodCount>
constexpr NameTable<MethodCount> make_name_table(std::span<const Method> methods) {
  NameTable<MethodCount> table;
  constexpr size_t mask = NameTable<MethodCount>::bucket_count - 1;
  for (size_t slot = 0; slot < methods.size(); ++slot) {
    const std::string_view name = methods[slot].name;
    for (char c : name)
      if (static_cast<unsigned char>(c) >= 0x80) throw "a method name is not plain ASCII";
    size_t at = name_hash(name) & mask;
    size_t probe = 0;
    for (; table.slot_after[at] != 0; at = (at + 1) & mask, ++probe)
      if (names_equal_folded(methods[table.slot_after[at] - 1].name, name))
        throw "two methods of a class have names that differ only in case";
    table.slot_after[at] = static_cast<uint16_t>(slot + 1);
    table.longest_probe = std::max(table.longest_probe, probe);
  }
  return table;
}

template <const ClassTable& C>
inline constexpr NameTable<C.methods.size()> name_table =
    make_name_table<C.methods.size()>(C.methods);

template <const ClassTable& C>
constexpr NameIndex name_index_of() {
  return {name_table<C>.slot_after, name_table<C>.longest_probe, C.methods};
}

// Whether the NUL-terminated name is made of ASCII characters only: the tables answer no other.
template <class Char>
bool is_ascii_name(const Char* name) {
  for (; *name != 0; ++name)
    if (static_cast<uint32_t>(*name) >= 0x80) return false;
  return true;
}

// Whether the NUL-terminated ASCII name of `length` characters is `candidate` but for case.
template <class Char>
bool names_match(std::string_view candidate, const Char* name, size_t length) {
  return candidate.size() == length &&
         std::equal(candidate.begin(), candidate.end(), name, [](char x, Char y) {
           return fold_ascii(static_cast<unsigned char>(x)) == fold_ascii(static_cast<uint32_t>(y));
         });
}

// The slot of the method that the NUL-terminated name names, or none when the table cannot tell.
template <class Char>
std::optional<size_t> find_method(const NameIndex& index, const Char* name) {
  uint32_t hash = name_hash_start;
  size_t length = 0;
  for (; name[length] != 0; ++length) {
    const auto c = static_cast<uint32_t>(name[length]);
    if (c >= 0x80) return std::nullopt;
    hash = name_hash_step(hash, c);
  }
  const size_t mask = index.slot_after.size() - 1;
  size_t at = hash & mask;
  for (size_t probe = 0; probe <= index.longest_probe; ++probe, at = (at + 1) & mask) {
    const uint16_t slot_after = index.slot_after[at];
    if (slot_after == 0) return std::nullopt;
    if (names_match(index.methods[slot_after - 1].name, name, length)) return slot_after - 1;
  }
  return std::nullopt;
}

// The position of the method's parameter that the NUL-terminated ASCII name names, if any.
template <class Char>
std::optional<size_t> find_parameter(const Method& method, const Char* name) {
  size_t length = 0;
  while (name[length] != 0) ++length;
  for (size_t i = 0; i < method.args.size(); ++i)
    if (names_match(method.args[i].name, name, length)) return i;
  return std::nullopt;
}

}  // namespace zq::com
