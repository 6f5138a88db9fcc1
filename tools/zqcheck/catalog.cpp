/*
 * Builds the list of native entries and the methods that reach each one by walking the component's
 * class tables twice. The first walk, over the tables without twin rows, fixes the order and index
 * of the entries; the second, over all tables, files each method under the entry its row resolves
 * to. The list is built on first use and shared afterwards.
 */
#include "catalog.h"

#include <map>

#include "classes.h"

namespace zqcheck {
namespace {

// The name comes from the owning row, so a twin and its owner yield the same text.
std::string entry_of(const zq::ClassTable& table, size_t slot) {
  const zq::RowReference owner = zq::entry_row(table, slot);
  const zq::Method& method = owner.table->methods[owner.slot];
  return std::string(method.name) + std::string(zq::entry_suffix_of(*owner.table, method));
}

std::vector<NativeEntry> make_entries() {
  std::vector<NativeEntry> entries;
  std::map<std::string, size_t> position;
  // The group classes own the entries; the aggregate class's rows are twins of theirs.
  for (const zq::ClassTable* table : zq::component_classes)
    if (table->twin_rows.empty())
      for (size_t slot = 0; slot < table->methods.size(); ++slot) {
        position.emplace(entry_of(*table, slot), entries.size());
        entries.push_back({entry_of(*table, slot), {}});
      }
  // Entries must all be in place before this pass, because at() throws for a name that the first
  // pass did not record.
  for (const zq::ClassTable* table : zq::component_classes)
    for (size_t slot = 0; slot < table->methods.size(); ++slot)
      entries[position.at(entry_of(*table, slot))].methods.push_back(
          std::string(table->identity.name) + "." + std::string(table->methods[slot].name));
  return entries;
}

}  // namespace

const std::vector<NativeEntry>& native_entries() {
  static const std::vector<NativeEntry> entries = make_entries();
  return entries;
}

}  // namespace zqcheck
