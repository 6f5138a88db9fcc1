// keysweep on many random registries: whatever the registry holds (type-library values of any
// shape, deep and long subkey names, links to anywhere, keys that refuse to open or to go, keys
// that stay listed however often they are deleted), a run ends, closes every key it opened, and
// deletes nothing but the component's keys and its own type-library key.

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memory_registry.h"
#include "sweep.h"

namespace keysweep::testing {
namespace {

const std::vector<std::string> class_keys = {"CLSID\\{73E200A8-C371-4354-B915-BD8F127482D4}",
                                             "CLSID\\{4254FAA1-DA4F-44A7-B94C-F96A3F38F181}",
                                             "CLSID\\{9FF5A9BC-8E0C-4133-88E0-89A2560E53A3}",
                                             "CLSID\\{F0F91F71-FAE9-43E9-B58E-BA670B4591DC}",
                                             "CLSID\\{1081F6C2-E345-4EB5-A0CC-3E71530E24FA}"};
const std::vector<std::string> program_ids = {"ZarpenQuintor.clsQuintor", "ZarpenQuintor.DUAL",
                                              "ZarpenQuintor.ECF", "ZarpenQuintor.MODEM",
                                              "ZarpenQuintor.UTIL"};

const std::string library_id = "{F1A704F7-98F9-408D-88F2-B2C8BFB6437E}";
const std::string foreign_library_id = "{00020430-0000-0000-C000-000000000046}";

// Values a class's TypeLib subkey may hold; only the first two name the component's library.
const std::vector<std::string> type_library_values = {
    library_id,
    "{f1a704f7-98f9-408d-88f2-b2c8bfb6437e}",
    "{F1A704F7-98F9-408D-88F2-B2C8BFB6437F}",
    "F1A704F7-98F9-408D-88F2-B2C8BFB6437E",
    foreign_library_id,
    "",
    "\\",
    "Decoy\\Inner",
    "..\\CLSID",
    "Decoy\\",
    std::string(300, 'L'),
    std::string(251, 'D'),
};

bool names_own_library(const std::string& value) {
  return value.size() == library_id.size() &&
         std::equal(value.begin(), value.end(), library_id.begin(),
                    [](char a, char b) { return std::toupper(a) == std::toupper(b); });
}

// What links point at: foreign trees, the component's own keys, a whole tree of keys, nothing.
const std::vector<std::string> link_targets = {"CLSID\\Foreign", "TypeLib\\" + foreign_library_id,
                                               "TypeLib\\Decoy", "CLSID",
                                               "CLSID\\Nowhere", class_keys[0],
                                               program_ids[1]};

bool within(const std::string& path, const std::string& root) {
  return path == root || path.rfind(root + "\\", 0) == 0;
}

class RandomRegistry {
 public:
  explicit RandomRegistry(unsigned seed) : random_(seed) {}

  std::vector<KeyEntry> keys;
  std::vector<std::string> refused_opens, refused_deletes, hidden;
  std::vector<std::pair<std::string, int>> copies;
  std::set<std::string> allowed_roots;  // trees the run may delete from

  void build() {
    for (int decoy = 0; decoy < 3; ++decoy) add_tree("TypeLib\\Decoy", 2);
    keys.push_back({"TypeLib\\{00020430-0000-0000-C000-000000000046}\\2.0", std::nullopt});
    keys.push_back({"TypeLib\\" + std::string(251, 'D'), std::nullopt});
    keys.push_back({"CLSID\\Foreign\\InprocServer32", "x"});
    keys.push_back({"CLSID\\Foreign\\TypeLib", foreign_library_id});
    for (size_t i = 0; i < class_keys.size(); ++i) {
      allowed_roots.insert(class_keys[i]);
      allowed_roots.insert(program_ids[i]);
      if (chance(4)) continue;  // the class is not registered
      keys.push_back({program_ids[i] + "\\CLSID", class_keys[i].substr(6)});
      if (chance(8)) {
        keys.push_back({class_keys[i], std::nullopt, link_target()});
        continue;
      }
      if (!chance(4)) {
        const std::string& value = type_library_values[pick(type_library_values.size())];
        keys.push_back(
            {class_keys[i] + "\\TypeLib", chance(6) ? std::nullopt : std::optional(value)});
        if (names_own_library(value)) allowed_roots.insert("TypeLib\\" + library_id);
      }
      if (chance(5)) keys.push_back({class_keys[i] + "\\TypeLib\\Implemented Categories", "x"});
      add_tree(class_keys[i], 4);
    }
    keys.push_back({"TypeLib\\{F1A704F7-98F9-408D-88F2-B2C8BFB6437E}\\8.4\\0\\win32", "x"});
    for (const KeyEntry& k : keys) {
      if (chance(25)) refused_opens.push_back(k.path);
      if (chance(25)) refused_deletes.push_back(k.path);
      if (chance(25)) hidden.push_back(k.path);
      if (chance(25)) copies.push_back({k.path, chance(2) ? 2 : std::numeric_limits<int>::max()});
    }
  }

 private:
  bool chance(int one_in) { return pick(static_cast<size_t>(one_in)) == 0; }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  const std::string& link_target() { return link_targets[pick(link_targets.size())]; }

  // Subkeys several levels deep, now and then with names too long for the path buffer, and links
  // among them, which no other name below the root can pass through.
  void add_tree(const std::string& root, int depth) {
    std::string path = root;
    for (int level = 0; level < depth && !chance(3); ++level) {
      path +=
          "\\" + (chance(8) ? std::string(120 + pick(140), 'n') : "k" + std::to_string(pick(3)));
      keys.push_back({path, std::nullopt});
      if (chance(4))
        keys.push_back({path + "\\link" + std::to_string(pick(3)), std::nullopt, link_target()});
    }
    keys.push_back({root, std::nullopt});
  }

  std::mt19937 random_;
};

TEST(RandomRegistries, RunsEndAndDeleteOnlyWhatTheyMay) {
  for (unsigned seed = 1; seed <= 1500; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    RandomRegistry r(seed);
    r.build();
    MemoryRegistry registry(r.keys);
    for (const std::string& p : r.refused_opens) registry.refuse_open(p);
    for (const std::string& p : r.refused_deletes) registry.refuse_delete(p);
    for (const std::string& p : r.hidden) registry.hide(p);
    for (const auto& [p, copies] : r.copies) registry.set_copies(p, copies);

    std::vector<std::string> lines;
    sweep(registry, [&](std::string_view line) { lines.emplace_back(line); });

    EXPECT_LE(lines.size(), 11u);
    EXPECT_GE(lines.size(), 10u);
    for (const std::string& line : lines)
      EXPECT_TRUE(line.ends_with(": Apagado.\n") || line.ends_with(": Nao encontrada.\n") ||
                  line.ends_with(": Erro de abertura.\n"))
          << line;
    for (const std::string& deleted : registry.deletions()) {
      bool allowed = false;
      for (const std::string& root : r.allowed_roots) allowed = allowed || within(deleted, root);
      EXPECT_TRUE(allowed) << "deleted " << deleted;
    }
    EXPECT_EQ(registry.open_keys(), 0u);
    EXPECT_EQ(registry.misuses(), 0);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace keysweep::testing
