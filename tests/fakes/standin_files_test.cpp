// Which script and log the stand-in takes: the environment's, else the files beside the library,
// and paths of any length in a form that opens.

#include "standin_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zq::standin {
namespace {

// The accented letters are written as escapes, so the path does not depend on how the source file
// is encoded.
const std::wstring folder = L"C:\\Loja\\Automa\u00e7\u00e3o Comercial\\";
const std::wstring library = folder + L"Zarpenframework.dll";
const std::wstring script_beside = folder + L"Zarpenframework.script";
const std::wstring log_beside = folder + L"Zarpenframework.log";

TEST(StandinFiles, TheEnvironmentWinsEachFileElseTheOneBesideIsTakenWhenItExists) {
  struct Case {
    const char* label;
    std::wstring script_variable;
    std::wstring log_variable;
    // Plays the disk: a path exists when it is in this set, so no real file is needed.
    std::set<std::wstring> existing;
    Files expected;
  };
  const std::wstring named_script = L"Z:\\t\\answers.txt";
  // A bare name, to show that a named path is taken as it is and not placed in the library's
  // folder.
  const std::wstring named_log = L"records.log";
  const std::set<std::wstring> both = {script_beside, log_beside};
  const Case cases[] = {
      {"nothing anywhere", L"", L"", {}, {L"", L"", false}},
      {"both beside", L"", L"", both, {script_beside, log_beside, false}},
      {"script beside, no log", L"", L"", {script_beside}, {script_beside, L"", false}},
      {"log beside, no script", L"", L"", {log_beside}, {L"", log_beside, false}},
      {"both named", named_script, named_log, both, {named_script, named_log, true}},
      {"script named, log beside", named_script, L"", both, {named_script, log_beside, false}},
      {"log named, script beside", L"", named_log, both, {script_beside, named_log, true}},
      // A named file is the test's: it is taken even when missing, and the fault then reported.
      {"named but missing", named_script, named_log, {}, {named_script, named_log, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Files found = find_files(c.script_variable, c.log_variable, library,
                                   [&](const std::wstring& p) { return c.existing.contains(p); });
    EXPECT_EQ(found.script, c.expected.script);
    EXPECT_EQ(found.log, c.expected.log);
    // True just where the log is named, even if one also lies beside the library.
    EXPECT_EQ(found.create_log, c.expected.create_log);
  }
}

TEST(StandinFiles, PathsPastTheClassicLimitArePrefixedAndOthersLeftAlone) {
  const std::wstring deep(300, L'd');
  struct Case {
    std::wstring path;
    std::wstring expected;
  };
  // "C:\" has 3 characters, so 256 more make 259, which stays, and 257 make 260, which is
  // prefixed. A share trades its two leading backslashes for the UNC prefix, and a path already
  // prefixed must not get a second one.
  const Case cases[] = {
      {L"C:\\Loja\\Zarpenframework.log", L"C:\\Loja\\Zarpenframework.log"},
      {L"C:\\" + std::wstring(256, L'x'), L"C:\\" + std::wstring(256, L'x')},
      {L"C:\\" + std::wstring(257, L'x'), L"\\\\?\\C:\\" + std::wstring(257, L'x')},
      {L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {L"\\\\caixa\\loja\\" + deep, L"\\\\?\\UNC\\caixa\\loja\\" + deep},
      {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {L"\\\\?\\UNC\\caixa\\" + deep, L"\\\\?\\UNC\\caixa\\" + deep},
  };
  for (const Case& c : cases) {
    // The length tells the cases apart better than paths of hundreds of equal letters.
    SCOPED_TRACE(testing::Message() << "length " << c.path.size());
    EXPECT_EQ(without_length_limit(c.path), c.expected);
  }
}

TEST(StandinFiles, TheFilesBesideADeepLibraryKeepTheirWholeFolder) {
  // The folder alone has 304 characters, so both files lie past the limit.
  const std::wstring deep_folder = L"C:\\" + std::wstring(300, L'd') + L"\\";
  const Files found = find_files(L"", L"", deep_folder + L"Zarpenframework.dll",
                                 [](const std::wstring&) { return true; });
  // The prefix comes in front and the folder follows uncut; a path shortened to the limit would
  // name another file.
  EXPECT_EQ(found.script, L"\\\\?\\" + deep_folder + L"Zarpenframework.script");
  EXPECT_EQ(found.log, L"\\\\?\\" + deep_folder + L"Zarpenframework.log");
}

}  // namespace
}  // namespace zq::standin
