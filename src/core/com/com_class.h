#pragma once
// The class object of each class in the component's list. Its definition lives in
// com_class_impl.h and is instantiated by the class's own unit, so that the method slots of one
// class compile in one unit and the exports only refer to them.

#include <windows.h>

#include "core/method_table.h"

namespace zq::com {

template <const ClassTable& C>
IClassFactory* class_factory();

}  // namespace zq::com
