/*
 * Compares what registration should have left in the Windows registry with what is there, and adds
 * pass, warning and failure lines to a shared Inspection. The checks go through the classes, the
 * interfaces and the 64-bit surrogate in turn, and share one comparison that turns a list of
 * expected entries into problem texts and collects the file paths it finds. Paths from the class
 * entries go on to a check of the component files, which may also fill in the Inspection's
 * component folder. A separate query tells whether any class key exists in either view.
 */
#include <algorithm>
#include <utility>

#include "classes.h"
#include "core/registry_entries.h"
#include "inspection.h"

namespace zqcheck {
namespace {

using zq::registry::Entry;
using zq::registry::Holds;

std::string view_name(View view) {
  return view == View::thirty_two ? "32-bit view" : "64-bit view";
}

View other(View view) {
  return view == View::thirty_two ? View::sixty_four : View::thirty_two;
}

// Identifiers and the threading model are compared without case, as the platform reads them.
bool same_text(const std::string& a, const std::string& b) {
  // Only A to Z are folded, so the result does not depend on the locale: "Apartment" equals
  // "apartment", while other characters must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The form with both end iterators returns false for texts of different length instead of
  // reading past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// Names the entry in problem texts. A null value name stands for the key's unnamed value, so the
// key alone is shown.
std::string described(const Entry& entry) {
  return entry.value_name == nullptr ? entry.key : entry.key + " value " + entry.value_name;
}

// The file a registry value names; a hand-written value may quote it.
std::string file_named_by(std::string value) {
  // The size test comes first so that front() is not called on an empty text, and a lone quote is
  // not taken for both ends. A quoted path of 12 characters becomes the 10 between the quotes.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

// The registry as registration and the platform's type-library registration leave it: the
// classes for 32-bit clients, the default interfaces in both views, the surrogate for 64-bit
// ones.
class RegistrationChecks {
 public:
  explicit RegistrationChecks(Inspection& in) : in_(in) {}

  // Each check adds its own lines, and a failure in one does not stop the next.
  void run() {
    check_classes();
    check_interfaces();
    check_surrogate();
  }

 private:
  // Reads entries in a view; what differs from them, and the file that they name.
  std::vector<std::string> compare(View view, const std::vector<Entry>& entries,
                                   std::vector<std::string>& files) const {
    // An entry yields at most one problem, so an empty result means that every value was present
    // and every fixed text matched. A file path has no fixed text to match: it is appended to
    // files, and judging it is left to the caller.
    std::vector<std::string> problems;
    for (const Entry& entry : entries) {
      // An entry without a value name is read with an empty one, which is how the registry
      // addresses a key's default value.
      const std::optional<std::string> value = in_.system.read_text(
          view, entry.key, entry.value_name == nullptr ? "" : entry.value_name);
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

  void check_classes() {
    // One pair for each path found, so a file that serves several classes appears several times
    // until the component check groups it.
    std::vector<std::pair<std::string, std::string>> registered;  // file, class
    for (const zq::ClassTable* c : zq::component_classes) {
      const zq::ClassIdentity& id = c->identity;
      const std::string name = std::string(id.program_id) + " " + zq::registry::text_of(id.clsid);
      // A missing class key gives one failure instead of one for each entry below it. On 64-bit
      // Windows the other view is tried too, because a class found only there needs its wrong
      // registration removed as well as a new one.
      if (!in_.system.key_exists(View::thirty_two, zq::registry::class_key(id))) {
        if (in_.system.is_64_bit_windows() &&
            in_.system.key_exists(View::sixty_four, zq::registry::class_key(id)))
          in_.add(area::registration, Status::fail,
                  name + " is registered only in the 64-bit view, which 32-bit clients do not read",
                  std::string("remove that registration and ") + register_32);
        else
          in_.add(area::registration, Status::fail, name + " is not registered", register_32);
        // The class adds no path, so the component file check covers only classes whose key exists
        // in the 32-bit view.
        continue;
      }
      std::vector<std::string> files;
      const std::vector<std::string> problems =
          compare(View::thirty_two, zq::registry::class_entries(id), files);
      // Paths are kept even when other entries of the class are wrong, so a damaged registration
      // still has its file examined.
      for (const std::string& f : files) registered.emplace_back(f, std::string(id.name));
      if (problems.empty())
        in_.add(area::registration, Status::pass,
                name + ": InprocServer32 " + joined(files, ", ") + ", ThreadingModel " +
                    std::string(zq::registry::threading_model) +
                    ", its program identifier leads back to the class");
      else
        in_.add(area::registration, Status::fail, name + ": " + joined(problems, "; "),
                "the registration is damaged: " + std::string(register_32) + " again");
    }
    // This has to follow the loop: grouping files and spotting different paths need the paths of
    // all classes together.
    check_component_files(registered);
    check_type_library();
  }

  void check_component_files(const std::vector<std::pair<std::string, std::string>>& registered) {
    std::vector<std::pair<std::string, std::vector<std::string>>> by_file;
    for (const auto& [path, class_name] : registered) {
      // A linear search with same_path rather than a map keyed by text, so that two spellings
      // which same_path accepts fall into one group. Groups keep the order in which their files
      // were first found.
      auto at = by_file.begin();
      while (at != by_file.end() && !same_path(at->first, path)) ++at;
      // Inserting may move the vector's elements, so the iterator is taken from the result of
      // insert before it is used below.
      if (at == by_file.end()) at = by_file.insert(by_file.end(), {path, {}});
      at->second.push_back(class_name);
    }
    // A folder that is already set is kept. Otherwise the file found first, in the order of the
    // class table, decides it.
    if (!by_file.empty() && !in_.component_folder)
      in_.component_folder = folder_of(by_file[0].first);
    for (const auto& [path, classes] : by_file) {
      std::string what;
      // The description in what goes into the pass line only; a failure lists the problems and the
      // classes that lead to this file.
      const std::vector<std::string> problems = in_.component_problems(path, what);
      if (problems.empty())
        in_.add(area::registration, Status::pass, "component file " + path + ": " + what);
      else
        in_.add(area::registration, Status::fail,
                "component file " + path + " (registered for " + joined(classes, ", ") + ") " +
                    joined(problems, "; "),
                "run keysweep.exe to remove the stale registration, then register the component "
                "file where it lies with the 32-bit regsvr32, or install ZarpenQuintor.msi");
    }
    // This comes in addition to each file's own line: two classes registered at two sound copies
    // in different folders give two passes and this warning.
    if (by_file.size() > 1) {
      std::vector<std::string> places;
      for (const auto& [path, classes] : by_file)
        places.push_back(path + " (" + joined(classes, ", ") + ")");
      in_.add(area::registration, Status::warn,
              "the classes are registered at different paths, a stale registration: " +
                  joined(places, ", "),
              "run keysweep.exe, then register the one component file with the 32-bit regsvr32");
    }
  }

  void check_type_library() {
    const std::string library =
        zq::registry::text_of(zq::library_id) + " " + zq::registry::library_version_text();
    const std::string key = zq::registry::library_version_key();
    // Without the version key the values below it cannot exist either, so one failure replaces a
    // list of missing ones.
    if (!in_.system.key_exists(View::thirty_two, key)) {
      in_.add(area::registration, Status::fail,
              "type library " + library + " is not registered (" + key + " is missing)",
              "the component registers its type library: " + std::string(register_32) + " again");
      return;
    }
    // The file that holds the library and the marshaler's location are compared together, so one
    // line reports on both.
    const std::vector<Entry> locations = {
        {zq::registry::library_location_key(), nullptr, Holds::component_file},
        zq::registry::marshaler_location_entry()};
    std::vector<std::string> named, files;
    std::vector<std::string> problems = compare(View::thirty_two, locations, named);
    for (const std::string& path : named) {
      // At most two paths can come from the two locations, so comparing with the last one kept is
      // enough to examine a shared file once.
      if (!files.empty() && same_path(files.back(), path)) continue;
      files.push_back(path);
      std::string what;
      const std::vector<std::string> wrong = in_.component_problems(path, what);
      if (!wrong.empty()) problems.push_back(path + " " + joined(wrong, ", "));
    }
    // A missing library location is already a problem, so files holds at least one path when this
    // passes.
    if (problems.empty())
      in_.add(area::registration, Status::pass,
              "type library " + library + " registered in " + key + ", its file " +
                  joined(files, ", ") + " holds it");
    else
      in_.add(area::registration, Status::fail,
              "type library " + library + ": " + joined(problems, "; "),
              "the registration is damaged: " + std::string(register_32) + " again");
  }

  std::vector<View> views() const {
    // The 32-bit view comes first. On 32-bit Windows there is no second view, so the interfaces
    // are checked once.
    if (in_.system.is_64_bit_windows()) return {View::thirty_two, View::sixty_four};
    return {View::thirty_two};
  }

  void check_interfaces() {
    for (View view : views()) {
      std::vector<std::string> problems, names;
      for (const zq::ClassTable* c : zq::component_classes) {
        const zq::ClassIdentity& id = c->identity;
        names.push_back(std::string(id.interface_name));
        const std::string key = zq::registry::interface_key(id);
        // The other view is asked only on 64-bit Windows, and only to add where the key was found.
        // The key still counts as missing, since clients of this view do not see it there.
        if (!in_.system.key_exists(view, key)) {
          problems.push_back(
              key + " (" + std::string(id.interface_name) + ") is missing" +
              (in_.system.is_64_bit_windows() && in_.system.key_exists(other(view), key)
                   ? ", found only in the " + view_name(other(view))
                   : ""));
          continue;
        }
        std::vector<std::string> files;
        // The same expected entries are compared in each view. The enumeration in zq::registry
        // that marks an entry is a different type from the View that selects where to read.
        const std::vector<std::string> found =
            compare(view, zq::registry::interface_entries(id, zq::registry::View::own), files);
        problems.insert(problems.end(), found.begin(), found.end());
      }
      // The registration's lines say it for the 32-bit view.
      if (view == View::sixty_four &&
          !in_.system.key_exists(view, zq::registry::library_version_key()))
        problems.push_back("the type library's key " + zq::registry::library_version_key() +
                           " is missing");
      // One line for each view covers all interfaces, so a single bad entry fails the line and the
      // text names only what is wrong.
      if (problems.empty())
        in_.add(area::interfaces, Status::pass,
                view_name(view) + ": " + joined(names, ", ") +
                    " go through the type library's marshaler to ZarpenQuintor " +
                    zq::registry::library_version_text());
      else
        in_.add(area::interfaces, Status::fail, view_name(view) + ": " + joined(problems, "; "),
                "register the component again with the 32-bit regsvr32, which writes both views (a "
                "program that registered its own proxy for these interfaces replaced it), or "
                "reinstall ZarpenQuintor.msi");
    }
  }

  void check_surrogate() {
    // A pass rather than silence, so the report still has a line for this area.
    if (!in_.system.is_64_bit_windows()) {
      in_.add(area::surrogate, Status::pass,
              "32-bit Windows: there are no 64-bit clients to serve");
      return;
    }
    // Expected entries come from two lists, the surrogate's own and those of each class, and only
    // the ones marked for the 64-bit view are kept, since the comparison below reads that view
    // alone.
    std::vector<Entry> written;
    for (const Entry& e : zq::registry::surrogate_entries())
      if (e.view == zq::registry::View::sixty_four) written.push_back(e);
    for (const zq::ClassTable* c : zq::component_classes)
      for (const Entry& e : zq::registry::class_entries(c->identity))
        if (e.view == zq::registry::View::sixty_four) written.push_back(e);
    const std::string key = zq::registry::application_key();
    // The application key is tested before the entries, so its absence gives one failure that
    // states the consequence. If it exists in the 32-bit view, the message says so, because the
    // registration then looks present but does not serve 64-bit clients.
    if (!in_.system.key_exists(View::sixty_four, key)) {
      const bool other_view = in_.system.key_exists(View::thirty_two, key);
      in_.add(area::surrogate, Status::fail,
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
      in_.add(area::surrogate, Status::pass,
              "64-bit view: " + key +
                  " with an empty DllSurrogate: 64-bit clients reach the classes through the "
                  "platform's surrogate");
    else
      in_.add(area::surrogate, Status::fail, "64-bit view: " + joined(problems, "; "),
              "register the component again with the 32-bit regsvr32, or reinstall "
              "ZarpenQuintor.msi");
  }

  // Held by reference, so the Inspection must outlive this object; results reach the caller
  // through it.
  Inspection& in_;
};

}  // namespace

// True only if no class has its key in either view. The first key found ends the search, so a
// partial or damaged registration counts as registered. Only class keys are considered, not
// interfaces or the type library.
bool nothing_registered(const System& system) {
  for (const zq::ClassTable* c : zq::component_classes)
    for (View view : {View::thirty_two, View::sixty_four})
      if (system.key_exists(view, zq::registry::class_key(c->identity))) return false;
  return true;
}

void check_registration(Inspection& in) {
  RegistrationChecks(in).run();
}

}  // namespace zqcheck
