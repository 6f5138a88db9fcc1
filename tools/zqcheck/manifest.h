#pragma once
// What the diagnostic reads of an application's or an assembly's manifest: the assembly it is, and
// the assemblies it depends on. Only the elements that name assemblies are read; tag names are
// compared without their namespace prefix, as manifests are written with and without one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqcheck {

struct AssemblyIdentity {
  std::string name;
  std::string version;
};

struct Manifest {
  std::optional<AssemblyIdentity> identity;
  std::vector<AssemblyIdentity> dependencies;
};

// Nothing when the text holds no assembly element.
std::optional<Manifest> read_manifest(std::string_view xml);

}  // namespace zqcheck
