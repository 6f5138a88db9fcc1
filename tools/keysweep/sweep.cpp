#include "sweep.h"

#include <cwchar>
#include <map>
#include <string>

#include "core/identity.h"

namespace keysweep {
namespace {

// The order of the tool's lines, which scripts may rely on; it is not the order in which the type
// library lists the classes.
constexpr const zq::ClassIdentity* sweep_order[] = {&zq::clsQuintor_identity, &zq::DUAL_identity,
                                                    &zq::ECF_identity, &zq::MODEM_identity,
                                                    &zq::UTIL_identity};

std::string class_key_path(const zq::ClassIdentity& identity) {
  return std::string("CLSID\\") + zq::to_text(identity.clsid).data();
}

std::string own_type_library_path() {
  return std::string("TypeLib\\") + zq::to_text(zq::library_id).data();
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

// The merged view of HKEY_CLASSES_ROOT can show a user's key over a machine's key of the same
// name: deleting the first reveals the second under that name, which a second deletion removes.
// So a key may come back once after its tree reported deleted or not found, the top of a tree as
// well as a subkey. A name handled twice and still there is a deletion that does not take, and
// the key fails. Each round of the walk handles a name, no name more than twice, and a registry
// lists finitely many names, so every walk ends.
constexpr int rounds_per_name = 2;

// path[length] is the terminator of the key's own path.
Outcome delete_tree_at(Registry& registry, WidePath& path, std::size_t length) {
  if (registry.delete_leaf(path.data())) return Outcome::deleted;
  {
    const OpenKey key(registry, path.data());
    if (key.result() == OpenResult::not_found) return Outcome::not_found;
    if (!key.is_open()) return Outcome::failed;
    const std::size_t name_at = length > 0 && path[length - 1] == L'\\' ? length : length + 1;
    WidePath name;
    std::map<std::wstring, int> rounds;
    Outcome subtree = Outcome::deleted;
    // Always the current first subkey: each one deleted lets the next take its place.
    while (subtree != Outcome::failed && registry.first_subkey(key.handle(), name)) {
      const std::size_t name_length = std::wcslen(name.data());
      if (++rounds[name.data()] > rounds_per_name) {
        subtree = Outcome::failed;
      } else if (name_at + name_length >= path_room) {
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

// A class key merges in the user's own keys, so its value is anyone's to write: only one naming
// the component's own library, in whatever letter case, may lead an elevated run to delete a
// library's registration. The identifier is plain ASCII, which no byte of a double-byte character
// can pass for.
bool names_own_library(const NarrowText& value) {
  const zq::GuidText own = zq::to_text(zq::library_id);
  const auto folded = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  std::size_t i = 0;
  for (; own[i] != '\0'; ++i)
    if (folded(value[i]) != own[i]) return false;
  return value[i] == '\0';
}

bool finds_own_library(Registry& registry) {
  for (const zq::ClassIdentity* identity : sweep_order) {
    const OpenKey reference = open_type_library_reference(registry, *identity);
    NarrowText value;
    if (reference.is_open() && registry.read_default_value(reference.handle(), value) &&
        names_own_library(value))
      return true;
  }
  return false;
}

}  // namespace

Outcome delete_tree(Registry& registry, WidePath& path) {
  const std::size_t length = std::wcslen(path.data());
  const Outcome outcome = delete_tree_at(registry, path, length);
  for (int round = 1; outcome == Outcome::deleted && OpenKey(registry, path.data()).is_open();
       ++round) {
    if (round == rounds_per_name) return Outcome::failed;
    // Gone by the time of the second round, the key revealed was removed all the same.
    if (delete_tree_at(registry, path, length) == Outcome::failed) return Outcome::failed;
  }
  return outcome;
}

void sweep(Registry& registry, const Print& print) {
  if (finds_own_library(registry))
    print(report_line("TypeLib", delete_narrow_tree(registry, own_type_library_path())));
  for (const zq::ClassIdentity* identity : sweep_order)
    print(report_line(identity->name, delete_narrow_tree(registry, class_key_path(*identity))));
  for (const zq::ClassIdentity* identity : sweep_order)
    print(report_line(identity->program_id,
                      delete_narrow_tree(registry, std::string(identity->program_id))));
}

}  // namespace keysweep
