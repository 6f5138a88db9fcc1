// keysweep on an in-memory registry: the lines it prints, the keys it removes, and the keys it
// must leave alone.

#include "sweep.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "memory_registry.h"

namespace keysweep::testing {
namespace {

// Written out rather than taken from the tool, so that a wrong identifier or order shows.
struct Class {
  std::string label;
  std::string key;
  std::string program_id;
};
const Class classes[] = {
    {"clsQuintor", "CLSID\\{73E200A8-C371-4354-B915-BD8F127482D4}", "ZarpenQuintor.clsQuintor"},
    {"DUAL", "CLSID\\{4254FAA1-DA4F-44A7-B94C-F96A3F38F181}", "ZarpenQuintor.DUAL"},
    {"ECF", "CLSID\\{9FF5A9BC-8E0C-4133-88E0-89A2560E53A3}", "ZarpenQuintor.ECF"},
    {"MODEM", "CLSID\\{F0F91F71-FAE9-43E9-B58E-BA670B4591DC}", "ZarpenQuintor.MODEM"},
    {"UTIL", "CLSID\\{1081F6C2-E345-4EB5-A0CC-3E71530E24FA}", "ZarpenQuintor.UTIL"},
};
const std::string library_id = "{F1A704F7-98F9-408D-88F2-B2C8BFB6437E}";
const std::string type_library = "TypeLib\\" + library_id;

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Keys of other software, present in every registry below; no run may touch them.
const std::vector<std::string> foreign_keys = {
    "CLSID\\{00020420-0000-0000-C000-000000000046}\\InprocServer32",
    "TypeLib\\{00020430-0000-0000-C000-000000000046}\\2.0\\0\\win32",
    "Interface\\{224F9585-78E0-49E7-9E12-1216F83B6EA9}\\TypeLib",
};
const std::string foreign_class = "CLSID\\{00020420-0000-0000-C000-000000000046}";
const std::string foreign_library_id = "{00020430-0000-0000-C000-000000000046}";

using Keys = std::vector<KeyEntry>;

Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What registration writes for class i, with the value of its TypeLib subkey.
Keys class_keys(int i, std::optional<std::string> type_library_value = library_id) {
  const Class& c = classes[i];
  Keys keys = {{c.key + "\\InprocServer32", "C:\\ZarpenQuintor.ocx"},
               {c.key + "\\ProgID", c.program_id},
               {c.program_id + "\\CLSID", c.key.substr(6)}};
  keys.push_back({c.key + "\\TypeLib", type_library_value});
  return keys;
}

const Keys type_library_keys = {{type_library + "\\8.4\\0\\win32", "C:\\ZarpenQuintor.ocx"},
                                {type_library + "\\8.4\\FLAGS", "2"},
                                {type_library + "\\8.4\\HELPDIR", ""}};

Keys registration_from(int first_class) {
  Keys keys = type_library_keys;
  for (int i = first_class; i < 5; ++i) keys = keys + class_keys(i);
  return keys;
}

Keys with_foreign_keys(Keys keys) {
  for (const std::string& path : foreign_keys) keys.push_back({path, std::nullopt});
  return keys;
}

std::vector<std::string> run(MemoryRegistry& registry) {
  std::vector<std::string> lines;
  sweep(registry, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// Every key opened was closed, only through handles it had, and keys went deepest first.
void expect_clean_walk(const MemoryRegistry& registry) {
  EXPECT_EQ(registry.open_keys(), 0u);
  EXPECT_EQ(registry.misuses(), 0);
  const std::vector<std::string>& deleted = registry.deletions();
  for (std::size_t i = 0; i < deleted.size(); ++i)
    for (std::size_t j = i + 1; j < deleted.size(); ++j)
      EXPECT_FALSE(deleted[j].starts_with(deleted[i] + '\\'))
          << deleted[j] << " deleted after its ancestor " << deleted[i];
}

TEST(Sweep, PrintsTheElevenLinesOfAFullRegistrationExactly) {
  MemoryRegistry registry(registration_from(0));
  EXPECT_EQ(run(registry), (std::vector<std::string>{
                               "Chave TypeLib: Apagado.\n",
                               "Chave clsQuintor: Apagado.\n",
                               "Chave DUAL: Apagado.\n",
                               "Chave ECF: Apagado.\n",
                               "Chave MODEM: Apagado.\n",
                               "Chave UTIL: Apagado.\n",
                               "Chave ZarpenQuintor.clsQuintor: Apagado.\n",
                               "Chave ZarpenQuintor.DUAL: Apagado.\n",
                               "Chave ZarpenQuintor.ECF: Apagado.\n",
                               "Chave ZarpenQuintor.MODEM: Apagado.\n",
                               "Chave ZarpenQuintor.UTIL: Apagado.\n",
                           }));
  expect_clean_walk(registry);
}

TEST(Sweep, PrintsTheNotFoundAndFailureLinesExactly) {
  MemoryRegistry registry({{classes[0].key + "\\InprocServer32", std::nullopt}});
  registry.refuse_delete(classes[0].key + "\\InprocServer32");
  const std::vector<std::string> lines = run(registry);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Chave clsQuintor: Erro de abertura.\n");
  EXPECT_EQ(lines[1], "Chave DUAL: Nao encontrada.\n");
}

struct SweepCase {
  std::string name;
  Keys keys;
  // "T CCCCC PPPPP": the lines for the type library ('-' when it has none), the five classes and
  // the five program identifiers, in order: D deleted, N not found, E failure.
  std::string outcomes;
  std::vector<std::string> refused_opens = {};
  std::vector<std::string> refused_deletes = {};
  std::vector<std::string> kept = {};  // besides the foreign keys and the keys that failed
  std::vector<std::string> gone = {};  // besides the keys reported deleted
  std::vector<std::pair<std::string, int>> copies = {};
  std::vector<std::string> hidden = {};
};

// Gives the registry the oddities that a case asks for.
template <typename Case>
void make_odd(MemoryRegistry& registry, const Case& c) {
  for (const std::string& path : c.refused_opens) registry.refuse_open(path);
  for (const std::string& path : c.refused_deletes) registry.refuse_delete(path);
  for (const auto& [path, copies] : c.copies) registry.set_copies(path, copies);
  for (const std::string& path : c.hidden) registry.hide(path);
}

// The case's name stands for it in test output.
void PrintTo(const SweepCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::string> expected_lines(std::string_view type_library_outcome,
                                        std::string_view class_outcomes,
                                        std::string_view program_id_outcomes) {
  const auto line = [](char outcome, const std::string& label) {
    return "Chave " + label +
           (outcome == 'D'   ? ": Apagado.\n"
            : outcome == 'N' ? ": Nao encontrada.\n"
                             : ": Erro de abertura.\n");
  };
  std::vector<std::string> lines;
  if (type_library_outcome != "-") lines.push_back(line(type_library_outcome[0], "TypeLib"));
  for (int i = 0; i < 5; ++i) lines.push_back(line(class_outcomes[i], classes[i].label));
  for (int i = 0; i < 5; ++i) lines.push_back(line(program_id_outcomes[i], classes[i].program_id));
  return lines;
}

class SweepRun : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepRun, PrintsItsLinesAndRemovesExactlyWhatItReports) {
  const SweepCase& c = GetParam();
  ASSERT_EQ(c.outcomes.size(), 13u);
  const std::string_view type_library_outcome = std::string_view(c.outcomes).substr(0, 1);
  const std::string_view class_outcomes = std::string_view(c.outcomes).substr(2, 5);
  const std::string_view program_id_outcomes = std::string_view(c.outcomes).substr(8, 5);
  MemoryRegistry registry(with_foreign_keys(c.keys));
  make_odd(registry, c);

  EXPECT_EQ(run(registry),
            expected_lines(type_library_outcome, class_outcomes, program_id_outcomes));

  // A key reported with the failure line stays; any other is gone.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(registry.contains(classes[i].key), class_outcomes[i] == 'E') << classes[i].key;
    EXPECT_EQ(registry.contains(classes[i].program_id), program_id_outcomes[i] == 'E')
        << classes[i].program_id;
  }
  for (const std::string& path : foreign_keys)
    EXPECT_TRUE(registry.contains(path)) << path << " should be kept";
  for (const std::string& path : c.kept)
    EXPECT_TRUE(registry.contains(path)) << path << " should be kept";
  for (const std::string& path : c.gone)
    EXPECT_FALSE(registry.contains(path)) << path << " should be gone";
  expect_clean_walk(registry);
}

const std::string long_name_that_fits(251, 'D');  // "TypeLib\" and it fill 259 bytes
const std::string long_name_one_over(252, 'D');

const SweepCase sweep_cases[] = {
    {"no_keys_at_all", {}, "- NNNNN NNNNN"},
    {"full_registration", registration_from(0), "D DDDDD DDDDD", {}, {}, {}, {type_library}},
    {"type_library_through_the_second_class_when_the_first_is_missing",
     registration_from(1) + Keys{{classes[0].program_id + "\\CLSID", std::nullopt}},
     "D NDDDD DDDDD",
     {},
     {},
     {},
     {type_library}},
    {"class_without_a_type_library_subkey_passes_the_search_on",
     Keys{{classes[0].key + "\\InprocServer32", std::nullopt}} + registration_from(1),
     "D DDDDD NDDDD",
     {},
     {},
     {},
     {type_library}},
    {"type_library_subkey_without_a_value_passes_the_search_on",
     class_keys(0, std::nullopt) + registration_from(1),
     "D DDDDD DDDDD",
     {},
     {},
     {},
     {type_library}},
    // A value that names no single key below TypeLib is a failed read: the search goes on, and the
    // key that a path built from it would designate survives.
    {"empty_value_does_not_designate_the_whole_type_library_tree",
     class_keys(0, "") + registration_from(1),
     "D DDDDD DDDDD",
     {},
     {},
     {},
     {type_library}},
    {"value_with_a_backslash_does_not_reach_below_another_library",
     class_keys(0, "Decoy\\Inner") + registration_from(1) +
         Keys{{"TypeLib\\Decoy\\Inner", std::nullopt}},
     "D DDDDD DDDDD",
     {},
     {},
     {"TypeLib\\Decoy\\Inner"},
     {type_library}},
    {"value_too_long_for_the_path_is_not_cut_to_another_name",
     class_keys(0, long_name_one_over) + registration_from(1) +
         Keys{{"TypeLib\\" + long_name_that_fits, std::nullopt}},
     "D DDDDD DDDDD",
     {},
     {},
     {"TypeLib\\" + long_name_that_fits},
     {type_library}},
    {"longest_value_that_fits_is_refused_when_it_is_not_the_library_identifier",
     class_keys(0, long_name_that_fits) + registration_from(1) +
         Keys{{"TypeLib\\" + long_name_that_fits, std::nullopt}},
     "D DDDDD DDDDD",
     {},
     {},
     {"TypeLib\\" + long_name_that_fits},
     {type_library}},
    // A class key merges in the user's own keys, so the value may be anyone's: only the
    // component's own identifier, in whatever letter case, names the key to delete.
    {"foreign_library_identifier_is_refused_and_the_search_goes_on",
     class_keys(0, foreign_library_id) + registration_from(1),
     "D DDDDD DDDDD",
     {},
     {},
     {},
     {type_library}},
    {"library_identifier_in_lower_case_is_ours",
     class_keys(0, lower_case(library_id)) + type_library_keys,
     "D DNNNN DNNNN",
     {},
     {},
     {},
     {type_library}},
    // When the TypeLib subkey cannot be opened the second place is tried, and a failed open there
    // passes the search on.
    {"unopenable_type_library_subkey_and_no_second_place_passes_the_search_on",
     registration_from(0),
     "D DDDDD DDDDD",
     {classes[0].key + "\\TypeLib"},
     {},
     {},
     {type_library}},
    // No other class names the library: only the second place can have.
    {"unopenable_type_library_subkey_with_the_identifier_in_the_second_place",
     class_keys(0) + class_keys(1, std::nullopt) + type_library_keys +
         Keys{{classes[0].key + "\\TypeLib\\Implemented Categories", lower_case(library_id)}},
     "D EDNNN DDNNN",
     {classes[0].key + "\\TypeLib"},
     {},
     {classes[0].key + "\\TypeLib\\Implemented Categories"},
     {type_library}},
    {"foreign_identifier_in_the_second_place_is_refused_and_the_search_goes_on",
     registration_from(0) +
         Keys{{classes[0].key + "\\TypeLib\\Implemented Categories", foreign_library_id}},
     "D EDDDD DDDDD",
     {classes[0].key + "\\TypeLib"},
     {},
     {classes[0].key + "\\TypeLib\\Implemented Categories"},
     {type_library}},
    // The key enumerated before the undeletable one goes, the one after it stays, the run goes on.
    {"undeletable_subkey_gives_the_failure_line_and_the_run_goes_on",
     registration_from(0),
     "D DEDDD DDDDD",
     {},
     {classes[1].key + "\\ProgID"},
     {classes[1].key + "\\ProgID", classes[1].key + "\\TypeLib"},
     {type_library, classes[1].key + "\\InprocServer32"}},
    {"unopenable_class_key_gives_the_failure_line",
     registration_from(0),
     "D DDEDD DDDDD",
     {classes[2].key},
     {},
     {classes[2].key + "\\TypeLib"}},
    {"every_deletion_fails",
     registration_from(0),
     "E EEEEE EEEEE",
     {},
     {type_library + "\\8.4\\0\\win32", classes[0].key + "\\InprocServer32",
      classes[1].key + "\\InprocServer32", classes[2].key + "\\InprocServer32",
      classes[3].key + "\\InprocServer32", classes[4].key + "\\InprocServer32",
      classes[0].program_id + "\\CLSID", classes[1].program_id + "\\CLSID",
      classes[2].program_id + "\\CLSID", classes[3].program_id + "\\CLSID",
      classes[4].program_id + "\\CLSID"},
     {type_library}},
    // A link below a class key goes itself; what it names is never opened or deleted.
    {"link_to_a_foreign_tree_goes_and_the_tree_stays",
     registration_from(0) + Keys{{classes[0].key + "\\Link", std::nullopt, foreign_class}},
     "D DDDDD DDDDD",
     {},
     {},
     {},
     {type_library}},
    {"dangling_link_goes",
     registration_from(0) + Keys{{classes[0].key + "\\Link", std::nullopt, "CLSID\\Nowhere"}},
     "D DDDDD DDDDD",
     {},
     {},
     {},
     {type_library}},
    {"undeletable_link_gives_the_failure_line_and_the_tree_it_names_stays",
     registration_from(0) + Keys{{classes[0].key + "\\Link", std::nullopt, foreign_class}},
     "D EDDDD DDDDD",
     {},
     {classes[0].key + "\\Link"},
     {classes[0].key + "\\Link"},
     {type_library}},
    // Read through the link, the TypeLib subkey is the foreign class's and names its library.
    {"class_key_that_is_a_link_goes_and_the_class_it_names_keeps_its_library",
     Keys{{classes[0].key, std::nullopt, foreign_class},
          {foreign_class + "\\TypeLib", foreign_library_id},
          {"TypeLib\\" + foreign_library_id + "\\2.0", std::nullopt}} +
         registration_from(1),
     "D DDDDD NDDDD",
     {},
     {},
     {foreign_class + "\\TypeLib", "TypeLib\\" + foreign_library_id + "\\2.0"},
     {type_library}},
    // Deleting a user's class key can reveal the machine's key of the same name; reported
    // deleted, it is gone from both.
    {"class_key_over_another_of_its_name_goes_with_its_second_deletion",
     registration_from(0),
     "D DDEDD DDDDD",
     {},
     {},
     {},
     {type_library},
     {{classes[1].key, 2}, {classes[2].key, 3}}},
    {"program_identifier_key_over_another_of_its_name_goes_with_its_second_deletion",
     registration_from(0),
     "D DDDDD DDDDE",
     {},
     {},
     {},
     {type_library},
     {{classes[0].program_id, 2}, {classes[4].program_id, std::numeric_limits<int>::max()}}},
    {"subkey_that_never_goes_fails_its_class_and_the_run_goes_on",
     registration_from(0),
     "D EDDDD DDDDD",
     {},
     {},
     {classes[0].key + "\\InprocServer32", classes[0].key + "\\ProgID"},
     {type_library},
     {{classes[0].key + "\\InprocServer32", std::numeric_limits<int>::max()}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SweepRun, ::testing::ValuesIn(sweep_cases),
                         [](const auto& info) { return info.param.name; });

struct TreeCase {
  std::string name;
  Keys keys;
  std::string path;
  Outcome outcome;
  std::vector<std::string> refused_opens = {};
  std::vector<std::string> refused_deletes = {};
  std::vector<std::string> kept = {};
  std::vector<std::string> gone = {};
  std::vector<std::pair<std::string, int>> copies = {};
  std::vector<std::string> hidden = {};
};

void PrintTo(const TreeCase& c, std::ostream* out) {
  *out << c.name;
}

class DeleteTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DeleteTree, RemovesDeepestFirstAndLeavesThePathAsItWas) {
  const TreeCase& c = GetParam();
  MemoryRegistry registry(c.keys);
  make_odd(registry, c);
  WidePath path;
  ASSERT_TRUE(registry.widen(c.path.c_str(), path));
  const WidePath before = path;

  EXPECT_EQ(delete_tree(registry, path), c.outcome);

  EXPECT_EQ(std::wstring(path.data()), std::wstring(before.data()));
  for (const std::string& key : c.kept) EXPECT_TRUE(registry.contains(key)) << key;
  for (const std::string& key : c.gone) EXPECT_FALSE(registry.contains(key)) << key;
  expect_clean_walk(registry);
}

// "K\" and these two names fill the 260 characters but for the terminator.
const std::string wide_name(200, 'b');
const std::string fitting_name(56, 'c');
const std::string one_over_name(57, 'c');

const TreeCase tree_cases[] = {
    {"nested_keys_several_levels_deep",
     {{"K\\A\\B\\C\\D\\E", std::nullopt},
      {"K\\A\\B\\F", std::nullopt},
      {"K\\A\\G\\H\\I", std::nullopt},
      {"K\\J", std::nullopt},
      {"L", std::nullopt}},
     "K",
     Outcome::deleted,
     {},
     {},
     {"L"},
     {"K"}},
    {"path_that_ends_with_a_backslash_gets_no_second_one",
     {{"K\\A\\B", std::nullopt}},
     "K\\",
     Outcome::deleted,
     {},
     {},
     {},
     {"K"}},
    {"missing_key", {{"L", std::nullopt}}, "K", Outcome::not_found, {}, {}, {"L"}},
    // The shorter name fits to the last character and goes; the longer one is refused whole: cut
    // to fit, it would name its sibling, then nothing, and the walk would never end.
    {"subkey_name_that_does_not_fit_fails_its_subtree_and_stays",
     {{"K\\" + wide_name + "\\" + fitting_name, std::nullopt},
      {"K\\" + wide_name + "\\" + one_over_name, std::nullopt}},
     "K",
     Outcome::failed,
     {},
     {},
     {"K\\" + wide_name + "\\" + one_over_name},
     {"K\\" + wide_name + "\\" + fitting_name}},
    {"undeletable_subkey_keeps_it_its_parent_and_later_siblings",
     {{"K\\A\\B", std::nullopt}, {"K\\C", std::nullopt}, {"K\\D", std::nullopt}},
     "K",
     Outcome::failed,
     {},
     {"K\\C"},
     {"K", "K\\C", "K\\D"},
     {"K\\A"}},
    {"unopenable_subkey_with_subkeys_of_its_own",
     {{"K\\A\\B", std::nullopt}},
     "K",
     Outcome::failed,
     {"K\\A"},
     {},
     {"K\\A\\B"}},
    // A subkey listed again after its deletion is tried once more, as the merged view of
    // HKEY_CLASSES_ROOT reveals a machine's key under the user's key of the same name; a third
    // time it fails its parent, so that no registry keeps the walk going.
    {"subkey_under_another_of_its_name_goes_with_its_second_deletion",
     {{"K\\A\\B", std::nullopt}, {"K\\C", std::nullopt}},
     "K",
     Outcome::deleted,
     {},
     {},
     {},
     {"K"},
     {{"K\\A", 2}}},
    // The top of the tree is bound as its subkeys are: found again after its second deletion,
    // it fails.
    {"key_under_another_of_its_name_goes_with_its_second_deletion",
     {{"K\\A", std::nullopt}, {"L", std::nullopt}},
     "K",
     Outcome::deleted,
     {},
     {},
     {"L"},
     {"K", "K\\A"},
     {{"K", 2}}},
    {"key_found_a_third_time_fails",
     {{"K\\A", std::nullopt}},
     "K",
     Outcome::failed,
     {},
     {},
     {"K"},
     {"K\\A"},
     {{"K", 3}}},
    {"subkey_listed_a_third_time_fails_its_parent",
     {{"K\\A", std::nullopt}, {"K\\C", std::nullopt}},
     "K",
     Outcome::failed,
     {},
     {},
     {"K\\A", "K\\C"},
     {},
     {{"K\\A", 3}}},
    {"subkey_that_never_goes_fails_its_parent",
     {{"K\\A", std::nullopt}, {"K\\C", std::nullopt}},
     "K",
     Outcome::failed,
     {},
     {},
     {"K\\A", "K\\C"},
     {},
     {{"K\\A", std::numeric_limits<int>::max()}}},
    {"subkey_listed_but_never_found_fails_its_parent",
     {{"K\\A", std::nullopt}, {"K\\C", std::nullopt}},
     "K",
     Outcome::failed,
     {},
     {},
     {"K\\A", "K\\C"},
     {},
     {},
     {"K\\A"}},
    {"link_to_its_own_parent_goes_alone",
     {{"K\\A\\Up", std::nullopt, "K"}, {"L", std::nullopt}},
     "K",
     Outcome::deleted,
     {},
     {},
     {"L"},
     {"K"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeleteTree, ::testing::ValuesIn(tree_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keysweep::testing
