// The fiscal printer's automation object, derived from its method table.

#include "ECF.h"

#include "core/com/com_class_impl.h"

namespace zq::com {

template IClassFactory* class_factory<ECF_class>();

}  // namespace zq::com
