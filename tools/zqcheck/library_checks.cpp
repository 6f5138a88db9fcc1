/*
 * Finds the copies of the device library that a client could meet, judges each from its file and,
 * on request, loads the one that would win. Candidates are collected in search order, so the first
 * is the chosen one, and they are reported only after that choice is known. The outcome is left in
 * the shared report, from which check_load takes the path, so check_device_library has to run
 * first.
 */
#include <utility>

#include "catalog.h"
#include "core/binding.h"
#include "inspection.h"

namespace zqcheck {
namespace {

// Every Zarpenframework.dll that a client's search or the component's folder holds, which one a
// client loads, and what each lacks, read from the files alone.
class LibraryChecks {
 public:
  explicit LibraryChecks(Inspection& in) : in_(in) {}

  void run() {
    const std::vector<SearchFolder> folders =
        in_.system.search_folders(in_.request.application_folder);
    std::vector<std::string> searched;
    for (const SearchFolder& f : folders) searched.push_back(f.role + " " + f.path);
    const std::string component_part =
        in_.component_folder ? ", then the component's folder " + *in_.component_folder
                             : ", and not the component's folder, which no registration names";
    // This line passes whatever the search finds: it records which folders were looked in, so that
    // the findings after it can be understood.
    in_.add(area::device_library, Status::pass,
            (in_.request.application_folder
                 ? "searched for a client in " + *in_.request.application_folder + ": "
                 : std::string("no --app given: assumed a client whose own folder holds no "
                               "Zarpenframework.dll; searched: ")) +
                joined(searched, ", ") + component_part);

    const std::string library = zq::native_library_file;
    // The order of these calls decides the choice: the search folders go in first, and the
    // component's folder can only come after them.
    for (const SearchFolder& f : folders) add_candidate(join_path(f.path, library), f.role);
    if (in_.component_folder)
      add_candidate(join_path(*in_.component_folder, library), "the component's folder");
    // Returning here leaves chosen empty, which check_load reports as nothing to load.
    if (in_.report.candidates.empty()) {
      in_.add(area::device_library, Status::fail,
              "no Zarpenframework.dll in the search nor beside the component: every method fails",
              "copy the maker's 32-bit Zarpenframework.dll into the application's folder or beside "
              "ZarpenQuintor.ocx");
      return;
    }
    // The first that the search finds; the component tries its own folder, listed last, only when
    // the search finds none at all.
    in_.report.chosen = in_.report.candidates.front().path;
    // The chosen copy is recognised by its address in the vector, so candidates must not grow or
    // move during this loop; report_candidate adds to the checks only.
    for (const Candidate& c : in_.report.candidates)
      report_candidate(c, &c == &in_.report.candidates[0]);
  }

  // A folder can turn up twice, for example when the component lies in the application's own
  // folder. The first role then stays and the path is listed once.
  void add_candidate(const std::string& path, const std::string& role) {
    for (const Candidate& c : in_.report.candidates)
      if (same_path(c.path, path)) return;
    if (!in_.system.file_exists(path)) return;
    Candidate candidate{path, role, std::nullopt, std::nullopt, {}, {}};
    // When the file is no PE image, machine and version stay empty, and report_candidate reads the
    // empty machine as that verdict.
    const std::optional<PeImage> pe = in_.image(path);
    if (pe) {
      candidate.machine = machine_name(pe->machine());
      if (const std::optional<FileVersion> v = pe->file_version())
        candidate.version = version_text(*v);
    }
    // Without an image every entry counts as missing.
    for (const NativeEntry& entry : native_entries())
      if (!pe || !pe->exports_name(entry.name)) candidate.missing_entries.push_back(entry.name);
    if (pe)
      for (const std::string& import : pe->imports())
        if (!import_found(import)) candidate.missing_imports.push_back(import);
    in_.report.candidates.push_back(std::move(candidate));
  }

  // The platform resolves API set names itself; no file of theirs need lie in a folder.
  bool import_found(const std::string& name) const {
    // Import names come in any case, so ASCII letters are lowered before the prefix test; rfind
    // with position 0 matches only at the start of the name.
    std::string lower;
    for (char c : name) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) return true;
    // Imports are looked for in the same folders as the library itself, so the answer depends on
    // the application folder in the request.
    for (const SearchFolder& f : in_.system.search_folders(in_.request.application_folder))
      if (in_.system.file_exists(join_path(f.path, name))) return true;
    return false;
  }

  void report_candidate(const Candidate& c, bool chosen) {
    const std::string where = c.path + " (" + c.found_in + ")";
    std::vector<std::string> problems, fixes;
    Status status = Status::pass;
    // Adds a problem with its fix and lets the status only get worse: a warning replaces a pass, a
    // failure replaces either, and a warning after a failure changes nothing.
    auto problem = [&](Status s, std::string text, std::string fix) {
      problems.push_back(std::move(text));
      fixes.push_back(std::move(fix));
      if (s == Status::fail || status == Status::pass) status = s;
    };
    // The same defect weighs less in a copy that no client loads: it fails the chosen one and only
    // warns for the others.
    const Status serious = chosen ? Status::fail : Status::warn;
    if (!c.machine) {
      problem(serious, "is not a Windows library file",
              "replace it with the maker's 32-bit Zarpenframework.dll");
    } else if (*c.machine != machine_name(machine_i386)) {
      // The wrong architecture fails even for a copy that is not chosen.
      problem(Status::fail,
              "is a " + std::string(*c.machine == "x86-64" ? "64-bit" : "foreign") + " library (" +
                  *c.machine + "), which the 32-bit component cannot load",
              "replace it with the maker's 32-bit Zarpenframework.dll");
    }
    const size_t entries = native_entries().size();
    // The list holds one name for each absent entry, so a size equal to the catalogue's means that
    // none is exported; naming every method would then add nothing.
    if (c.machine && c.missing_entries.size() == entries) {
      problem(serious, "exports none of the " + std::to_string(entries) + " entries",
              "replace it with the maker's Zarpenframework.dll");
    } else if (!c.missing_entries.empty()) {
      std::vector<std::string> missing;
      // The candidate stores bare entry names, so the catalogue is walked again to add the methods
      // that depend on each.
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
    // A copy that is not chosen gets at least this warning, so the message without problems below
    // can only describe the chosen one.
    if (!chosen)
      problem(Status::warn, "is not loaded: " + *in_.report.chosen + " comes first",
              "remove the copies of Zarpenframework.dll that are not meant to be used");
    const std::string what = (c.machine ? *c.machine + " DLL" : std::string("file")) +
                             ", version " + c.version.value_or("unknown");
    std::string message = where + (chosen ? ", the one a client loads: " : ": ") + what;
    if (problems.empty())
      message += ", exports all " + std::to_string(entries) +
                 " entries, every library it imports is found";
    else
      message += ", " + joined(problems, "; ");
    in_.add(area::device_library, status, message, joined(fixes, "; "));
  }

 private:
  Inspection& in_;
};

}  // namespace

void check_device_library(Inspection& in) {
  LibraryChecks(in).run();
}

// Relies on chosen, which check_device_library sets, and runs only when the request asks for
// loading, because this step executes code of the library.
void check_load(Inspection& in) {
  if (!in.report.chosen) {
    in.add(area::load, Status::fail, "nothing to load: no Zarpenframework.dll was found",
           "copy the maker's 32-bit Zarpenframework.dll into the application's folder or beside "
           "ZarpenQuintor.ocx");
    return;
  }
  // An empty answer means that the library loaded; other text is the reason and goes into the
  // message.
  const std::string failure = in.system.load_library(*in.report.chosen);
  if (failure.empty())
    in.add(area::load, Status::pass, "loaded " + *in.report.chosen + " by its full path");
  else
    in.add(area::load, Status::fail, "loading " + *in.report.chosen + " failed: " + failure,
           "install what the library needs (the maker's setup) or a 32-bit build of it");
}

}  // namespace zqcheck
