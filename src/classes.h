#pragma once
// The classes the component publishes, in the order in which its type library describes them.

#include "DUAL.h"
#include "ECF.h"
#include "MODEM.h"
#include "UTIL.h"
#include "clsQuintor.h"

namespace zq {

inline constexpr const ClassTable* component_classes[] = {&clsQuintor_class, &MODEM_class,
                                                          &ECF_class, &DUAL_class, &UTIL_class};

}  // namespace zq
