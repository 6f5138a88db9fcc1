#pragma once
// The classes the component publishes, in the order in which its type library describes them.

#include "DUAL.h"
#include "ECF.h"

namespace zq {

inline constexpr const ClassTable* component_classes[] = {&ECF_class, &DUAL_class};

}  // namespace zq
