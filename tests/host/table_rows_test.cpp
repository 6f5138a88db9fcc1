// Each class's method table against a second transcription of its rows
// (tests/expected/<class>.rows), written apart from the table, so that a misread name, kind, size
// or order shows up as a disagreement between the two; and the figures that the class's
// documentation states about it.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DeclaraFramework.h"
#include "ECF.h"
#include "MODEM.h"
#include "UTIL.h"
#include "classes.h"
#include "clsQuintor.h"

namespace zq {
namespace {

// Reads a text description of each class's methods, compares it field by field with the method
// table and checks counts taken from the tables against stated figures. Lines pass through
// read_rows, parse_row and parse_arg into ExpectedRow values; compare_rows then walks table and
// rows in step and collects the differences, so one run reports them together. Native entry names
// are taken from the binding records of binding_for, which needs the table and slot as template
// arguments. The aggregate tests compare the addresses of those records to show that clsQuintor
// shares them with the group classes.
struct ExpectedArg {
  std::string name;
  std::string kind;
  // Stays 0 when the token has no size after a slash, and is compared with the table's value in
  // that case too.
  uint16_t buffer_size = 0;
};

// One line split at white space: slot, method, twin, entry and result, then any number of
// arguments. In "3 m m_X m_Y int16 a:in-text b:out-text/512", the twin is m_X and there are two
// arguments.
struct ExpectedRow {
  // Written out in the file although the order already gives it, so a lost or doubled line is
  // noticed.
  size_t slot = 0;
  std::string method;
  std::string twin;  // empty when the method has no twin
  std::string entry;
  std::string result;
  std::vector<ExpectedArg> args;
};

// Good rows and complaints are kept side by side, so one bad line does not stop the others from
// being compared.
struct RowsFile {
  std::vector<ExpectedRow> rows;
  std::vector<std::string> errors;  // lines that are not rows, by line number
};

// "name:kind" or "name:kind/N".
bool parse_arg(const std::string& token, ExpectedArg& arg) {
  // For "stOut:out-text/512" the colon is at 5, which gives the name "stOut"; in the rest the
  // slash is at 8, which gives the kind "out-text" and the size 512.
  const size_t colon = token.find(':');
  // A colon in first place would mean an empty name, which is rejected like a missing colon.
  if (colon == std::string::npos || colon == 0) return false;
  arg.name = token.substr(0, colon);
  const std::string kind = token.substr(colon + 1);
  const size_t slash = kind.find('/');
  // Without a slash the position is npos, and substr then takes the whole string as the kind.
  arg.kind = kind.substr(0, slash);
  if (slash == std::string::npos) return !arg.kind.empty();
  const std::string size = kind.substr(slash + 1);
  // Checked before the conversion, because stoul throws when it finds no number and silently
  // ignores letters after one.
  if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) return false;
  arg.buffer_size = static_cast<uint16_t>(std::stoul(size));
  return !arg.kind.empty();
}

// Returns false on the first thing that does not fit and may leave row half filled, so a caller
// must use it only on success. It appends to args and therefore expects a fresh row.
bool parse_row(const std::string& line, ExpectedRow& row) {
  std::istringstream fields(line);
  // All five leading fields are required, and a slot that is not a number fails here as well. A
  // method without arguments is complete at this point.
  if (!(fields >> row.slot >> row.method >> row.twin >> row.entry >> row.result)) return false;
  // The dash keeps the column in place for a method without a twin; an empty string is how the
  // table shows the same thing.
  if (row.twin == "-") row.twin.clear();
  for (std::string token; fields >> token;) {
    if (!parse_arg(token, row.args.emplace_back())) return false;
  }
  return true;
}

RowsFile read_rows(const std::string& path) {
  RowsFile file;
  std::ifstream in(path);
  // An unreadable file is recorded as an error, and the loop below then finds no lines. The test
  // thus names the path besides reporting the wrong method count.
  if (!in) file.errors.push_back(path + ": cannot be read");
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before comments and blank lines are skipped, so the reported number is the line's
    // real place in the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    ExpectedRow row;
    if (parse_row(line, row)) {
      file.rows.push_back(std::move(row));
    } else {
      file.errors.push_back(path + ":" + std::to_string(number) + ": not a row: " + line);
    }
  }
  return file;
}

std::string result_name(ResultForm r) {
  return r == ResultForm::variant ? "variant" : "int16";
}

// The native entry names exactly as the records that the slots bind through hold them.
template <const ClassTable& C, size_t... Slot>
std::vector<std::string> entry_names_of(std::index_sequence<Slot...>) {
  // Expands to one record lookup per slot, in slot order, so the element at index i belongs to the
  // method in slot i. compare_rows relies on that.
  return {std::string(binding_for<C, Slot>().entry_name)...};
}
template <const ClassTable& C>
std::vector<std::string> entry_names_of() {
  return entry_names_of<C>(std::make_index_sequence<C.methods.size()>{});
}

// Collects readable differences instead of failing at once, which keeps the comparison free of
// test macros and shows all of a class's differences in one run.
struct Mismatches {
  std::vector<std::string> lines;

  // Both values must have the same type T, with == and <<. That is why callers turn the table's
  // names into std::string before they compare them with the rows.
  template <typename T>
  void compare(const std::string& where, const char* what, const T& table, const T& rows) {
    if (table == rows) return;
    std::ostringstream line;
    line << where << ' ' << what << ": table " << table << ", rows " << rows;
    lines.push_back(line.str());
  }
};

void compare_args(Mismatches& out, const std::string& where, const Method& m,
                  const ExpectedRow& row) {
  // A differing count is reported once, and the loop then covers the arguments that both sides
  // have, so neither list is read past its end.
  out.compare(where, "argument count", m.args.size(), row.args.size());
  for (size_t i = 0; i < m.args.size() && i < row.args.size(); ++i) {
    const Arg& a = m.args[i];
    const ExpectedArg& e = row.args[i];
    const std::string arg = where + " argument " + std::to_string(i) + " (" + e.name + ")";
    out.compare(arg, "name", std::string(a.name), e.name);
    out.compare(arg, "kind", std::string(kind_name(a.kind)), e.kind);
    out.compare(arg, "buffer size", a.buffer_size, e.buffer_size);
  }
}

// Expects entries to hold a name for each method of the table, in slot order. Slots beyond the
// shorter side are not compared; the method count reported first accounts for them.
std::vector<std::string> compare_rows(const ClassTable& c, const std::vector<std::string>& entries,
                                      const std::vector<ExpectedRow>& rows) {
  Mismatches out;
  out.compare(std::string(c.identity.name), "method count", c.methods.size(), rows.size());
  for (size_t slot = 0; slot < c.methods.size() && slot < rows.size(); ++slot) {
    const Method& m = c.methods[slot];
    const ExpectedRow& row = rows[slot];
    const std::string where = "slot " + std::to_string(slot) + " " + row.method;
    out.compare(where, "slot", slot, row.slot);
    // A row missing from one side shifts every later slot: their names alone tell it.
    if (m.name != row.method) {
      out.compare(where, "name", std::string(m.name), row.method);
      // Skips the remaining fields, as comparing two different methods would only add noise about
      // the twin, the entry and the arguments.
      continue;
    }
    out.compare(where, "twin", std::string(m.twin), row.twin);
    out.compare(where, "native entry", entries[slot], row.entry);
    out.compare(where, "result", result_name(m.result), row.result);
    compare_args(out, where, m, row);
  }
  return out.lines;
}

// The parameter of one test instance. The table is pointed to and not owned; it is one of the
// class tables, which outlive the tests.
struct ClassRows {
  const char* name;  // also the rows file's base name
  const ClassTable* table;
  // Worked out where the instance is made, because the names need the table as a template argument
  // and the test body has just a run-time pointer to it.
  std::vector<std::string> entries;
};

// GoogleTest finds this through the type's namespace and prints the class name for the parameter
// instead of its raw bytes.
void PrintTo(const ClassRows& c, std::ostream* os) {
  *os << c.name;
}

class TableRows : public ::testing::TestWithParam<ClassRows> {};

TEST_P(TableRows, AgreeWithTheirSecondTranscription) {
  const ClassRows& c = GetParam();
  const RowsFile file = read_rows(std::string(ZQ_EXPECTED_ROWS_DIR) + "/" + c.name + ".rows");
  // Lines that could not be parsed come first, since they also lower the row count and so explain
  // a mismatch reported after them.
  for (const std::string& error : file.errors) ADD_FAILURE() << error;
  for (const std::string& line : compare_rows(*c.table, c.entries, file.rows)) {
    ADD_FAILURE() << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, TableRows,
    ::testing::Values(ClassRows{"MODEM", &MODEM_class, entry_names_of<MODEM_class>()},
                      ClassRows{"ECF", &ECF_class, entry_names_of<ECF_class>()},
                      ClassRows{"UTIL", &UTIL_class, entry_names_of<UTIL_class>()},
                      ClassRows{"clsQuintor", &clsQuintor_class,
                                entry_names_of<clsQuintor_class>()}),
    [](const auto& info) { return std::string(info.param.name); });

// Slot ranges, both ends included.
using Slots = std::vector<std::pair<size_t, size_t>>;

// A range with equal ends is a single slot: {126, 126} holds slot 126 and no other.
bool among(const Slots& slots, size_t slot) {
  for (const auto& [first, last] : slots) {
    if (slot >= first && slot <= last) return true;
  }
  return false;
}

size_t count_methods(const ClassTable& c, const std::function<bool(size_t, const Method&)>& pred) {
  size_t n = 0;
  // The predicate's bool adds 1 or 0. It gets the slot as well as the method, so a figure can be
  // limited to a range of slots.
  for (size_t slot = 0; slot < c.methods.size(); ++slot) n += pred(slot, c.methods[slot]);
  return n;
}

// Counts arguments and not methods: a method with two matching arguments adds 2.
size_t count_args(const ClassTable& c, const std::function<bool(size_t, const Arg&)>& pred) {
  size_t n = 0;
  for (size_t slot = 0; slot < c.methods.size(); ++slot) {
    for (const Arg& a : c.methods[slot].args) n += pred(slot, a);
  }
  return n;
}

bool named_with(const Method& m, std::string_view prefix) {
  return m.name.starts_with(prefix);
}

// True for a method without arguments, so such methods do not count among those with other than
// in-text arguments.
bool only_in_texts(const Method& m) {
  for (const Arg& a : m.args) {
    if (a.kind != Kind::in_text) return false;
  }
  return true;
}

// A number stated about a class together with the way to count it from the table; what is the text
// shown when the two differ.
struct StatedFigure {
  const char* what;
  size_t figure;
  std::function<size_t(const ClassTable&)> count;
};

// Wraps a predicate on the method alone, for figures that do not depend on the slot. The predicate
// is moved into the stored function, so it stays valid after this call returns.
StatedFigure methods_where(const char* what, size_t figure,
                           std::function<bool(const Method&)> pred) {
  return {what, figure, [pred = std::move(pred)](const ClassTable& c) {
            return count_methods(c, [&](size_t, const Method& m) { return pred(m); });
          }};
}

StatedFigure args_where(const char* what, size_t figure, std::function<bool(const Arg&)> pred) {
  return {what, figure, [pred = std::move(pred)](const ClassTable& c) {
            return count_args(c, [&](size_t, const Arg& a) { return pred(a); });
          }};
}

void expect_figures(const ClassTable& c, std::span<const StatedFigure> figures) {
  // Goes on after a difference, so one run lists all the figures that no longer hold.
  for (const StatedFigure& f : figures)
    EXPECT_EQ(f.count(c), f.figure) << c.identity.name << ": " << f.what;
}

TEST(EcfTable, HasTheFiguresItsDocumentationStates) {
  // Both ends count: the receipt range covers 41 slots, the four document ranges 5 + 30 + 5 + 1 =
  // 41, and the two settings ranges 9 + 40 = 49. Inserting a method into the table shifts the
  // later slots, and these ranges must then move with them.
  const Slots receipt{{5, 45}};
  const Slots documents{{46, 50}, {54, 83}, {86, 90}, {126, 126}};
  const Slots settings{{91, 99}, {127, 166}};
  const StatedFigure figures[] = {
      {"methods", 189, [](const ClassTable& c) { return c.methods.size(); }},
      {"methods named reg...", 40,
       [](const ClassTable& c) {
         return count_methods(c, [](size_t, const Method& m) { return named_with(m, "reg"); });
       }},
      {"methods named conf...", 10,
       [](const ClassTable& c) {
         return count_methods(c, [](size_t, const Method& m) { return named_with(m, "conf"); });
       }},
      {"receipt methods with other than in-text arguments", 7,
       [&](const ClassTable& c) {
         // The range test comes first and the argument test is negated, so the figure counts the
         // exceptions: seven among the receipt methods, none in the other two groups.
         return count_methods(
             c, [&](size_t s, const Method& m) { return among(receipt, s) && !only_in_texts(m); });
       }},
      {"document and till methods with other than in-text arguments", 0,
       [&](const ClassTable& c) {
         return count_methods(c, [&](size_t s, const Method& m) {
           return among(documents, s) && !only_in_texts(m);
         });
       }},
      {"setting and programming methods with other than in-text arguments", 0,
       [&](const ClassTable& c) {
         return count_methods(
             c, [&](size_t s, const Method& m) { return among(settings, s) && !only_in_texts(m); });
       }},
      {"output buffers of 1546 bytes", 2,
       [](const ClassTable& c) {
         return count_args(c, [](size_t, const Arg& a) { return a.buffer_size == 1546; });
       }},
      {"ref-text-address arguments", 1,
       [](const ClassTable& c) {
         return count_args(c,
                           [](size_t, const Arg& a) { return a.kind == Kind::ref_text_address; });
       }},
      {"VARIANT results", 1,
       [](const ClassTable& c) {
         return count_methods(
             c, [](size_t, const Method& m) { return m.result == ResultForm::variant; });
       }},
      {"methods without a twin", 0,
       [](const ClassTable& c) {
         return count_methods(c, [](size_t, const Method& m) { return m.twin.empty(); });
       }},
  };
  expect_figures(ECF_class, figures);
}

// A default method passes nothing; these two are the class's exceptions.
TEST(EcfTable, TakesArgumentsInDefaultMethodsOnlyWhereDocumented) {
  std::vector<std::string_view> with_args;
  for (const Method& m : ECF_class.methods) {
    // Matches the word anywhere in the name and with this exact case; names are gathered in slot
    // order, which the comparison below fixes too.
    if (m.name.find("Padrao") != std::string_view::npos && m.args.size() > 0) {
      with_args.push_back(m.name);
    }
  }
  EXPECT_EQ(with_args, (std::vector<std::string_view>{"iCNFAbrirPadrao", "confCadastrarPadrao"}));
}

bool has_kind(const Method& m, Kind k) {
  for (const Arg& a : m.args) {
    if (a.kind == k) return true;
  }
  return false;
}

// Covers the two kinds that hand the native a buffer to fill. The ref kinds also carry answers
// back but are not outputs in this sense, so the figures count them apart.
bool is_output(Kind k) {
  return k == Kind::out_text || k == Kind::out_text_raw;
}

TEST(ModemTable, HasTheFiguresItsDocumentationStates) {
  // The figures support one another: 1 method without a twin and 30 with the _MODEM name make the
  // 31, and since 7 methods are named reg and 7 take the single stParametro, each reg method does.
  // An empty entry_suffix on a method means that the class's suffix applies.
  const StatedFigure figures[] = {
      {"methods", 31, [](const ClassTable& c) { return c.methods.size(); }},
      methods_where("methods without a twin", 1, [](const Method& m) { return m.twin.empty(); }),
      methods_where("twins named as the method with _MODEM", 30,
                    [](const Method& m) { return m.twin == std::string(m.name) + "_MODEM"; }),
      methods_where("settings taking the one in-text stParametro", 7,
                    [](const Method& m) {
                      // The argument count is tested before args[0] is read, so a method without
                      // arguments is never indexed.
                      return named_with(m, "reg") && m.args.size() == 1 &&
                             m.args[0].kind == Kind::in_text && m.args[0].name == "stParametro";
                    }),
      methods_where("methods named reg...", 7,
                    [](const Method& m) { return named_with(m, "reg"); }),
      methods_where("readers with text outputs", 4,
                    [](const Method& m) { return has_kind(m, Kind::out_text); }),
      args_where("out-text 512 arguments", 8,
                 [](const Arg& a) { return a.kind == Kind::out_text && a.buffer_size == 512; }),
      args_where("arguments other than in-text and out-text", 0,
                 [](const Arg& a) { return a.kind != Kind::in_text && a.kind != Kind::out_text; }),
      methods_where("entries with another suffix than the class's", 0,
                    [](const Method& m) { return !m.entry_suffix.empty(); }),
  };
  expect_figures(MODEM_class, figures);
}

TEST(UtilTable, HasTheFiguresItsDocumentationStates) {
  // Makes a predicate for one suffix. It asks entry_suffix_of, which takes the class as well as
  // the method, so the count covers methods that state no suffix of their own. The predicate keeps
  // a view, so the text passed in must outlive it; the literals below do.
  const auto suffix_is = [](std::string_view suffix) {
    return [suffix](const Method& m) { return entry_suffix_of(UTIL_class, m) == suffix; };
  };
  // Two sets of figures each split the 25 methods completely: 7 without a twin, 16 with the same
  // name and 2 with _OCX, then 3 and 22 by entry suffix. A new method has to change one number in
  // either set.
  const StatedFigure figures[] = {
      {"methods", 25, [](const ClassTable& c) { return c.methods.size(); }},
      methods_where("methods without a twin", 7, [](const Method& m) { return m.twin.empty(); }),
      methods_where("twins under the method's own name", 16,
                    [](const Method& m) { return m.twin == m.name; }),
      methods_where("twins named as the method with _OCX", 2,
                    [](const Method& m) { return m.twin == std::string(m.name) + "_OCX"; }),
      methods_where("entries with _ZarpenFramework", 3, suffix_is("_ZarpenFramework")),
      methods_where("entries with _Zarpen", 22, suffix_is("_Zarpen")),
      methods_where("methods mixing inputs and an output", 1,
                    [](const Method& m) {
                      bool in = false, out = false;
                      // The conditional picks which of the two flags to set, so after the loop
                      // both are true only for a method that has an input and an output.
                      for (const Arg& a : m.args) (is_output(a.kind) ? out : in) = true;
                      return in && out;
                    }),
      args_where("out-text 512 arguments", 2,
                 [](const Arg& a) { return a.kind == Kind::out_text && a.buffer_size == 512; }),
      args_where("out-text-raw 512 arguments", 1,
                 [](const Arg& a) { return a.kind == Kind::out_text_raw && a.buffer_size == 512; }),
      args_where(
          "arguments by reference", 0,
          [](const Arg& a) { return param_type(a.kind).by_reference && !is_output(a.kind); }),
  };
  expect_figures(UTIL_class, figures);
}

// The frame's documentation counts each argument kind over all 528 methods of the five classes,
// the four modem readers of the aggregate class taking their outputs as ref-text.
TEST(ComponentTables, GiveTheArgumentKindsOfAllMethodsTheFrameDocuments) {
  // Keys appear when first counted, so a kind that no method uses is absent and not zero.
  // Comparing whole maps therefore also fails on a kind that the list below does not mention.
  std::map<std::string, size_t> counted;
  size_t methods = 0;
  for (const ClassTable* c : component_classes) {
    for (const Method& m : c->methods) {
      ++methods;
      if (m.result == ResultForm::variant) ++counted["VARIANT results"];
      for (const Arg& a : m.args) {
        ++counted[std::string(kind_name(a.kind))];
        // Sizes are counted for output kinds only, which gives a cross-check: 84 buffers of 512
        // and 4 of 1546 make 88, the same as 70 out-text and 18 out-text-raw arguments.
        if (is_output(a.kind)) ++counted["buffers of " + std::to_string(a.buffer_size)];
      }
    }
  }
  EXPECT_EQ(methods, 528u);
  const std::map<std::string, size_t> documented{
      {"in-text", 574},        {"in-int16", 26},         {"in-flag", 8},
      {"ref-int16-value", 20}, {"ref-int16-address", 2}, {"out-text", 70},
      {"out-text-raw", 18},    {"ref-text", 10},         {"ref-text-address", 2},
      {"buffers of 512", 84},  {"buffers of 1546", 4},   {"VARIANT results", 2},
  };
  EXPECT_EQ(counted, documented);
}

template <const ClassTable& C, size_t... Slot>
std::vector<const NativeBinding*> records_of(std::index_sequence<Slot...>) {
  // Takes addresses, as the aggregate test asks whether two classes use the same record and not
  // whether two records look alike.
  return {&binding_for<C, Slot>()...};
}
template <const ClassTable& C>
std::vector<const NativeBinding*> records_of() {
  return records_of<C>(std::make_index_sequence<C.methods.size()>{});
}

// Each aggregate method calls through the very record of the group row whose entry its
// transcribed row names, so that one binding serves both forms: 268 records for 528 methods.
TEST(AggregateTable, BindsEveryMethodThroughItsTwinsRecord) {
  std::map<std::string, const NativeBinding*> group_record;
  for (const std::vector<const NativeBinding*>& records :
       {records_of<MODEM_class>(), records_of<ECF_class>(), records_of<DUAL_class>(),
        records_of<UTIL_class>()})
    for (const NativeBinding* r : records) group_record.emplace(r->entry_name, r);
  EXPECT_EQ(group_record.size(), 268u);

  const RowsFile file = read_rows(std::string(ZQ_EXPECTED_ROWS_DIR) + "/" + "clsQuintor.rows");
  const std::vector<const NativeBinding*> aggregate = records_of<clsQuintor_class>();
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(aggregate.size(), file.rows.size());
  std::set<const NativeBinding*> all(aggregate.begin(), aggregate.end());
  for (size_t slot = 0; slot < aggregate.size(); ++slot) {
    // Looks up the entry by the transcribed row and not by the aggregate's own record, so a method
    // bound to the wrong twin is caught instead of confirming itself.
    const auto twin = group_record.find(file.rows[slot].entry);
    ASSERT_NE(twin, group_record.end()) << file.rows[slot].entry;
    EXPECT_EQ(aggregate[slot], twin->second) << "slot " << slot << " " << file.rows[slot].method;
    all.insert(twin->second);
  }
  // After this the set holds the group records together with those of the aggregate. It stays at
  // 268 only if the aggregate brings no record of its own.
  for (const auto& [entry, record] : group_record) all.insert(record);
  EXPECT_EQ(all.size(), 268u);
}

// Returns a pointer into the table itself, or null when the name is absent. The test below works
// out a slot from that address, so a copy of the method would not do.
const Method* named(const ClassTable& c, std::string_view name) {
  for (const Method& m : c.methods)
    if (m.name == name) return &m;
  return nullptr;
}

// A name that two groups share stands here for the non-fiscal printer's method; the others carry
// their group's mark. The dispatch identifiers are the aggregate's own.
TEST(AggregateTable, ResolvesSharedNamesAndItsOwnIdentifiersAsDocumented) {
  struct Case {
    std::string_view name;
    uint32_t dispid;
    std::string_view entry;
  };
  const Case cases[] = {
      {"iEnviarBMP", 0x600302CB, "iEnviarBMP_DUAL_ZarpenFramework"},
      {"rStatusGaveta", 0x600302CE, "rStatusGaveta_DUAL_ZarpenFramework"},
      {"rStatusImpressora", 0x600302D0, "rStatusImpressora_DUAL_ZarpenFramework"},
      {"eDefinirProduto", 0x600302D7, "eDefinirProduto_Zarpen"},
      {"regVelocidade", 0x600302D8, "regVelocidade_DUAL_ZarpenFramework"},
      {"regVelocidade_MODEM", 0x600302F3, "regVelocidade_MODEM_ZarpenFramework"},
      {"eAguardarRecepcao", 0x600302F7, "eAguardarRecepcao_Zarpen"},
      {"comEnviarDados_OCX", 0x60030300, "comEnviarDados_Zarpen"},
      {"regRetornaValorChave", 0x600302FD, "regRetornaValorChave_ZarpenFramework"},
      {"rStatusImpressora_ECF", 0x6003036E, "rStatusImpressora_ECF_Zarpen"},
      {"regGeral_ECF", 0x600303A7, "regGeral_ECF_Zarpen"},
      {"eConfigurarServidorGprs_MODEM", 0x600303B9,
       "eConfigurarServidorGprs_MODEM_ZarpenFramework"},
      {"rStatusGaveta_ECF", 0x600303CE, "rStatusGaveta_ECF_Zarpen"},
  };
  const std::vector<std::string> entries = entry_names_of<clsQuintor_class>();
  for (const Case& c : cases) {
    const Method* m = named(clsQuintor_class, c.name);
    // Stops here when the name is missing, since the subtraction below needs a pointer into this
    // table.
    ASSERT_NE(m, nullptr) << c.name;
    // The methods lie next to each other, so the distance from the first one is the slot, which
    // serves both the dispatch identifier and the entry name.
    const size_t slot = static_cast<size_t>(m - clsQuintor_class.methods.data());
    EXPECT_EQ(dispid_of(clsQuintor_class, slot), c.dispid) << c.name;
    EXPECT_EQ(entries[slot], c.entry) << c.name;
  }
}

// The group methods without a twin, and group names without their mark, are no methods here.
TEST(AggregateTable, LacksTheMethodsWithoutATwinAndTheUnmarkedGroupNames) {
  // The lookup compares whole names: regGeral_ECF is found by the test above, while regGeral alone
  // or with another mark must give null.
  for (std::string_view name :
       {"eTrocarBandeja", "regGeral_DUAL", "regGeral_MODEM", "regGeral_GERAL", "regGeral_START",
        "iSelecionarImpressao_QL7700", "tCarregarChaveRSA", "tCarregarChaveRSA_Arquivo",
        "comEnviarDados", "comReceberDados", "iCFVender", "rReceberSms", "regGeral"})
    EXPECT_EQ(named(clsQuintor_class, name), nullptr) << name;
}

// The component publishes the four group classes, in the order in which its type library
// describes the classes; the aggregate is the one identity that is not a group of its own.
TEST(ClassLists, HoldEveryGroupClassInTheTypeLibrarysOrder) {
  std::vector<std::string_view> groups, published, identities;
  for (const ClassTable* c : group_classes) groups.push_back(c->identity.name);
  for (const ClassTable* c : component_classes) {
    // The aggregate is recognised by the address of its identity, not by its name, so the table
    // has to refer to that very object.
    if (&c->identity != &clsQuintor_identity) published.push_back(c->identity.name);
  }
  for (const ClassIdentity* id : all_class_identities) {
    if (id != &clsQuintor_identity) identities.push_back(id->name);
  }
  // Compared before anything is sorted, because this check is about order. The sorts that follow
  // destroy it in identities.
  EXPECT_EQ(published, identities);
  // The order of group_classes is left open: both lists are sorted, so only their content has to
  // agree.
  std::ranges::sort(groups);
  std::ranges::sort(identities);
  EXPECT_EQ(groups, identities);
}

}  // namespace
}  // namespace zq
