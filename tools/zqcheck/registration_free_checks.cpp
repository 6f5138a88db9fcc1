/*
 * Checks whether an application folder can use the component without registration, and returns the
 * lines and a verdict instead of adding them to the Inspection. It finds the assembly's manifest,
 * reads its version, sorts the programs by the version they depend on, and then examines the
 * component file beside that manifest. The verdict is true only when assembly, component and at
 * least one program fit together with no failure on the way.
 */
#include <utility>

#include "core/registry_entries.h"
#include "inspection.h"

namespace zqcheck {
namespace {

// Use without registration, for the application that --app names: the assembly's manifest and
// the component in its folder, and programs whose own manifest depends on that assembly.
class RegistrationFreeChecks {
 public:
  explicit RegistrationFreeChecks(Inspection& in) : in_(in) {}

  RegistrationFree run() {
    // check() also fills the lines and the component path in result_, which is then moved out, so
    // an object is good for one run.
    result_.complete = check();
    return std::move(result_);
  }

 private:
  void free_line(Status status, std::string message, std::string fix = {}) {
    result_.lines.push_back({area::registration_free, status, std::move(message), std::move(fix)});
  }

  // The assembly's manifest beside the programs, or in a folder of its name below them.
  std::optional<std::string> assembly_manifest(const std::string& folder) const {
    // The folder itself is tried before the subfolder, and the first file that exists wins even if
    // its content turns out to be unusable.
    const std::string file = std::string(zq::assembly_name) + ".manifest";
    for (const std::string& path :
         {join_path(folder, file),
          join_path(join_path(folder, std::string(zq::assembly_name)), file)})
      if (in_.system.file_exists(path)) return path;
    return std::nullopt;
  }

  // The program's own manifest: embedded as resource 1, which wins, or in a file beside it.
  std::optional<Manifest> program_manifest(const std::string& program, std::string& where) {
    // An embedded manifest ends the search even if it cannot be read; the file beside the program
    // is looked at only when there is no such resource.
    if (const std::optional<PeImage> pe = in_.image(program))
      if (const std::optional<Bytes> embedded = pe->resource(manifest_resource, 1)) {
        where = "embedded";
        return read_manifest(std::string_view(
            reinterpret_cast<const char*>(embedded->data().data()), embedded->size()));
      }
    where = program + ".manifest";
    // The suffix follows the full file name, so app.exe is paired with app.exe.manifest. The path
    // stays in where even when nothing is found.
    if (!in_.system.file_exists(where)) return std::nullopt;
    return in_.manifest_file(where);
  }

  // Whether the application uses the component without registration, all of it in place.
  bool check() {
    // The folder is dereferenced without a test, so the caller must run this only when the request
    // names one.
    const std::string& folder = *in_.request.application_folder;
    std::vector<std::string> programs;
    if (in_.request.application_program)
      programs.push_back(*in_.request.application_program);
    else
      programs = in_.system.programs_in(folder);
    std::vector<std::string> dependent, other_version;
    const std::optional<std::string> assembly = assembly_manifest(folder);
    std::optional<std::string> version;
    if (assembly)
      if (std::optional<Manifest> m = in_.manifest_file(*assembly))
        if (m->identity && m->identity->name == zq::assembly_name) version = m->identity->version;
    for (const std::string& program : programs) {
      std::string where;
      const std::optional<Manifest> manifest = program_manifest(program, where);
      // A program without a readable manifest is passed over here; it matters only if no program
      // turns out to depend on the assembly.
      if (!manifest) continue;
      for (const AssemblyIdentity& d : manifest->dependencies)
        if (d.name == zq::assembly_name) {
          const std::string line = name_of(program) + " (" + where + ", version " + d.version + ")";
          (version && d.version != *version ? other_version : dependent).push_back(line);
        }
    }
    const std::string assembly_text = std::string(zq::assembly_name);
    // Neither side present means that the application does not use this way at all: a pass, yet
    // the result is false because nothing is in place.
    if (!assembly && dependent.empty() && other_version.empty()) {
      free_line(Status::pass, "not used: " + folder + " holds no " + assembly_text +
                                  ".manifest and no program there depends on " + assembly_text);
      return false;
    }
    bool complete = true;
    // The test above leaves at least one name in dependent here, since other_version stays empty
    // without an assembly.
    if (!assembly) {
      complete = false;
      free_line(Status::fail,
                folder + " holds no " + assembly_text + ".manifest, on which " +
                    joined(dependent, ", ") + " depends",
                "copy ZarpenQuintor.X.manifest and ZarpenQuintor.ocx into " + folder);
    } else if (!version) {
      // Reached when the manifest gives no result, has no identity or names another assembly.
      complete = false;
      free_line(Status::fail, *assembly + " does not describe the assembly " + assembly_text,
                "copy the ZarpenQuintor.X.manifest that ships with the component over it");
    } else {
      // The component is expected beside the manifest that was found, so it follows the manifest
      // into the subfolder.
      const std::string component =
          join_path(folder_of(*assembly), std::string(zq::component_file_name));
      std::string what;
      const std::vector<std::string> problems = in_.component_problems(component, what);
      if (problems.empty()) {
        // Set only for a component without problems, so a caller that finds a path here has one
        // that passed.
        result_.component = component;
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
      // If programs depend on another version, that failure was already given, and a second one
      // saying that none depends would contradict it.
      if (other_version.empty())
        free_line(Status::fail,
                  "no program in " + folder + " depends on " + assembly_text +
                      " (in an embedded manifest or a <program>.exe.manifest beside it)",
                  "give the program a manifest that depends on " + assembly_text);
      return false;
    }
    // The programs get their pass only when nothing failed before, including other programs that
    // ask for a different version.
    if (complete) free_line(Status::pass, joined(dependent, ", ") + " depends on " + assembly_text);
    return complete;
  }

  Inspection& in_;
  RegistrationFree result_;
};

}  // namespace

RegistrationFree check_registration_free(Inspection& in) {
  return RegistrationFreeChecks(in).run();
}

}  // namespace zqcheck
