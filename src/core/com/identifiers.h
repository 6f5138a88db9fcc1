#pragma once
// The lists that derive from the class tables: each class's interface identifiers, in the
// platform's GUID type, and its place in the class list.

#include <windows.h>

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "classes.h"
#include "core/guid.h"
#include "core/platform/win/platform_guid.h"

namespace zq::com {

// Every identifier a class's default interface answers to: the earlier ones oldest first, then the
// current one.
template <const ClassIdentity& I>
inline constexpr auto interface_ids = [] {
  std::array<GUID, I.earlier.size() + 1> ids{};
  for (size_t i = 0; i < I.earlier.size(); ++i) ids[i] = platform_guid(I.earlier[i].iid);
  ids.back() = platform_guid(I.iid);
  return ids;
}();

inline constexpr size_t class_count = std::size(component_classes);

// The same lists for each class of the component's list, in its order, for run-time walks.
inline constexpr auto class_interface_ids = []<size_t... I>(std::index_sequence<I...>) {
  return std::array<std::span<const GUID>, class_count>{
      std::span<const GUID>(interface_ids<component_classes[I]->identity>)...};
}
(std::make_index_sequence<class_count>{});

constexpr size_t class_index(const ClassTable& c) {
  for (size_t i = 0; i < class_count; ++i)
    if (component_classes[i] == &c) return i;
  throw "the class is not in the component's class list";
}

}  // namespace zq::com
