#pragma once
// The aggregate class: the four groups on one object. Its table refers to the group rows in this
// class's own slot order rather than copying them: each method is the group row's twin under the
// row's aggregate name, with the row's arguments, result and binding record. Only the four modem
// readers differ, taking their outputs as by-reference texts.

#include <algorithm>
#include <array>
#include <span>

#include "DUAL.h"
#include "ECF.h"
#include "MODEM.h"
#include "UTIL.h"

namespace zq {

// Consecutive group slots, both ends included, that keep their group's order here.
struct GroupBlock {
  const ClassTable* group;
  uint16_t first;
  uint16_t last;
};

// The ten blocks, in slot order.
inline constexpr GroupBlock clsQuintor_blocks[] = {
    {&DUAL_class, 0, 11},    // slots 0-11
    {&UTIL_class, 11, 11},   // 12: eDefinirProduto
    {&DUAL_class, 12, 22},   // 13-23
    {&MODEM_class, 1, 20},   // 24-43
    {&UTIL_class, 2, 10},    // 44-52
    {&UTIL_class, 0, 1},     // 53-54: the _OCX data methods
    {&ECF_class, 0, 182},    // 55-237
    {&MODEM_class, 21, 30},  // 238-247: GPRS
    {&UTIL_class, 17, 22},   // 248-253: the XML file and the registry
    {&ECF_class, 183, 188},  // 254-259
};

// Slots, both ends included.
struct SlotRun {
  uint16_t first;
  uint16_t last;
};

// The type library lists the functions in this order of their slots; each keeps its own slot.
inline constexpr SlotRun clsQuintor_listing_runs[] = {{0, 43},    {238, 247}, {44, 54},
                                                      {248, 253}, {55, 237},  {254, 259}};

// The modem readers whose caller's texts are the native's buffers here.
inline constexpr std::string_view clsQuintor_ref_text_readers[] = {
    "rRetornarImei_MODEM", "rRetornarOperadora_MODEM", "rReceberSms_MODEM",
    "rReceberDadosCsd_MODEM"};

namespace aggregate {

template <class Run>
constexpr size_t slots_in(std::span<const Run> runs) {
  size_t n = 0;
  for (const Run& r : runs) n += r.last - r.first + 1u;
  return n;
}

inline constexpr size_t method_count = slots_in<GroupBlock>(clsQuintor_blocks);

constexpr std::array<RowReference, method_count> twin_rows() {
  std::array<RowReference, method_count> rows{};
  size_t slot = 0;
  for (const GroupBlock& b : clsQuintor_blocks)
    for (uint32_t s = b.first; s <= b.last; ++s) rows[slot++] = {b.group, static_cast<uint16_t>(s)};
  return rows;
}

constexpr bool takes_outputs_by_reference(std::string_view name) {
  return std::ranges::find(clsQuintor_ref_text_readers, name) !=
         std::end(clsQuintor_ref_text_readers);
}

constexpr Method twin_of(const RowReference& row) {
  const Method& group = row.table->methods[row.slot];
  const bool mended = takes_outputs_by_reference(group.twin);
  return {group.twin, group.name, mended ? group.args.outputs_by_reference() : group.args,
          group.result};
}

constexpr std::array<Method, method_count> methods(std::span<const RowReference> rows) {
  std::array<Method, method_count> out{};
  for (size_t slot = 0; slot < method_count; ++slot) out[slot] = twin_of(rows[slot]);
  return out;
}

constexpr std::array<uint16_t, method_count> listing() {
  static_assert(slots_in<SlotRun>(clsQuintor_listing_runs) == method_count);
  std::array<uint16_t, method_count> slots{};
  size_t at = 0;
  for (const SlotRun& r : clsQuintor_listing_runs)
    for (uint32_t s = r.first; s <= r.last; ++s) slots[at++] = static_cast<uint16_t>(s);
  return slots;
}

// Every group row with a twin is referred to exactly once, and no row without one. Tables are
// told apart by their class names: a constant expression may not compare the addresses of two.
constexpr bool refers_to_each_twin_once(std::span<const RowReference> rows) {
  for (const ClassTable* group : {&MODEM_class, &ECF_class, &DUAL_class, &UTIL_class}) {
    for (size_t s = 0; s < group->methods.size(); ++s) {
      const auto uses = std::ranges::count_if(rows, [&](const RowReference& r) {
        return r.table->identity.name == group->identity.name && r.slot == s;
      });
      if (uses != (group->methods[s].twin.empty() ? 0 : 1)) return false;
    }
  }
  return true;
}

// Each reader named above exists here and has outputs to take by reference.
constexpr bool readers_are_mended(std::span<const Method> rows) {
  return std::ranges::all_of(clsQuintor_ref_text_readers, [&](std::string_view name) {
    return std::ranges::any_of(rows, [&](const Method& m) {
      return m.name == name &&
             std::ranges::any_of(m.args, [](const Arg& a) { return a.kind == Kind::ref_text; });
    });
  });
}

}  // namespace aggregate

inline constexpr std::array<RowReference, aggregate::method_count> clsQuintor_twin_rows =
    aggregate::twin_rows();
inline constexpr std::array<Method, aggregate::method_count> clsQuintor_methods =
    aggregate::methods(clsQuintor_twin_rows);
inline constexpr std::array<uint16_t, aggregate::method_count> clsQuintor_listing =
    aggregate::listing();

static_assert(aggregate::refers_to_each_twin_once(clsQuintor_twin_rows),
              "a group row with a twin is missing from the aggregate class, or appears twice");
static_assert(aggregate::readers_are_mended(clsQuintor_methods),
              "a reader that takes its outputs by reference is not in the aggregate class");

// Entries and binding records come from the twin rows, so the class has no suffix of its own.
inline constexpr ClassTable clsQuintor_class{
    clsQuintor_identity, {}, clsQuintor_methods, clsQuintor_listing, clsQuintor_twin_rows};

}  // namespace zq
