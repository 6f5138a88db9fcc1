#pragma once
// The component's identifiers in the platform's own GUID type.

#include <windows.h>

#include "core/guid.h"

namespace zq {

constexpr GUID platform_guid(const Guid& g) {
  return {g.data1,
          g.data2,
          g.data3,
          {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
           g.data4[7]}};
}

}  // namespace zq
