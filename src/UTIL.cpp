// The utility services' automation object, derived from its method table.

#include "UTIL.h"

#include "core/com/com_class_impl.h"

namespace zq::com {

template IClassFactory* class_factory<UTIL_class>();

}  // namespace zq::com
