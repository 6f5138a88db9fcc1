// The aggregate class's automation object, derived from its table of twin rows.

#include "clsQuintor.h"

#include "core/com/com_class_impl.h"

namespace zq::com {

template IClassFactory* class_factory<clsQuintor_class>();

}  // namespace zq::com
