/*
 * Holds a whole machine in maps: one registry for each view and the files by path. Tests fill them
 * with set, put_file and register_component, and the checks read the same maps through the System
 * interface. The maps order their keys by folded text, so a lookup finds a key or path in any
 * ASCII case. The image functions at the end only describe what a file contains and leave the
 * bytes to build_image.
 */
#include "memory_system.h"

#include <algorithm>

#include "classes.h"
#include "pe_builder.h"
#include "standin_core.h"

namespace zqcheck::testing {
namespace {

// \"C:/Shop\" and \"c:\\\\SHOP\" both become \"c:\\\\shop\". Only ASCII letters change, so the
// bytes of a UTF-8 character stay as they are.
std::string folded(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

size_t index(View view) {
  return view == View::thirty_two ? 0 : 1;
}

View view_of(zq::registry::View view) {
  // The component is 32-bit: its own view is the 32-bit one.
  return view == zq::registry::View::own ? View::thirty_two : View::sixty_four;
}

}  // namespace

// Two spellings that fold to the same text are one map key. A later write changes the value but
// keeps the spelling stored first.
bool NoCase::operator()(const std::string& a, const std::string& b) const {
  return folded(a) < folded(b);
}

void MemorySystem::set(View view, const std::string& key, const std::string& name,
                       const std::string& value) {
  // Every key above it exists too.
  for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1))
    keys_[index(view)][key.substr(0, at)];
  // For \"A\\\\B\\\\C\" the loop has made \"A\" and \"A\\\\B\", without touching values they
  // already had; this adds the last key with its value.
  keys_[index(view)][key][name] = value;
}

void MemorySystem::remove_key(View view, const std::string& key) {
  auto& keys = keys_[index(view)];
  // The backslash at the end keeps neighbours apart: removing \"A\\\\B\" takes \"A\\\\B\\\\C\"
  // with it but leaves \"A\\\\Bx\".
  const std::string below = folded(key) + "\\";
  std::erase_if(keys, [&](const auto& k) {
    return folded(k.first) == folded(key) || folded(k.first).rfind(below, 0) == 0;
  });
}

void MemorySystem::put_file(const std::string& path, std::vector<uint8_t> bytes) {
  files_[path] = std::move(bytes);
}

void MemorySystem::remove_file(const std::string& path) {
  files_.erase(path);
}

void MemorySystem::register_component(const std::string& path) {
  using zq::registry::Entry;
  // An entry without a value name goes to the key's default value, stored under the empty name. An
  // entry that doesn't hold text of its own gets the path of the component.
  auto write = [&](const Entry& e, View view) {
    set(view, e.key, e.value_name == nullptr ? "" : e.value_name,
        e.holds == zq::registry::Holds::text ? e.text : path);
  };
  for (const zq::ClassTable* c : zq::component_classes)
    for (const Entry& e : zq::registry::class_entries(c->identity)) write(e, view_of(e.view));
  for (const Entry& e : zq::registry::surrogate_entries()) write(e, view_of(e.view));
  // The type library and the interfaces are written to both views, so the loop's view is used here
  // and not the one in the entry. This happens even for a machine later set to 32-bit.
  for (View view : {View::thirty_two, View::sixty_four}) {
    write({zq::registry::library_location_key(), nullptr, zq::registry::Holds::component_file},
          view);
    write(zq::registry::marshaler_location_entry(), view);
    set(view, zq::registry::library_version_key(), "", std::string(zq::library_name));
    for (const zq::ClassTable* c : zq::component_classes)
      for (const Entry& e : zq::registry::interface_entries(c->identity, zq::registry::View::own))
        write(e, view);
  }
}

bool MemorySystem::key_exists(View view, const std::string& key) const {
  return keys_[index(view)].contains(key);
}

std::optional<std::string> MemorySystem::read_text(View view, const std::string& key,
                                                   const std::string& name) const {
  // Uses find, because indexing would create the key. A value that is set but empty comes back as
  // empty text, unlike a missing one.
  const auto& keys = keys_[index(view)];
  const auto k = keys.find(key);
  if (k == keys.end()) return std::nullopt;
  const auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

std::optional<std::vector<uint8_t>> MemorySystem::read_file(const std::string& path) const {
  const auto f = files_.find(path);
  if (f == files_.end()) return std::nullopt;
  return f->second;
}

bool MemorySystem::file_exists(const std::string& path) const {
  return files_.contains(path);
}

bool MemorySystem::is_folder(const std::string& path) const {
  // Folders aren't stored: one exists as long as some file lies below it, at any depth.
  const std::string below = folded(path) + "\\";
  return std::any_of(files_.begin(), files_.end(),
                     [&](const auto& f) { return folded(f.first).rfind(below, 0) == 0; });
}

std::vector<std::string> MemorySystem::programs_in(const std::string& folder) const {
  std::vector<std::string> programs;
  // The file's own folder must match, so programs in subfolders are left out. They come in the
  // order of the folded paths.
  for (const auto& [path, bytes] : files_)
    if (same_path(folder_of(path), folder) && folded(path).ends_with(".exe"))
      programs.push_back(path);
  return programs;
}

std::vector<SearchFolder> MemorySystem::search_folders(
    const std::optional<std::string>& application) const {
  std::vector<SearchFolder> folders;
  if (application) folders.push_back({"application folder", *application});
  folders.insert(folders.end(), folders_after_application.begin(), folders_after_application.end());
  return folders;
}

std::string MemorySystem::load_library(const std::string& path) {
  // Noted before the answer, so a load that fails is recorded too.
  loaded.push_back(path);
  return load_failure;
}

std::vector<uint8_t> component_image() {
  ImageContents contents;
  contents.exports = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                      "DllUnregisterServer"};
  contents.imports = {"KERNEL32.dll", "OLEAUT32.dll"};
  contents.version =
      VersionResource{{2, 1, 0, 0}, {{"ProductName", std::string(zq::library_name)}}};
  contents.type_library = build_type_library(zq::library_id, zq::library_version);
  return build_image(contents);
}

std::vector<uint8_t> device_library(const std::vector<std::string>& without, uint16_t machine,
                                    const std::vector<std::string>& imports) {
  ImageContents contents;
  contents.machine = machine;
  // The optional header has to fit the machine: 0x014C gets the 32-bit form, another machine the
  // 64-bit one.
  contents.wide = machine != 0x014C;
  // The stand-in's list of entries: derived from the tables apart from the diagnostic's own.
  for (const zq::standin::Entry& e : zq::standin::entries)
    if (std::find(without.begin(), without.end(), e.name) == without.end())
      contents.exports.emplace_back(e.name);
  // The PE format wants export names in ascending order for binary search, and build_image writes
  // them as given.
  std::sort(contents.exports.begin(), contents.exports.end());
  contents.imports = imports;
  contents.version = VersionResource{{1, 5, 0, 3}, {{"ProductName", "Zarpenframework"}}};
  return build_image(contents);
}

}  // namespace zqcheck::testing
