// The GSM/GPRS modem's automation object, derived from its method table.

#include "MODEM.h"

#include "core/com/com_class_impl.h"

namespace zq::com {

template IClassFactory* class_factory<MODEM_class>();

}  // namespace zq::com
