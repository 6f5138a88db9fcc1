#pragma once
// What the diagnostic knows of the component, all of it derived from the method tables and the
// identities: each native entry with the methods that call it.

#include <string>
#include <vector>

namespace zqcheck {

struct NativeEntry {
  std::string name;
  // Every method of every class that calls the entry, as "Class.method": a group method and its
  // twin in the aggregate class.
  std::vector<std::string> methods;
};

// The entries of the device library that the component binds, group class by group class in slot
// order.
const std::vector<NativeEntry>& native_entries();

}  // namespace zqcheck
