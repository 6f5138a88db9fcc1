#include "sweep.h"

#include <cwchar>
#include <string>

#include "core/identity.h"

namespace keysweep {
namespace {

// The order of the tool's lines, which scripts may rely on; it is not the order in which the type
// library lists the classes.
constexpr const zq::ClassIdentity* sweep_order[] = {&zq::clsQuintor_identity, &zq::DUAL_identity,
                                                    &zq::ECF_identity, &zq::MODEM_identity,
                                                    &zq::UTIL_identity};

constexpr std::string_view type_library_root = "TypeLib\\";

std::string class_key_path(const zq::ClassIdentity& identity) {
  return std::string("CLSID\\") + zq::to_text(identity.clsid).data();
}

std::string report_line(std::string_view label, Outcome outcome) {
  std::string line = "Chave " + std::string(label);
  switch (outcome) {
    case Outcome::deleted:
      return line + ": Apagado.\n";
    case Outcome::not_found:
      return line + ": Nao encontrada.\n";
    case Outcome::failed:
      break;
  }
  return line + ": Erro de abertura.\n";
}

// path[length] is the terminator of the key's own path.
Outcome delete_tree_at(Registry& registry, WidePath& path, std::size_t length) {
  if (registry.delete_leaf(path.data())) return Outcome::deleted;
  {
    const OpenKey key(registry, path.data());
    if (key.result() == OpenResult::not_found) return Outcome::not_found;
    if (!key.is_open()) return Outcome::failed;
    const std::size_t name_at = length > 0 && path[length - 1] == L'\\' ? length : length + 1;
    WidePath name;
    Outcome subtree = Outcome::deleted;
    // Always the current first subkey: each one deleted lets the next take its place.
    while (subtree != Outcome::failed && registry.first_subkey(key.handle(), name)) {
      const std::size_t name_length = std::wcslen(name.data());
      if (name_at + name_length >= path_room) {
        // Cut short, the name would designate another key, or none, and the walk would meet this
        // one again and again; the subtree fails instead and stays.
        subtree = Outcome::failed;
      } else {
        path[name_at - 1] = L'\\';
        std::wmemcpy(path.data() + name_at, name.data(), name_length + 1);
        subtree = delete_tree_at(registry, path, name_at + name_length);
      }
    }
    path[length] = L'\0';
  }  // closed before the key itself can go
  return registry.delete_leaf(path.data()) ? Outcome::deleted : Outcome::failed;
}

Outcome delete_narrow_tree(Registry& registry, const std::string& narrow) {
  WidePath path;
  return registry.widen(narrow.c_str(), path) ? delete_tree(registry, path) : Outcome::failed;
}

// The key whose default value names a class's type library. The second place is the one the tool
// has always looked at next; the component's own registration never writes it.
OpenKey open_type_library_reference(Registry& registry, const zq::ClassIdentity& identity) {
  std::string path = class_key_path(identity) + "\\TypeLib";
  OpenKey reference(registry, path.c_str());
  if (reference.is_open()) return reference;
  path += "\\Implemented Categories";
  return OpenKey(registry, path.c_str());
}

// Only a value that names exactly one key directly below TypeLib is used: an empty one, one with a
// backslash or one too long to fit whole would designate the whole TypeLib tree or a key of
// another library. The name is checked in its wide form, where a backslash cannot be the trail
// byte of a double-byte character.
bool type_library_path(Registry& registry, const NarrowText& value, WidePath& path) {
  const std::string narrow = std::string(type_library_root) + value.data();
  if (narrow.size() >= path_room || !registry.widen(narrow.c_str(), path)) return false;
  const wchar_t* name = path.data() + type_library_root.size();
  return *name != L'\0' && std::wcschr(name, L'\\') == nullptr;
}

bool find_type_library(Registry& registry, WidePath& path) {
  for (const zq::ClassIdentity* identity : sweep_order) {
    const OpenKey reference = open_type_library_reference(registry, *identity);
    NarrowText value;
    if (reference.is_open() && registry.read_default_value(reference.handle(), value) &&
        type_library_path(registry, value, path))
      return true;
  }
  return false;
}

}  // namespace

Outcome delete_tree(Registry& registry, WidePath& path) {
  return delete_tree_at(registry, path, std::wcslen(path.data()));
}

void sweep(Registry& registry, const Print& print) {
  WidePath type_library;
  if (find_type_library(registry, type_library))
    print(report_line("TypeLib", delete_tree(registry, type_library)));
  for (const zq::ClassIdentity* identity : sweep_order)
    print(report_line(identity->name, delete_narrow_tree(registry, class_key_path(*identity))));
  for (const zq::ClassIdentity* identity : sweep_order)
    print(report_line(identity->program_id,
                      delete_narrow_tree(registry, std::string(identity->program_id))));
}

}  // namespace keysweep
