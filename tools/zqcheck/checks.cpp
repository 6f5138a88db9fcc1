#include "checks.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "catalog.h"
#include "classes.h"
#include "core/binding.h"
#include "core/registry_entries.h"
#include "manifest.h"
#include "pe_image.h"
#include "type_library.h"

namespace zqcheck {
namespace {

using zq::registry::Entry;
using zq::registry::Holds;

const char* const register_32 =
    "register it with the 32-bit regsvr32 (%SystemRoot%\\SysWOW64\\regsvr32 on 64-bit Windows, "
    "regsvr32 on 32-bit Windows) or install ZarpenQuintor.msi";

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

std::string view_name(View view) {
  return view == View::thirty_two ? "32-bit view" : "64-bit view";
}

View other(View view) {
  return view == View::thirty_two ? View::sixty_four : View::thirty_two;
}

// Identifiers and the threading model are compared without case, as the platform reads them.
bool same_text(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

std::string described(const Entry& entry) {
  return entry.value_name == nullptr ? entry.key : entry.key + " value " + entry.value_name;
}

// The file a registry value names; a hand-written value may quote it.
std::string file_named_by(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

class Checker {
 public:
  Checker(System& system, const Request& request) : system_(system), request_(request) {}

  Report run() {
    const bool registration_free = request_.application_folder && check_registration_free();
    if (nothing_registered() && registration_free) {
      add(area::registration, Status::warn,
          "nothing is registered; the application in " + *request_.application_folder +
              " uses the component without registration, which serves 32-bit clients in that "
              "folder only",
          std::string("for other clients, and for 64-bit ones, ") + register_32);
    } else {
      check_registration();
      check_interfaces();
      check_surrogate();
    }
    // Registration-free lines follow the registration's, in the order of the areas.
    report_.checks.insert(report_.checks.end(), registration_free_lines_.begin(),
                          registration_free_lines_.end());
    check_device_library();
    if (request_.load) check_load();
    return std::move(report_);
  }

 private:
  void add(const char* area, Status status, std::string message, std::string fix = {}) {
    report_.checks.push_back({area, status, std::move(message), std::move(fix)});
  }

  const std::vector<uint8_t>* file(const std::string& path) {
    auto [at, inserted] = files_.try_emplace(path);
    if (inserted) {
      std::optional<std::vector<uint8_t>> bytes = system_.read_file(path);
      if (bytes) at->second = std::make_unique<std::vector<uint8_t>>(std::move(*bytes));
    }
    return at->second.get();
  }

  std::optional<PeImage> image(const std::string& path) {
    const std::vector<uint8_t>* bytes = file(path);
    if (bytes == nullptr) return std::nullopt;
    return PeImage::read(*bytes);
  }

  bool nothing_registered() const {
    for (const zq::ClassTable* c : zq::component_classes)
      for (View view : {View::thirty_two, View::sixty_four})
        if (system_.key_exists(view, zq::registry::class_key(c->identity))) return false;
    return true;
  }

  // Whether a file is this component: what is wrong with it, or nothing, and what it is.
  std::vector<std::string> component_problems(const std::string& path, std::string& what) {
    if (!system_.file_exists(path)) return {"does not exist"};
    const std::optional<PeImage> pe = image(path);
    if (!pe) return {"is not a Windows program file"};
    std::vector<std::string> problems;
    if (pe->machine() != machine_i386)
      problems.push_back("is a " + machine_name(pe->machine()) + " file, not a 32-bit one");
    if (!pe->is_dll()) problems.push_back("is not a library");
    if (!pe->exports_name("DllGetClassObject"))
      problems.push_back("does not export DllGetClassObject");
    const std::optional<std::string> product = pe->version_string("ProductName");
    if (product != std::string(zq::library_name))
      problems.push_back("is not ZarpenQuintor (its product is " +
                         quoted(product.value_or("not named")) + ")");
    const std::optional<Bytes> library = pe->resource(type_library_resource, 1);
    const std::optional<LibraryIdentity> identity =
        library ? read_type_library(*library) : std::nullopt;
    if (!identity)
      problems.push_back("holds no type library");
    else if (!(identity->id == zq::library_id) ||
             identity->version.major != zq::library_version.major ||
             identity->version.minor != zq::library_version.minor)
      problems.push_back("holds another type library (" + zq::registry::text_of(identity->id) +
                         " " + std::to_string(identity->version.major) + "." +
                         std::to_string(identity->version.minor) + ")");
    const std::optional<FileVersion> version = pe->file_version();
    what = "a 32-bit DLL of ZarpenQuintor, version " +
           (version ? version_text(*version) : std::string("unknown")) + ", type library " +
           zq::registry::text_of(zq::library_id) + " " + zq::registry::library_version_text();
    return problems;
  }

  // Reads entries in a view; what differs from them, and the file that they name.
  std::vector<std::string> compare(View view, const std::vector<Entry>& entries,
                                   std::vector<std::string>& files) const {
    std::vector<std::string> problems;
    for (const Entry& entry : entries) {
      const std::optional<std::string> value =
          system_.read_text(view, entry.key, entry.value_name == nullptr ? "" : entry.value_name);
      if (!value)
        problems.push_back(described(entry) + " is missing");
      else if (entry.holds == Holds::component_file)
        files.push_back(file_named_by(*value));
      else if (!same_text(*value, entry.text))
        problems.push_back(described(entry) + " is " + quoted(*value) + ", not " +
                           quoted(entry.text));
    }
    return problems;
  }

  void check_registration() {
    std::vector<std::pair<std::string, std::string>> registered;  // file, class
    for (const zq::ClassTable* c : zq::component_classes) {
      const zq::ClassIdentity& id = c->identity;
      const std::string name = std::string(id.program_id) + " " + zq::registry::text_of(id.clsid);
      if (!system_.key_exists(View::thirty_two, zq::registry::class_key(id))) {
        if (system_.is_64_bit_windows() &&
            system_.key_exists(View::sixty_four, zq::registry::class_key(id)))
          add(area::registration, Status::fail,
              name + " is registered only in the 64-bit view, which 32-bit clients do not read",
              std::string("remove that registration and ") + register_32);
        else
          add(area::registration, Status::fail, name + " is not registered", register_32);
        continue;
      }
      std::vector<std::string> files;
      const std::vector<std::string> problems =
          compare(View::thirty_two, zq::registry::class_entries(id), files);
      for (const std::string& f : files) registered.emplace_back(f, std::string(id.name));
      if (problems.empty())
        add(area::registration, Status::pass,
            name + ": InprocServer32 " + joined(files, ", ") + ", ThreadingModel " +
                std::string(zq::registry::threading_model) +
                ", its program identifier leads back to the class");
      else
        add(area::registration, Status::fail, name + ": " + joined(problems, "; "),
            "the registration is damaged: " + std::string(register_32) + " again");
    }
    check_component_files(registered);
    check_type_library();
  }

  void check_component_files(const std::vector<std::pair<std::string, std::string>>& registered) {
    std::vector<std::pair<std::string, std::vector<std::string>>> by_file;
    for (const auto& [path, class_name] : registered) {
      auto at = by_file.begin();
      while (at != by_file.end() && !same_path(at->first, path)) ++at;
      if (at == by_file.end()) at = by_file.insert(by_file.end(), {path, {}});
      at->second.push_back(class_name);
    }
    if (!by_file.empty() && !component_folder_) component_folder_ = folder_of(by_file[0].first);
    for (const auto& [path, classes] : by_file) {
      std::string what;
      const std::vector<std::string> problems = component_problems(path, what);
      if (problems.empty())
        add(area::registration, Status::pass, "component file " + path + ": " + what);
      else
        add(area::registration, Status::fail,
            "component file " + path + " (registered for " + joined(classes, ", ") + ") " +
                joined(problems, "; "),
            "run keysweep.exe to remove the stale registration, then register the component "
            "file where it lies with the 32-bit regsvr32, or install ZarpenQuintor.msi");
    }
    if (by_file.size() > 1) {
      std::vector<std::string> places;
      for (const auto& [path, classes] : by_file)
        places.push_back(path + " (" + joined(classes, ", ") + ")");
      add(area::registration, Status::warn,
          "the classes are registered at different paths, a stale registration: " +
              joined(places, ", "),
          "run keysweep.exe, then register the one component file with the 32-bit regsvr32");
    }
  }

  void check_type_library() {
    const std::string library =
        zq::registry::text_of(zq::library_id) + " " + zq::registry::library_version_text();
    const std::string key = zq::registry::library_version_key();
    if (!system_.key_exists(View::thirty_two, key)) {
      add(area::registration, Status::fail,
          "type library " + library + " is not registered (" + key + " is missing)",
          "the component registers its type library: " + std::string(register_32) + " again");
      return;
    }
    const std::vector<Entry> locations = {
        {zq::registry::library_location_key(), nullptr, Holds::component_file},
        zq::registry::marshaler_location_entry()};
    std::vector<std::string> named, files;
    std::vector<std::string> problems = compare(View::thirty_two, locations, named);
    for (const std::string& path : named) {
      if (!files.empty() && same_path(files.back(), path)) continue;
      files.push_back(path);
      std::string what;
      const std::vector<std::string> wrong = component_problems(path, what);
      if (!wrong.empty()) problems.push_back(path + " " + joined(wrong, ", "));
    }
    if (problems.empty())
      add(area::registration, Status::pass,
          "type library " + library + " registered in " + key + ", its file " +
              joined(files, ", ") + " holds it");
    else
      add(area::registration, Status::fail,
          "type library " + library + ": " + joined(problems, "; "),
          "the registration is damaged: " + std::string(register_32) + " again");
  }

  std::vector<View> views() const {
    if (system_.is_64_bit_windows()) return {View::thirty_two, View::sixty_four};
    return {View::thirty_two};
  }

  void check_interfaces() {
    for (View view : views()) {
      std::vector<std::string> problems, names;
      for (const zq::ClassTable* c : zq::component_classes) {
        const zq::ClassIdentity& id = c->identity;
        names.push_back(std::string(id.interface_name));
        const std::string key = zq::registry::interface_key(id);
        if (!system_.key_exists(view, key)) {
          problems.push_back(key + " (" + std::string(id.interface_name) + ") is missing" +
                             (system_.is_64_bit_windows() && system_.key_exists(other(view), key)
                                  ? ", found only in the " + view_name(other(view))
                                  : ""));
          continue;
        }
        std::vector<std::string> files;
        const std::vector<std::string> found =
            compare(view, zq::registry::interface_entries(id, zq::registry::View::own), files);
        problems.insert(problems.end(), found.begin(), found.end());
      }
      // The registration's lines say it for the 32-bit view.
      if (view == View::sixty_four &&
          !system_.key_exists(view, zq::registry::library_version_key()))
        problems.push_back("the type library's key " + zq::registry::library_version_key() +
                           " is missing");
      if (problems.empty())
        add(area::interfaces, Status::pass,
            view_name(view) + ": " + joined(names, ", ") +
                " go through the type library's marshaler to ZarpenQuintor " +
                zq::registry::library_version_text());
      else
        add(area::interfaces, Status::fail, view_name(view) + ": " + joined(problems, "; "),
            "register the component again with the 32-bit regsvr32, which writes both views (a "
            "program that registered its own proxy for these interfaces replaced it), or "
            "reinstall ZarpenQuintor.msi");
    }
  }

  void check_surrogate() {
    if (!system_.is_64_bit_windows()) {
      add(area::surrogate, Status::pass, "32-bit Windows: there are no 64-bit clients to serve");
      return;
    }
    std::vector<Entry> written;
    for (const Entry& e : zq::registry::surrogate_entries())
      if (e.view == zq::registry::View::sixty_four) written.push_back(e);
    for (const zq::ClassTable* c : zq::component_classes)
      for (const Entry& e : zq::registry::class_entries(c->identity))
        if (e.view == zq::registry::View::sixty_four) written.push_back(e);
    const std::string key = zq::registry::application_key();
    if (!system_.key_exists(View::sixty_four, key)) {
      const bool other_view = system_.key_exists(View::thirty_two, key);
      add(area::surrogate, Status::fail,
          key + " is missing in the 64-bit view" +
              (other_view ? ", found only in the 32-bit view, which 64-bit clients do not read"
                          : "") +
              ": 64-bit clients cannot create the classes",
          "register the component with the 32-bit regsvr32 of this version, which writes the "
          "64-bit view, or install ZarpenQuintor.msi");
      return;
    }
    std::vector<std::string> files;
    const std::vector<std::string> problems = compare(View::sixty_four, written, files);
    if (problems.empty())
      add(area::surrogate, Status::pass,
          "64-bit view: " + key +
              " with an empty DllSurrogate: 64-bit clients reach the classes through the "
              "platform's surrogate");
    else
      add(area::surrogate, Status::fail, "64-bit view: " + joined(problems, "; "),
          "register the component again with the 32-bit regsvr32, or reinstall "
          "ZarpenQuintor.msi");
  }

  void free_line(Status status, std::string message, std::string fix = {}) {
    registration_free_lines_.push_back(
        {area::registration_free, status, std::move(message), std::move(fix)});
  }

  // The assembly's manifest beside the programs, or in a folder of its name below them.
  std::optional<std::string> assembly_manifest(const std::string& folder) const {
    const std::string file = std::string(zq::assembly_name) + ".manifest";
    for (const std::string& path :
         {join_path(folder, file),
          join_path(join_path(folder, std::string(zq::assembly_name)), file)})
      if (system_.file_exists(path)) return path;
    return std::nullopt;
  }

  std::optional<Manifest> manifest_file(const std::string& path) {
    const std::vector<uint8_t>* bytes = file(path);
    if (bytes == nullptr) return std::nullopt;
    return read_manifest(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }

  // The program's own manifest: embedded as resource 1, which wins, or in a file beside it.
  std::optional<Manifest> program_manifest(const std::string& program, std::string& where) {
    if (const std::optional<PeImage> pe = image(program))
      if (const std::optional<Bytes> embedded = pe->resource(manifest_resource, 1)) {
        where = "embedded";
        return read_manifest(std::string_view(
            reinterpret_cast<const char*>(embedded->data().data()), embedded->size()));
      }
    where = program + ".manifest";
    if (!system_.file_exists(where)) return std::nullopt;
    return manifest_file(where);
  }

  // Whether the application uses the component without registration, all of it in place.
  bool check_registration_free() {
    const std::string& folder = *request_.application_folder;
    std::vector<std::string> programs;
    if (request_.application_program)
      programs.push_back(*request_.application_program);
    else
      programs = system_.programs_in(folder);
    std::vector<std::string> dependent, other_version;
    const std::optional<std::string> assembly = assembly_manifest(folder);
    std::optional<std::string> version;
    if (assembly)
      if (std::optional<Manifest> m = manifest_file(*assembly))
        if (m->identity && m->identity->name == zq::assembly_name) version = m->identity->version;
    for (const std::string& program : programs) {
      std::string where;
      const std::optional<Manifest> manifest = program_manifest(program, where);
      if (!manifest) continue;
      for (const AssemblyIdentity& d : manifest->dependencies)
        if (d.name == zq::assembly_name) {
          const std::string line = name_of(program) + " (" + where + ", version " + d.version + ")";
          (version && d.version != *version ? other_version : dependent).push_back(line);
        }
    }
    const std::string assembly_text = std::string(zq::assembly_name);
    if (!assembly && dependent.empty() && other_version.empty()) {
      free_line(Status::pass, "not used: " + folder + " holds no " + assembly_text +
                                  ".manifest and no program there depends on " + assembly_text);
      return false;
    }
    bool complete = true;
    if (!assembly) {
      complete = false;
      free_line(Status::fail,
                folder + " holds no " + assembly_text + ".manifest, on which " +
                    joined(dependent, ", ") + " depends",
                "copy ZarpenQuintor.X.manifest and ZarpenQuintor.ocx into " + folder);
    } else if (!version) {
      complete = false;
      free_line(Status::fail, *assembly + " does not describe the assembly " + assembly_text,
                "copy the ZarpenQuintor.X.manifest that ships with the component over it");
    } else {
      const std::string component =
          join_path(folder_of(*assembly), std::string(zq::component_file_name));
      std::string what;
      const std::vector<std::string> problems = component_problems(component, what);
      if (problems.empty()) {
        registration_free_component_ = component;
        free_line(Status::pass, "assembly " + *assembly + " version " + *version + ", " +
                                    component + ": " + what);
      } else {
        complete = false;
        free_line(Status::fail, component + " " + joined(problems, "; "),
                  "copy the ZarpenQuintor.ocx of the assembly's version beside " + *assembly);
      }
    }
    if (!other_version.empty()) {
      complete = false;
      free_line(Status::fail,
                joined(other_version, ", ") + " depends on another version than the assembly's " +
                    version.value_or("unknown"),
                "make the program's manifest depend on " + assembly_text + " version " +
                    version.value_or("of the shipped manifest"));
    }
    if (dependent.empty()) {
      if (other_version.empty())
        free_line(Status::fail,
                  "no program in " + folder + " depends on " + assembly_text +
                      " (in an embedded manifest or a <program>.exe.manifest beside it)",
                  "give the program a manifest that depends on " + assembly_text);
      return false;
    }
    if (complete) free_line(Status::pass, joined(dependent, ", ") + " depends on " + assembly_text);
    return complete;
  }

  void check_device_library() {
    const std::vector<SearchFolder> folders = system_.search_folders(request_.application_folder);
    std::vector<std::string> searched;
    for (const SearchFolder& f : folders) searched.push_back(f.role + " " + f.path);
    if (!registration_free_component_.empty())
      component_folder_ = folder_of(registration_free_component_);
    const std::string component_part =
        component_folder_ ? ", then the component's folder " + *component_folder_
                          : ", and not the component's folder, which no registration names";
    add(area::device_library, Status::pass,
        (request_.application_folder
             ? "searched for a client in " + *request_.application_folder + ": "
             : std::string("no --app given: assumed a client whose own folder holds no "
                           "Zarpenframework.dll; searched: ")) +
            joined(searched, ", ") + component_part);

    const std::string library = zq::native_library_file;
    for (const SearchFolder& f : folders) add_candidate(join_path(f.path, library), f.role);
    if (component_folder_)
      add_candidate(join_path(*component_folder_, library), "the component's folder");
    if (report_.candidates.empty()) {
      add(area::device_library, Status::fail,
          "no Zarpenframework.dll in the search nor beside the component: every method fails",
          "copy the maker's 32-bit Zarpenframework.dll into the application's folder or beside "
          "ZarpenQuintor.ocx");
      return;
    }
    // The first that the search finds; the component tries its own folder, listed last, only when
    // the search finds none at all.
    report_.chosen = report_.candidates.front().path;
    for (const Candidate& c : report_.candidates) report_candidate(c, &c == &report_.candidates[0]);
  }

  void add_candidate(const std::string& path, const std::string& role) {
    for (const Candidate& c : report_.candidates)
      if (same_path(c.path, path)) return;
    if (!system_.file_exists(path)) return;
    Candidate candidate{path, role, std::nullopt, std::nullopt, {}, {}};
    const std::optional<PeImage> pe = image(path);
    if (pe) {
      candidate.machine = machine_name(pe->machine());
      if (const std::optional<FileVersion> v = pe->file_version())
        candidate.version = version_text(*v);
    }
    for (const NativeEntry& entry : native_entries())
      if (!pe || !pe->exports_name(entry.name)) candidate.missing_entries.push_back(entry.name);
    if (pe)
      for (const std::string& import : pe->imports())
        if (!import_found(import)) candidate.missing_imports.push_back(import);
    report_.candidates.push_back(std::move(candidate));
  }

  // The platform resolves API set names itself; no file of theirs need lie in a folder.
  bool import_found(const std::string& name) const {
    std::string lower;
    for (char c : name) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) return true;
    for (const SearchFolder& f : system_.search_folders(request_.application_folder))
      if (system_.file_exists(join_path(f.path, name))) return true;
    return false;
  }

  void report_candidate(const Candidate& c, bool chosen) {
    const std::string where = c.path + " (" + c.found_in + ")";
    std::vector<std::string> problems, fixes;
    Status status = Status::pass;
    auto problem = [&](Status s, std::string text, std::string fix) {
      problems.push_back(std::move(text));
      fixes.push_back(std::move(fix));
      if (s == Status::fail || status == Status::pass) status = s;
    };
    const Status serious = chosen ? Status::fail : Status::warn;
    if (!c.machine) {
      problem(serious, "is not a Windows library file",
              "replace it with the maker's 32-bit Zarpenframework.dll");
    } else if (*c.machine != machine_name(machine_i386)) {
      problem(Status::fail,
              "is a " + std::string(*c.machine == "x86-64" ? "64-bit" : "foreign") + " library (" +
                  *c.machine + "), which the 32-bit component cannot load",
              "replace it with the maker's 32-bit Zarpenframework.dll");
    }
    const size_t entries = native_entries().size();
    if (c.machine && c.missing_entries.size() == entries) {
      problem(serious, "exports none of the " + std::to_string(entries) + " entries",
              "replace it with the maker's Zarpenframework.dll");
    } else if (!c.missing_entries.empty()) {
      std::vector<std::string> missing;
      for (const NativeEntry& e : native_entries())
        for (const std::string& name : c.missing_entries)
          if (name == e.name) missing.push_back(e.name + " (" + joined(e.methods, ", ") + ")");
      problem(serious,
              "does not export " + std::to_string(c.missing_entries.size()) + " of the " +
                  std::to_string(entries) +
                  " entries, so these methods fail: " + joined(missing, "; "),
              "install the maker's Zarpenframework.dll of the version the component needs");
    }
    if (!c.missing_imports.empty())
      problem(serious,
              "imports " + joined(c.missing_imports, ", ") +
                  ", which the search does not find: it cannot load",
              "install what it imports (the maker's setup), or copy those files beside the "
              "application");
    if (!chosen)
      problem(Status::warn, "is not loaded: " + *report_.chosen + " comes first",
              "remove the copies of Zarpenframework.dll that are not meant to be used");
    const std::string what = (c.machine ? *c.machine + " DLL" : std::string("file")) +
                             ", version " + c.version.value_or("unknown");
    std::string message = where + (chosen ? ", the one a client loads: " : ": ") + what;
    if (problems.empty())
      message += ", exports all " + std::to_string(entries) +
                 " entries, every library it imports is found";
    else
      message += ", " + joined(problems, "; ");
    add(area::device_library, status, message, joined(fixes, "; "));
  }

  void check_load() {
    if (!report_.chosen) {
      add(area::load, Status::fail, "nothing to load: no Zarpenframework.dll was found",
          "copy the maker's 32-bit Zarpenframework.dll into the application's folder or beside "
          "ZarpenQuintor.ocx");
      return;
    }
    const std::string failure = system_.load_library(*report_.chosen);
    if (failure.empty())
      add(area::load, Status::pass, "loaded " + *report_.chosen + " by its full path");
    else
      add(area::load, Status::fail, "loading " + *report_.chosen + " failed: " + failure,
          "install what the library needs (the maker's setup) or a 32-bit build of it");
  }

  System& system_;
  const Request& request_;
  Report report_;
  std::map<std::string, std::unique_ptr<std::vector<uint8_t>>> files_;
  std::optional<std::string> component_folder_;
  std::string registration_free_component_;
  std::vector<Check> registration_free_lines_;
};

}  // namespace

Report check_till(System& system, const Request& request) {
  return Checker(system, request).run();
}

}  // namespace zqcheck
