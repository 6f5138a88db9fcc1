#pragma once
// What keysweep does, written once against the Registry interface.

#include <functional>
#include <string_view>

#include "registry.h"

namespace keysweep {

// Scripts that call the tool read these values from its lines.
enum class Outcome { failed = 0, deleted = 1, not_found = 2 };

// Deletes the key at path with everything below it, deepest keys first, and a key of the same name
// that the deletion reveals. The buffer grows by a backslash and a name for each level of the walk
// and holds the key's own path again on return.
Outcome delete_tree(Registry& registry, WidePath& path);

using Print = std::function<void(std::string_view line)>;

// The whole run: the type library (when a class names it), the five class keys and the five
// program-identifier keys, one printed line for each key handled.
void sweep(Registry& registry, const Print& print);

}  // namespace keysweep
