#pragma once
// The identity of a type library in the platform's file format (the one that begins "MSFT"): its
// library identifier and version, read from the header and the identifier table it points into.

#include <optional>

#include "bytes.h"
#include "core/identity.h"

namespace zqcheck {

struct LibraryIdentity {
  zq::Guid id;
  zq::Version version;
};

std::optional<LibraryIdentity> read_type_library(const Bytes& library);

}  // namespace zqcheck
