// The generated entries of the host build, reached as the component reaches them: through the
// platform layer's library lookup after install().

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

#include "core/kinds.h"
#include "core/platform/pal_testing.h"
#include "core/texts.h"
#include "standin.h"
#include "variants.h"

namespace zq::standin {
namespace {

// Null stands for a library that does not load as well as for a name it lacks, so a test for an
// absent name means something only next to one that is found.
void* find(const std::string& name) {
  pal::Status status = pal::status_ok;
  void* module = pal::load_library(native_library_file, &status);
  return module != nullptr ? pal::find_entry(module, name.c_str()) : nullptr;
}

// The function type the component calls entry E through.
template <size_t E, size_t... I>
auto entry_type(std::index_sequence<I...>)
    -> int32_t (*)(typename ArgState<entries[E].method->args[I].kind>::Native...);
// entry_type is declared without a body and used only for its type. An entry with a text and an
// int16 argument gives int32_t (*)(char*, int16_t), so each call passes what the tables say.
template <size_t E>
using EntryFn = decltype(entry_type<E>(std::make_index_sequence<entries[E].method->args.size()>{}));

// Calls entry E with the given native arguments through the address the library gives.
template <size_t E, class... A>
int32_t call(A... args) {
  // A missing entry gives -99999, which no script here returns, so a comparison fails instead of
  // the test calling through null.
  auto fn = reinterpret_cast<EntryFn<E>>(find(std::string(entries[E].name)));
  return fn != nullptr ? fn(args...) : -99999;
}

// One value per native argument form, for a call whose record only has to show whose it is.
struct Samples {
  UniqueText text{pal::alloc_bytes("t", 1)};
  int16_t number = 7;
  char* cell = nullptr;

  // T is the exact native type of an argument. The branches for the other types are discarded at
  // compile time, so that each instance returns only its own type.
  template <class T>
  T get() {
    if constexpr (std::is_same_v<T, char*>) return text.bytes();
    if constexpr (std::is_same_v<T, int16_t>) return 7;
    if constexpr (std::is_same_v<T, int16_t*>) return &number;
    if constexpr (std::is_same_v<T, char**>) return &cell;
  }
};

template <size_t E>
void call_with_samples() {
  // Must live until the call has returned, since the arguments point into it.
  Samples s;
  [&]<size_t... I>(std::index_sequence<I...>) {
    call<E>(s.template get<typename ArgState<entries[E].method->args[I].kind>::Native>()...);
  }
  (std::make_index_sequence<entries[E].method->args.size()>{});
}

// By the entry's name: a constant expression may not compare addresses in two classes' tables.
constexpr size_t entry_of(const ClassTable& c, std::string_view method) {
  const std::string_view suffix = entry_suffix_of(c, c.methods[slot_named(c, method)]);
  // The sizes have to add up as well: by start and end alone, a longer name with something in
  // between would also match.
  for (size_t e = 0; e < entries.size(); ++e)
    if (entries[e].name.size() == method.size() + suffix.size() &&
        entries[e].name.starts_with(method) && entries[e].name.ends_with(suffix))
      return e;
  // Reaching a throw ends constant evaluation, so a wrong method name used as a template argument
  // does not compile.
  throw "no entry";
}

class StandinEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host's library object lives as long as the process, so rules and records of an earlier
    // test are cleared here.
    install();
    reset();
  }
  void TearDown() override { pal::testing::remove_library(); }
};

TEST_F(StandinEntries, EveryEntryOfTheTablesIsFoundByItsExactNameAndRecordsItsOwnCall) {
  // Runs on across the classes, because the entries lie class by class in slot order and are
  // called in that order below.
  size_t record = 0;
  for (const ClassTable* c : group_classes) {
    for (const Method& m : c->methods) {
      const std::string name = std::string(m.name) + std::string(entry_suffix_of(*c, m));
      EXPECT_NE(find(name), nullptr) << name;
      std::string lower = name;
      // The cast keeps tolower defined for characters that are negative as char.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(find(lower), nullptr) << lower;
      // The stdcall decoration, four bytes for each argument: two arguments would give "@8". The
      // lookup must know the plain name only.
      EXPECT_EQ(find(name + "@" + std::to_string(4 * m.args.size())), nullptr) << name;
    }
  }
  // The comma fold calls from left to right, so record n belongs to entry n.
  [&]<size_t... E>(std::index_sequence<E...>) {
    (call_with_samples<E>(), ...);
  }
  (std::make_index_sequence<entries.size()>{});

  const std::vector<std::string> lines = records();
  // The loop below indexes the lines, so a wrong count has to stop the test here.
  ASSERT_EQ(lines.size(), entries.size());
  for (const ClassTable* c : group_classes) {
    for (const Method& m : c->methods) {
      const std::string& line = lines[record++];
      const std::string name = std::string(m.name) + std::string(entry_suffix_of(*c, m));
      // The parenthesis pins the end of the name, so a longer name with the same start does not
      // pass.
      EXPECT_EQ(line.rfind(name + "(", 0), 0u) << line;
      size_t commas = 0;
      for (size_t at = line.find(", "); at != std::string::npos; at = line.find(", ", at + 1))
        ++commas;
      // n arguments have n - 1 separators, and the sample text "t" adds none of its own.
      EXPECT_EQ(commas + (m.args.size() > 0 ? 1 : 0), m.args.size()) << line;
    }
  }
}

TEST_F(StandinEntries, ArgumentsArriveInTheirOrderAndTheReturnIsWhole) {
  // Both values need more than 16 bits: cut to an int16, 40000 would come back as -25536 and
  // -65536 as 0.
  script(
      "iImprimirTexto_DUAL_ZarpenFramework 40000\n"
      "iConfigurarGuilhotina_DUAL_ZarpenFramework -65536\n");
  // Six bytes with a NUL in fifth place; the record must show the "!" behind it.
  UniqueText texto(pal::alloc_bytes("caf\xE9\0!", 6));
  UniqueText local(pal::alloc_bytes("local", 5));
  UniqueText timeout(pal::alloc_bytes("30", 2));

  EXPECT_EQ(call<entry_of(DUAL_class, "iImprimirTexto")>(texto.bytes(), int16_t{-1}), 40000);
  EXPECT_EQ(call<entry_of(DUAL_class, "iConfigurarGuilhotina")>(int16_t{1}, int16_t{5}), -65536);
  call<entry_of(DUAL_class, "iAutenticarDocumento")>(texto.bytes(), local.bytes(), timeout.bytes());
  call<entry_of(DUAL_class, "iAcionarGaveta")>();
  EXPECT_EQ(records(), (std::vector<std::string>{
                           "iImprimirTexto_DUAL_ZarpenFramework(\"caf\\xe9\\x00!\", -1) -> 40000",
                           "iConfigurarGuilhotina_DUAL_ZarpenFramework(1, 5) -> -65536",
                           "iAutenticarDocumento_DUAL_ZarpenFramework(\"caf\\xe9\\x00!\", "
                           "\"local\", \"30\") -> 0",
                           "iAcionarGaveta_DUAL_ZarpenFramework() -> 0",
                       }));
}

TEST_F(StandinEntries, ResetForgetsRulesAndRecords) {
  script("iAcionarGaveta_DUAL_ZarpenFramework 5");
  reset();
  // The rule dropped by reset() would have answered 5.
  EXPECT_EQ(call<entry_of(DUAL_class, "iAcionarGaveta")>(), 0);
  EXPECT_EQ(records(), std::vector<std::string>{"iAcionarGaveta_DUAL_ZarpenFramework() -> 0"});
}

}  // namespace
}  // namespace zq::standin
