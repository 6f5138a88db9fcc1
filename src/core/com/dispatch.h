#pragma once
// IDispatch of every class, served from its method table: names through the table's hash, with
// the platform's type information for what the table cannot answer as it would.

#include <windows.h>

#include <cstddef>

#include "core/com/identifiers.h"
#include "core/com/name_index.h"

namespace zq::com {

// What the dispatch slots of one class read.
struct ClassDispatch {
  const ClassTable& table;
  size_t class_index;  // in the component's class list, for the type information
  NameIndex names;
};

template <const ClassTable& C>
inline constexpr ClassDispatch class_dispatch{C, class_index(C), name_index_of<C>()};

HRESULT ids_of_names(const ClassDispatch& c, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);

}  // namespace zq::com
