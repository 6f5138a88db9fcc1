/*
 * Runs check_till on machines held in memory and looks at the checks, candidates, chosen library
 * and exit status it reports. Till starts as a sound registered installation and FreeTill as a
 * sound one without registration; a test changes the machine or the request first and then calls
 * check. The table-driven tests build a new machine for each row, so the damage of one row can't
 * reach the next. Messages are matched by a part of their text, so wording outside that part may
 * change freely.
 */
#include "checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "classes.h"
#include "memory_system.h"
#include "pe_builder.h"
#include "report.h"
#include "standin_core.h"

namespace zqcheck {
namespace {

using testing::component_image;
using testing::device_library;
using testing::MemorySystem;

const std::string component_folder = "C:\\Program Files (x86)\\ZarpenQuintor";
// Built from the constant above it: within one source file these are initialised from top to
// bottom, so the order of the two must stay.
const std::string component = component_folder + "\\ZarpenQuintor.ocx";
const std::string app = "C:\\Shop";
const std::string library_name = "Zarpenframework.dll";

// A till as a good installation leaves it: registered, the device library beside the component.
struct Till {
  MemorySystem system;
  Request request;

  Till() {
    system.put_file(component, component_image());
    system.register_component(component);
    system.put_file(component_folder + "\\" + library_name, device_library());
    // No bytes are needed here: the device library imports this name, and it's enough that the
    // search finds a file. Without it the library would be reported for a missing import.
    system.put_file("C:\\Windows\\SysWOW64\\KERNEL32.dll", {});
  }

  // Reads the machine and the request as they stand at the call, so changes must come before it.
  // It may be called again on the same till.
  Report check() { return check_till(system, request); }
};

// Keeps the report's order, on which the tests that take the first or the last line of an area
// rely. The checks are copied, so the result outlives a report passed as a temporary.
std::vector<Check> in_area(const Report& report, const std::string& area) {
  std::vector<Check> found;
  for (const Check& c : report.checks)
    if (c.area == area) found.push_back(c);
  return found;
}

// The one check of the area whose status is not PASS, or a failure of the test.
::testing::AssertionResult only_problem(const Report& report, const std::string& area,
                                        Status status, const std::string& part) {
  std::vector<Check> problems;
  // Problems are gathered from the whole report and not just from the area: a second fault
  // anywhere makes the assertion fail, which proves that one damage gives one problem.
  for (const Check& c : report.checks)
    if (c.status != Status::pass) problems.push_back(c);
  // The count is tested first, since problems[0] exists only when it is 1. A problem without
  // advice on how to fix it also counts as a failure of the test, and the full report is then
  // printed.
  if (problems.size() != 1 || problems[0].area != area || problems[0].status != status ||
      problems[0].message.find(part) == std::string::npos || problems[0].fix.empty())
    return ::testing::AssertionFailure() << human_report(report);
  return ::testing::AssertionSuccess();
}

TEST(Checks, AGoodInstallationPassesEveryArea) {
  for (const bool sixty_four : {true, false}) {
    Till till;
    till.system.sixty_four_bit = sixty_four;
    const Report report = till.check();
    for (const Check& c : report.checks) EXPECT_EQ(c.status, Status::pass) << c.message;
    for (const char* area : {area::registration, area::interfaces, area::surrogate})
      EXPECT_FALSE(in_area(report, area).empty()) << area;
    // One line for each registry view: two on 64-bit Windows, one on 32-bit Windows, which has a
    // single view.
    EXPECT_EQ(in_area(report, area::interfaces).size(), sixty_four ? 2u : 1u);
    EXPECT_EQ(exit_status(report), 0);
    // Neither search folder of the machine holds the library and no application folder is given,
    // so the copy beside the component is taken.
    EXPECT_EQ(report.chosen, component_folder + "\\" + library_name);
  }
}

// A row damages a sound machine in one place and names the area, the status and the part of the
// message that must come of it. Lambdas that use class_key or interface_key capture them by
// reference, which holds because both outlive the table.
TEST(Checks, EachFaultOfTheRegistrationIsTheOneProblemNamed) {
  const std::string class_key = zq::registry::class_key(zq::ECF_identity);
  const std::string interface_key = zq::registry::interface_key(zq::DUAL_identity);
  struct Case {
    const char* what;
    std::function<void(MemorySystem&)> damage;
    const char* area;
    Status status;
    std::string part;
  };
  const Case cases[] = {
      {"the registered file was deleted", [](MemorySystem& s) { s.remove_file(component); },
       area::registration, Status::fail, component + " (registered for clsQuintor, MODEM, ECF"},
      {"a class registered elsewhere",
       [&](MemorySystem& s) {
         // The other file is put in place as well, so that the path leads to a real component and
         // the only oddity is one class pointing away from the rest. That is a warning, not a
         // failure.
         s.put_file("C:\\old\\ZarpenQuintor.ocx", component_image());
         s.set(View::thirty_two, class_key + "\\InprocServer32", "", "C:\\old\\ZarpenQuintor.ocx");
       },
       area::registration, Status::warn, "C:\\old\\ZarpenQuintor.ocx (ECF)"},
      {"another threading model",
       [&](MemorySystem& s) {
         // Overwrites one value that the registration wrote; the path in the same key stays right,
         // so only the threading model can be at fault.
         s.set(View::thirty_two, class_key + "\\InprocServer32", "ThreadingModel", "Both");
       },
       area::registration, Status::fail, "ThreadingModel is \"Both\", not \"Apartment\""},
      {"a program identifier that leads elsewhere",
       [](MemorySystem& s) {
         // The identifier still leads to a class that is registered, only to the wrong one, so a
         // check for mere existence would not notice.
         s.set(View::thirty_two, "ZarpenQuintor.ECF\\CLSID", "",
               zq::registry::text_of(zq::DUAL_identity.clsid));
       },
       area::registration, Status::fail, "ZarpenQuintor.ECF\\CLSID is"},
      {"the type library's key removed",
       [](MemorySystem& s) {
         // The 64-bit view keeps its copy of the key: the 32-bit view is the one the component's
         // own process reads.
         s.remove_key(View::thirty_two, "TypeLib\\" + zq::registry::text_of(zq::library_id));
       },
       area::registration, Status::fail, "8.4 is not registered"},
      {"an interface with another proxy",
       [&](MemorySystem& s) {
         // Only the 64-bit view is damaged, and the expected message has to say which view it
         // means.
         s.set(View::sixty_four, interface_key + "\\ProxyStubClsid32", "",
               "{12345678-0000-0000-0000-000000000000}");
       },
       area::interfaces, Status::fail,
       "64-bit view: " + interface_key +
           "\\ProxyStubClsid32 is \"{12345678-0000-0000-0000-000000000000}\""},
      {"an interface key only in the other view",
       [&](MemorySystem& s) { s.remove_key(View::thirty_two, interface_key); }, area::interfaces,
       Status::fail, "(_DUAL) is missing, found only in the 64-bit view"},
      {"the surrogate's key in the 32-bit view only",
       [](MemorySystem& s) {
         // Moves the key from one view to the other. Were it only removed, the message could not
         // tell where it was found instead.
         s.remove_key(View::sixty_four, zq::registry::application_key());
         s.set(View::thirty_two, zq::registry::application_key(), "DllSurrogate", "");
       },
       area::surrogate, Status::fail, "found only in the 32-bit view"},
      {"a named surrogate",
       [](MemorySystem& s) {
         // The key is present and in the right view; it's the program named in the value that
         // makes this a failure.
         s.set(View::sixty_four, zq::registry::application_key(), "DllSurrogate", "x.exe");
       },
       area::surrogate, Status::fail, "DllSurrogate is \"x.exe\""},
      {"a component file that is another library",
       [](MemorySystem& s) { s.put_file(component, device_library()); }, area::registration,
       Status::fail, "does not export DllGetClassObject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage comes after the constructor has registered everything, and before the check reads it.
    Till till;
    c.damage(till.system);
    Report report = till.check();
    // The type library's check reads the same file: a deleted or wrong file shows twice.
    std::erase_if(report.checks, [](const Check& k) {
      return k.message.starts_with("type library ") && k.status == Status::fail &&
             k.message.find(" is not registered") == std::string::npos;
    });
    EXPECT_TRUE(only_problem(report, c.area, c.status, c.part));
  }
}

// Moves the class keys to the view that 32-bit programs don't read, as if the component had been
// registered for the wrong side. The result must be a failure that names the other view, not a
// plain \"missing\".
TEST(Checks, ClassesOnlyInTheOtherViewAreNamedSo) {
  Till till;
  for (const zq::ClassTable* c : zq::component_classes) {
    const std::string key = zq::registry::class_key(c->identity);
    // Takes the subkeys along, so nothing of the class is left in the 32-bit view when the path is
    // written to the other one.
    till.system.remove_key(View::thirty_two, key);
    till.system.set(View::sixty_four, key + "\\InprocServer32", "", component);
  }
  const std::vector<Check> lines = in_area(till.check(), area::registration);
  // An ASSERT, since the loop below indexes five lines and would read past the end of a shorter
  // list. More lines may follow them.
  ASSERT_GE(lines.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i].status, Status::fail);
    EXPECT_NE(lines[i].message.find("only in the 64-bit view"), std::string::npos);
    // On 64-bit Windows the 32-bit regsvr32 lies in SysWOW64, and a 32-bit component has to be
    // registered with that one.
    EXPECT_NE(lines[i].fix.find("SysWOW64\\regsvr32"), std::string::npos);
  }
}

TEST(Checks, OnThirtyTwoBitWindowsNothingIsAskedOfTheSixtyFourBitView) {
  Till till;
  // The constructor has already filled both views, so the keys of the 64-bit view are removed by
  // hand below. A check that still looked there would find them missing and fail.
  till.system.sixty_four_bit = false;
  for (const std::string& key :
       {zq::registry::application_key(), "TypeLib\\" + zq::registry::text_of(zq::library_id)})
    till.system.remove_key(View::sixty_four, key);
  for (const zq::ClassTable* c : zq::component_classes)
    till.system.remove_key(View::sixty_four, zq::registry::interface_key(c->identity));
  const Report report = till.check();
  EXPECT_EQ(exit_status(report), 0) << human_report(report);
  EXPECT_EQ(in_area(report, area::interfaces).size(), 1u);
  // A position of 0 means that the message begins with these words, not merely that it holds them.
  EXPECT_EQ(in_area(report, area::surrogate).at(0).message.find("32-bit Windows"), 0u);
}

// Which entries a library lacks and which methods fail with them, worked out here from the
// tables by the rows' own entries: a group row and the aggregate row that is its twin.
std::vector<std::string> methods_calling(const std::string& entry) {
  // Names come in the order of the class table and then of the slots. The test joins them in that
  // order and compares the text, so the order matters.
  std::vector<std::string> methods;
  for (const zq::ClassTable* c : zq::component_classes)
    for (size_t slot = 0; slot < c->methods.size(); ++slot) {
      // A method may get its entry from a row in another table. Going through the owner gives the
      // row that the entries point to, and two methods that share it are both listed.
      const zq::RowReference owner = zq::entry_row(*c, slot);
      const zq::Method* row = &owner.table->methods[owner.slot];
      // Rows are matched by address, not by name, so methods of the same name in two classes are
      // not confused.
      for (const zq::standin::Entry& e : zq::standin::entries)
        if (e.method == row && e.name == entry)
          methods.push_back(std::string(c->identity.name) + "." +
                            std::string(c->methods[slot].name));
    }
  return methods;
}

TEST(Checks, ALibraryWithoutSomeEntriesNamesThemAndEveryMethodThatFails) {
  // The first and the last entry, so that a loop which misses either end of the table is noticed.
  const std::vector<std::string> lacking = {std::string(zq::standin::entries[0].name),
                                            std::string(zq::standin::entries.back().name)};
  Till till;
  till.system.put_file(component_folder + "\\" + library_name, device_library(lacking));
  const Report report = till.check();
  ASSERT_EQ(report.candidates.size(), 1u);
  // Compares the order too: the missing entries must come in the order of the table.
  EXPECT_EQ(report.candidates[0].missing_entries, lacking);
  const std::vector<Check> lines = in_area(report, area::device_library);
  const Check& line = lines.back();
  EXPECT_EQ(line.status, Status::fail);
  for (const std::string& entry : lacking) {
    const std::vector<std::string> methods = methods_calling(entry);
    // With no method the expected text would be an empty pair of brackets, and the comparison
    // would prove little.
    ASSERT_FALSE(methods.empty());
    // Builds \"entry (Class.Method, Class.Method\"; the closing bracket is added in the search
    // below, so a further method at the end of the list would make it fail.
    std::string expected = entry + " (";
    for (size_t i = 0; i < methods.size(); ++i) expected += (i ? ", " : "") + methods[i];
    EXPECT_NE(line.message.find(expected + ")"), std::string::npos) << line.message;
  }
  // The total is written out here, so a change in the number of entries needs a change of this
  // text.
  EXPECT_NE(line.message.find("2 of the 268 entries"), std::string::npos);
}

// The order under test is the application's folder if given, then the system's folders, then the
// component's own folder. The column chosen holds a folder, to which the library's name is added;
// the column found counts candidates, so a copy in a folder that isn't searched must not appear.
TEST(Checks, TheSearchOrderDecidesWhichLibraryIsLoaded) {
  struct Case {
    const char* what;
    std::vector<std::string> libraries;  // folders holding one
    bool with_app;
    std::optional<std::string> chosen;
    size_t found;  // of them in the folders searched
  };
  const std::string system = "C:\\Windows\\SysWOW64";
  const Case cases[] = {
      {"none anywhere", {}, true, std::nullopt, 0},
      {"only beside the component", {component_folder}, true, component_folder, 1},
      {"the application's folder before the system's", {system, app}, true, app, 2},
      {"without --app the application's folder is not searched", {app, system}, false, system, 1},
      {"the search before the component's folder", {component_folder, system}, true, system, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Till till;
    // Takes away the copy that the constructor put there, so that only the folders named in the
    // row hold a library.
    till.system.remove_file(component_folder + "\\" + library_name);
    till.system.put_file(app + "\\till.exe", testing::program_image());
    for (const std::string& folder : c.libraries)
      till.system.put_file(folder + "\\" + library_name, device_library());
    if (c.with_app) till.request.application_folder = app;
    const Report report = till.check();
    EXPECT_EQ(report.chosen,
              c.chosen ? std::optional(*c.chosen + "\\" + library_name) : std::nullopt);
    const std::vector<Check> lines = in_area(report, area::device_library);
    if (!c.chosen) {
      EXPECT_EQ(lines.back().status, Status::fail);
      EXPECT_EQ(exit_status(report), 1);
      // The rest reads through report.chosen, which is empty in this case.
      continue;
    }
    // The chosen one passes; every other copy is a warning that names the chosen one.
    for (const Candidate& candidate : report.candidates) {
      const bool chosen = candidate.path == *report.chosen;
      // The bracket after the path ends it, so a line about a longer path with the same beginning
      // doesn't match.
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const Check& l) {
        return l.message.starts_with(candidate.path + " (");
      });
      ASSERT_NE(line, lines.end());
      EXPECT_EQ(line->status, chosen ? Status::pass : Status::warn) << line->message;
    }
    EXPECT_EQ(report.candidates.size(), c.found);
    // Extra copies are only warnings and leave the exit status at 0.
    EXPECT_EQ(exit_status(report), 0);
  }
}

TEST(Checks, ASixtyFourBitLibraryAndAMissingImportFail) {
  struct Case {
    const char* what;
    std::vector<uint8_t> library;
    std::string part;
    std::string machine;
    std::vector<std::string> missing_imports;
  };
  // The second row imports an api-ms-win name that is also absent from the machine. Windows
  // resolves such API sets itself, so only zq_absent.dll may be listed as missing.
  const Case cases[] = {
      {"64-bit", device_library({}, 0x8664), "is a 64-bit library (x86-64)", "x86-64", {}},
      {"an import nowhere to be found",
       device_library({}, 0x014C,
                      {"KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "zq_absent.dll"}),
       "imports zq_absent.dll, which the search does not find",
       "i386",
       {"zq_absent.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Till till;
    // Replaces the good library at the same path, so there is still one candidate.
    till.system.put_file(component_folder + "\\" + library_name, c.library);
    const Report report = till.check();
    ASSERT_EQ(report.candidates.size(), 1u);
    EXPECT_EQ(report.candidates[0].machine, c.machine);
    EXPECT_EQ(report.candidates[0].version, "1.5.0.3");
    EXPECT_EQ(report.candidates[0].missing_imports, c.missing_imports);
    EXPECT_TRUE(only_problem(report, area::device_library, Status::fail, c.part));
  }
}

TEST(Checks, TheLibraryIsLoadedOnlyWhenAskedAndByItsFullPath) {
  Till till;
  till.check();
  EXPECT_TRUE(till.system.loaded.empty());
  // The same till is checked a second time: the list of loads was empty up to here, so what it
  // holds afterwards comes from this run.
  till.request.load = true;
  till.system.load_failure = "error 193: not a valid application";
  const Report report = till.check();
  // Equality with a list of one proves a single load, by the full path and not by the bare name.
  EXPECT_EQ(till.system.loaded, std::vector<std::string>{component_folder + "\\" + library_name});
  EXPECT_TRUE(only_problem(report, area::load, Status::fail, "error 193: not a valid application"));
}

// An application folder set up for use without registration, nothing registered.
struct FreeTill {
  MemorySystem system;
  Request request;
  // Initialised before the constructor's body runs, which already needs it for two files.
  const std::string program = app + "\\till.exe";

  FreeTill() {
    system.put_file(app + "\\ZarpenQuintor.ocx", component_image());
    system.put_file(app + "\\ZarpenQuintor.X.manifest", text(assembly("2.1.0.0")));
    system.put_file(app + "\\" + library_name, device_library());
    system.put_file(program, testing::program_image());
    // Windows looks for a program's external manifest under the full name of the program with
    // .manifest added. The version must equal that of the assembly's own manifest, set three lines
    // above.
    system.put_file(program + ".manifest", text(dependent("2.1.0.0")));
    system.put_file("C:\\Windows\\SysWOW64\\KERNEL32.dll", {});
    request.application_folder = app;
  }
  static std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }
  static std::string assembly(const std::string& version) {
    return "<assembly><assemblyIdentity name=\"ZarpenQuintor.X\" version=\"" + version +
           "\"/></assembly>";
  }
  static std::string dependent(const std::string& version) {
    return "<assembly><dependency><dependentAssembly><assemblyIdentity name=\"ZarpenQuintor.X\" "
           "version=\"" +
           version + "\"/></dependentAssembly></dependency></assembly>";
  }
  Report check() { return check_till(system, request); }
};

TEST(Checks, RegistrationFreeUseIsCheckedInTheApplicationsFolder) {
  struct Case {
    const char* what;
    std::function<void(FreeTill&)> change;
    Status status;  // of the registration-free area's worst line
    std::string part;
  };
  // Rows two to six change one arrangement each. An assembly may lie in the application's folder
  // or in a subfolder of its name, and an embedded manifest hides the file beside the program, so
  // the fifth row fails although that file still names the dependency.
  const Case cases[] = {
      {"all in place", [](FreeTill&) {}, Status::pass, "till.exe (" + app + "\\till.exe.manifest"},
      {"the assembly in a folder of its name",
       [](FreeTill& t) {
         t.system.remove_file(app + "\\ZarpenQuintor.ocx");
         t.system.remove_file(app + "\\ZarpenQuintor.X.manifest");
         t.system.put_file(app + "\\ZarpenQuintor.X\\ZarpenQuintor.ocx", component_image());
         t.system.put_file(app + "\\ZarpenQuintor.X\\ZarpenQuintor.X.manifest",
                           FreeTill::text(FreeTill::assembly("2.1.0.0")));
       },
       Status::pass, app + "\\ZarpenQuintor.X\\ZarpenQuintor.ocx: a 32-bit DLL"},
      {"the component missing",
       [](FreeTill& t) { t.system.remove_file(app + "\\ZarpenQuintor.ocx"); }, Status::fail,
       "ZarpenQuintor.ocx does not exist"},
      {"a dependency on another version",
       [](FreeTill& t) {
         t.system.put_file(t.program + ".manifest", FreeTill::text(FreeTill::dependent("1.0.0.0")));
       },
       Status::fail, "another version than the assembly's 2.1.0.0"},
      {"an embedded manifest wins over the file beside",
       [](FreeTill& t) { t.system.put_file(t.program, testing::program_image("<assembly/>")); },
       Status::fail, "no program in " + app + " depends on ZarpenQuintor.X"},
      {"an embedded manifest that depends",
       [](FreeTill& t) {
         // Without the file beside it, the dependency can only have been read from the program
         // itself.
         t.system.remove_file(t.program + ".manifest");
         t.system.put_file(t.program, testing::program_image(FreeTill::dependent("2.1.0.0")));
       },
       Status::pass, "till.exe (embedded, version 2.1.0.0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreeTill till;
    c.change(till);
    const Report report = till.check();
    const std::vector<Check> lines = in_area(report, area::registration_free);
    // Only a failure changes this; a warning in the area would still count as a pass here.
    Status worst = Status::pass;
    std::string all;
    for (const Check& l : lines) {
      if (l.status == Status::fail) worst = Status::fail;
      // The messages are joined because the expected part may stand in any of them.
      all += l.message + "\n";
    }
    EXPECT_EQ(worst, c.status) << all;
    EXPECT_NE(all.find(c.part), std::string::npos) << all;
    const std::vector<Check> registration = in_area(report, area::registration);
    // When use without registration is complete, one line stands for the whole registration;
    // otherwise its six separate lines appear. The ASSERT also guards the index 0 below.
    ASSERT_EQ(registration.size(), c.status == Status::pass ? 1u : 5u + 1u) << human_report(report);
    // Complete, the unregistered component is a warning; the device library lies beside it.
    if (c.status == Status::pass) {
      EXPECT_EQ(registration[0].status, Status::warn);
      EXPECT_EQ(exit_status(report), 0);
    }
  }
}

}  // namespace
}  // namespace zqcheck
