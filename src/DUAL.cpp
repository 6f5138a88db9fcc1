// The non-fiscal receipt printer's automation object, derived from its method table.

#include "DUAL.h"

#include "core/com/com_class_impl.h"

namespace zq::com {

template IClassFactory* class_factory<DUAL_class>();

}  // namespace zq::com
