#pragma once
// The shape of a method table row. Each class unit holds one constexpr table of these rows; every
// other description of the methods (interface slots, DISPIDs, native entry names, the type library,
// the stand-in device library, the reference pages) is derived from the tables.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/identity.h"

namespace zq {

// How one parameter crosses from the automation caller to the native entry and back.
enum class Kind : uint8_t {
  in_text,
  in_int16,
  in_flag,
  ref_int16_value,
  ref_int16_address,
  out_text,
  out_text_raw,
  ref_text,
  ref_text_address,
};

enum class ResultForm : uint8_t { int16, variant };

struct Arg {
  Kind kind;
  std::string_view name;
  // Output kinds: N bytes of spaces handed to the native. An in-text into which the native writes
  // an answer that is then dropped: the room its copy owns beyond its NUL.
  uint16_t buffer_size = 0;
};

constexpr Arg in_text(std::string_view name) {
  return {Kind::in_text, name};
}
// What a narrow copy owns beyond its NUL when the native may write an answer into it (ref-text,
// ref-text-address, and the in-texts below): the largest buffer that the native is ever promised,
// so that an empty or short caller text cannot let it write past the end of the block.
inline constexpr uint16_t answer_room = 512;

// An in-text into which the native writes an answer: nothing comes back, but the copy has room.
constexpr Arg in_text_answered(std::string_view name) {
  return {Kind::in_text, name, answer_room};
}
constexpr Arg in_int16(std::string_view name) {
  return {Kind::in_int16, name};
}
constexpr Arg in_flag(std::string_view name) {
  return {Kind::in_flag, name};
}
constexpr Arg ref_int16_value(std::string_view name) {
  return {Kind::ref_int16_value, name};
}
constexpr Arg ref_int16_address(std::string_view name) {
  return {Kind::ref_int16_address, name};
}
constexpr Arg out_text(std::string_view name, uint16_t n) {
  return {Kind::out_text, name, n};
}
constexpr Arg out_text_raw(std::string_view name, uint16_t n) {
  return {Kind::out_text_raw, name, n};
}
constexpr Arg ref_text(std::string_view name) {
  return {Kind::ref_text, name};
}
constexpr Arg ref_text_address(std::string_view name) {
  return {Kind::ref_text_address, name};
}

inline constexpr size_t max_args = 16;

class ArgList {
 public:
  constexpr ArgList() = default;
  constexpr ArgList(std::initializer_list<Arg> args) : count_(args.size()) {
    if (args.size() > max_args) throw "a method has more arguments than an ArgList holds";
    size_t i = 0;
    for (const Arg& a : args) items_[i++] = a;
  }
  constexpr size_t size() const { return count_; }
  constexpr const Arg& operator[](size_t i) const { return items_[i]; }
  constexpr const Arg* begin() const { return items_.data(); }
  constexpr const Arg* end() const { return items_.data() + count_; }

  // The same arguments with each output text taken as a by-reference text instead.
  constexpr ArgList outputs_by_reference() const {
    ArgList mended = *this;
    for (size_t i = 0; i < count_; ++i)
      if (mended.items_[i].kind == Kind::out_text) mended.items_[i] = ref_text(items_[i].name);
    return mended;
  }

 private:
  std::array<Arg, max_args> items_{};
  size_t count_ = 0;
};

struct Method {
  std::string_view name;
  // A group row: its name in the aggregate class, empty when it has none there. An aggregate row:
  // its group twin's name.
  std::string_view twin;
  ArgList args;
  ResultForm result = ResultForm::int16;
  std::string_view entry_suffix = {};  // replaces the class's suffix for the few that differ
};

struct ClassTable;

// One row of a class's table, by the table and the row's slot.
struct RowReference {
  const ClassTable* table;
  uint16_t slot;
};

struct ClassTable {
  const ClassIdentity& identity;
  std::string_view entry_suffix;    // native entry = method name + suffix
  std::span<const Method> methods;  // in slot order
  // The order in which the type library lists the functions, as slots; empty for slot order.
  std::span<const uint16_t> listing = {};
  // A class whose methods are twins of group rows: for each slot, the row whose native entry and
  // binding record it shares. Empty for a class whose rows have entries of their own.
  std::span<const RowReference> twin_rows = {};
};

constexpr std::string_view entry_suffix_of(const ClassTable& c, const Method& m) {
  return m.entry_suffix.empty() ? c.entry_suffix : m.entry_suffix;
}

// The row that owns a slot's native entry: the slot's own, or its twin's.
constexpr RowReference entry_row(const ClassTable& c, size_t slot) {
  return c.twin_rows.empty() ? RowReference{&c, static_cast<uint16_t>(slot)} : c.twin_rows[slot];
}

// The native entry's name as a NUL-terminated array, built at compile time.
template <const ClassTable& C, size_t Slot>
inline constexpr auto entry_name = [] {
  constexpr RowReference owner = entry_row(C, Slot);
  constexpr const Method& m = owner.table->methods[owner.slot];
  constexpr std::string_view suffix = entry_suffix_of(*owner.table, m);
  std::array<char, m.name.size() + suffix.size() + 1> text{};
  size_t n = 0;
  for (char ch : m.name) text[n++] = ch;
  for (char ch : suffix) text[n++] = ch;
  return text;
}();

constexpr uint32_t dispid_of(const ClassTable& c, size_t slot) {
  return c.identity.dispid_base + static_cast<uint32_t>(slot);
}

// The automation description of a parameter, as the type library states it.
namespace automation {
inline constexpr uint16_t vt_i2 = 2;
inline constexpr uint16_t vt_bstr = 8;
inline constexpr uint16_t vt_bool = 11;
inline constexpr uint16_t vt_variant = 12;
inline constexpr uint16_t flag_in = 1;
inline constexpr uint16_t flag_out = 2;
inline constexpr uint16_t flag_retval = 8;
}  // namespace automation

struct ParamType {
  uint16_t vt;        // of the value, or of what the pointer points at
  bool by_reference;  // passed as a pointer to vt
  uint16_t flags;     // automation parameter flags
};

constexpr ParamType param_type(Kind k) {
  using namespace automation;
  switch (k) {
    case Kind::in_text:
      return {vt_bstr, false, flag_in};
    case Kind::in_int16:
      return {vt_i2, false, flag_in};
    case Kind::in_flag:
      return {vt_bool, false, flag_in};
    case Kind::ref_int16_value:
    case Kind::ref_int16_address:
      return {vt_i2, true, flag_in | flag_out};
    case Kind::out_text:
    case Kind::out_text_raw:
      return {vt_variant, true, flag_in | flag_out};
    case Kind::ref_text:
    case Kind::ref_text_address:
      return {vt_bstr, true, flag_in | flag_out};
  }
  throw "unknown argument kind";
}

constexpr ParamType result_type(ResultForm r) {
  using namespace automation;
  return {r == ResultForm::int16 ? vt_i2 : vt_variant, true, flag_out | flag_retval};
}

constexpr std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::in_text:
      return "in-text";
    case Kind::in_int16:
      return "in-int16";
    case Kind::in_flag:
      return "in-flag";
    case Kind::ref_int16_value:
      return "ref-int16-value";
    case Kind::ref_int16_address:
      return "ref-int16-address";
    case Kind::out_text:
      return "out-text";
    case Kind::out_text_raw:
      return "out-text-raw";
    case Kind::ref_text:
      return "ref-text";
    case Kind::ref_text_address:
      return "ref-text-address";
  }
  throw "unknown argument kind";
}

}  // namespace zq
