// The stand-in core over a fixture with every argument kind: what it records, what a script makes
// it write and return, and which scripts it refuses.

#include "standin_core.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/platform/pal_testing.h"
#include "core/texts.h"

namespace zq::standin {
namespace {

// The bound the table gives both out buffers; a text of ten bytes written to either must stop
// after eight.
constexpr uint16_t out_size = 8;

constexpr Method fixture_methods[] = {
    {"eAllKinds",
     "",
     {in_text("a"), in_int16("b"), in_flag("c"), ref_int16_value("d"), ref_int16_address("e"),
      out_text("f", out_size), out_text_raw("g", out_size), ref_text("h"), ref_text_address("i")}},
    {"eNoArgs", "", {}},
    {"eText", "", {in_text("a")}},
    {"eAnswered", "", {in_text_answered("a"), ref_text("b"), ref_text_address("c")}},
};
const Entry fixture[] = {
    {"eAllKinds_X", &fixture_methods[0]},
    {"eNoArgs_X", &fixture_methods[1]},
    {"eText_X", &fixture_methods[2]},
    {"eAnswered_X", &fixture_methods[3]},
};
// Positions in the fixture, which answer() takes in place of a name. A row moved in the fixture
// must move here too, or a call would be read with another entry's argument kinds.
enum : size_t { all_kinds, no_args, one_text, answered };

// The size goes along with the data, so a text with a NUL inside, such as the four bytes of
// "a\0b\0", is copied whole.
UniqueText bytes(const std::string& s) {
  return UniqueText(pal::alloc_bytes(s.data(), static_cast<uint32_t>(s.size())));
}

// All bytes of a byte string by its length, and the NUL after them.
std::string contents(const char* text) {
  // Reading by the length instead of up to the first NUL shows what lies behind a short write:
  // "ab" written over "hello" reads back as ab, NUL, lo, NUL.
  return std::string(text,
                     pal::byte_length(reinterpret_cast<pal::Bstr>(const_cast<char*>(text))) + 1);
}

// A ref-text-address cell; frees whatever string it designates in the end.
struct Cell {
  // Owned by the cell. A scripted call may put another string or null here through the address it
  // is given, so the destructor works on the value found last.
  char* text;
  ~Cell() { pal::free_text(reinterpret_cast<pal::Bstr>(text)); }
};

// The arguments of eAllKinds_X, each in the form its entry receives it. The out buffers are longer
// than the table's 8 bytes so that a write past the bound would show.
struct AllKinds {
  // Two bytes long, which is the limit for a text written back into it: "xyz" leaves "xy".
  UniqueText a = bytes("in");
  int16_t b = -7;
  int16_t c = -1;
  int16_t d = 32767;
  int16_t e = 5;
  UniqueText f = bytes(std::string(out_size + 3, ' '));
  UniqueText g = bytes(std::string(out_size + 3, ' '));
  UniqueText h = bytes("hello");
  // release() hands the string over to the cell; otherwise the temporary and the cell would both
  // free it.
  Cell i{reinterpret_cast<char*>(bytes("cell").release())};
};

class StandinCore : public ::testing::Test {
 protected:
  // The C++ type of each element picks the NativeArg member, so d goes as a value and e as an
  // address although both are by-reference kinds. Script positions count from 1 in this order: 5
  // is e, 6 is f, 9 is the cell.
  int32_t call(AllKinds& k) {
    const NativeArg args[] = {k.a.bytes(), k.b,         k.c,         k.d,      &k.e,
                              k.f.bytes(), k.g.bytes(), k.h.bytes(), &k.i.text};
    return standin.answer(all_kinds, args);
  }
  int32_t call_text(char* text) {
    const NativeArg args[] = {text};
    return standin.answer(one_text, args);
  }

  std::vector<std::string> lines;
  Standin standin{fixture, [this](std::string_view line) { lines.emplace_back(line); }};
};

TEST_F(StandinCore, RecordsEachKindAsReceived) {
  AllKinds k;
  EXPECT_EQ(call(k), 0);
  ASSERT_EQ(lines.size(), 1u);
  // The out buffers are recorded with all eleven blanks, by their own length and not by the
  // table's bound of 8. An ampersand marks what was reached through an address.
  EXPECT_EQ(lines[0],
            "eAllKinds_X(\"in\", -7, -1, 32767, &5, \"           \", \"           \", \"hello\", "
            "&\"cell\") -> 0");
}

TEST_F(StandinCore, RecordsNullPointersAndAnEmptyCell) {
  char* no_text = nullptr;
  Cell empty{nullptr};
  // Two different nulls: a cell that designates no string is recorded as &null, a missing cell as
  // null. The cast gives both list elements one type.
  for (char** cell : {&empty.text, static_cast<char**>(nullptr)}) {
    // The zeros and the null need their types spelled out, since a bare 0 or nullptr would fit
    // several NativeArg constructors equally well.
    const NativeArg args[] = {
        no_text, int16_t{0}, int16_t{0}, int16_t{0}, static_cast<int16_t*>(nullptr),
        no_text, no_text,    no_text,    cell};
    standin.answer(all_kinds, args);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "eAllKinds_X(null, 0, 0, 0, null, null, null, null, &null) -> 0");
  EXPECT_EQ(lines[1], "eAllKinds_X(null, 0, 0, 0, null, null, null, null, null) -> 0");
}

// A recorded text is also a script text for the same bytes, so a record can be answered back.
TEST_F(StandinCore, RecordsAllBytesOfATextByItsLength) {
  // The cases sit on both edges of the bytes that stand for themselves: blank and ~ are kept, 0x1F
  // and 0x7F become \x and two lower-case digits. Quote and backslash get a backslash. The text
  // with NULs is built with a count, as its constructor would otherwise stop at the first one.
  struct Case {
    std::string bytes;
    std::string recorded;
  } cases[] = {
      {"Abc 1~", "\"Abc 1~\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"caf\xE9\x80\xFF", "\"caf\\xe9\\x80\\xff\""},
      {std::string("a\0b\0", 4), "\"a\\x00b\\x00\""},
      {"\t\n\x1F\x7F", "\"\\x09\\x0a\\x1f\\x7f\""},
  };
  for (const Case& c : cases) {
    UniqueText text = bytes(c.bytes);
    call_text(text.bytes());
    // The last line is the one to check, because the lines pile up over the loop, two calls for
    // each case.
    EXPECT_EQ(lines.back(), "eText_X(" + c.recorded + ") -> 0");

    // The way back: the recorded form becomes the rule for argument 1, and a buffer of the same
    // length must then hold the same bytes. The dots would show any byte left unwritten.
    standin.set_script("eText_X 0 1=" + c.recorded);
    UniqueText buffer = bytes(std::string(c.bytes.size(), '.'));
    call_text(buffer.bytes());
    EXPECT_EQ(contents(buffer.bytes()), c.bytes + '\0') << c.recorded;
  }
}

TEST_F(StandinCore, ScriptedTextsAreWrittenWithinEachBuffer) {
  // The limit depends on the kind: the out buffers take 8 bytes although they hold 11, the other
  // texts take their own length. A NUL follows the written text and the rest stays, so
  // "0123456789" leaves 01234567, a NUL, two blanks and the buffer's own NUL, twelve bytes in all.
  struct Case {
    const char* rule;
    // A pointer to member, so that one table can name any of the four text buffers.
    UniqueText AllKinds::*buffer;
    std::string expected;  // the whole buffer afterwards, with the NUL after its length
  } cases[] = {
      {"eAllKinds_X 0 6=\"abc\"", &AllKinds::f, std::string("abc\0       \0", 12)},
      {"eAllKinds_X 0 7=\"abc\"", &AllKinds::g, std::string("abc\0       \0", 12)},
      {"eAllKinds_X 0 6=\"0123456789\"", &AllKinds::f, std::string("01234567\0  \0", 12)},
      {"eAllKinds_X 0 6=\"\\x00\\xE9\"", &AllKinds::f, std::string("\0\xE9\0        \0", 12)},
      {"eAllKinds_X 0 8=\"ab\"", &AllKinds::h, std::string("ab\0lo\0", 6)},
      {"eAllKinds_X 0 8=\"abcdefgh\"", &AllKinds::h, std::string("abcde\0", 6)},
      {"eAllKinds_X 0 1=\"Q\"", &AllKinds::a, std::string("Q\0\0", 3)},
      {"eAllKinds_X 0 1=\"xyz\"", &AllKinds::a, std::string("xy\0", 3)},
  };
  for (const Case& c : cases) {
    standin.set_script(c.rule);
    // Made anew for each case, as the expected bytes include the untouched rest of the buffer.
    AllKinds k;
    call(k);
    EXPECT_EQ(contents((k.*c.buffer).bytes()), c.expected) << c.rule;
  }
}

TEST_F(StandinCore, AnEmptyRefTextTakesNothing) {
  standin.set_script("eAllKinds_X 0 8=\"xyz\"");
  AllKinds k;
  // With a length of 0 the limit is 0 as well: "xyz" is cut to nothing and only the NUL remains.
  k.h = bytes("");
  call(k);
  EXPECT_EQ(contents(k.h.bytes()), std::string(1, '\0'));
}

// A native that trusts its answer buffers to hold answer_room bytes writes a whole answer into a
// short copy; the stand-in does so where the frame's copy owns that room, and never further.
TEST_F(StandinCore, AnOverrunFillsTheRoomOfTheCopyWhateverItsLength) {
  // Longer than the room by 88 bytes, so that the text must be cut at answer_room and not merely
  // end there.
  const std::string answer(answer_room + 88, 'A');
  for (const std::string caller : {"", "x"}) {
    for (size_t position = 1; position <= 3; ++position) {
      const std::string rule =
          "eAnswered_X 0 " + std::to_string(position) + "=overrun \"" + answer + "\"";
      standin.set_script(rule);
      UniqueText copies[3];
      // Each copy has the caller's length, 0 or 1, but owns answer_room bytes. An overrun needs
      // that room; a copy without it would be written past its end.
      for (UniqueText& copy : copies)
        copy.reset(
            pal::alloc_bytes(caller.data(), static_cast<uint32_t>(caller.size()), answer_room));
      // The third copy moves into the cell, which frees it from here on; copies[2] is empty
      // afterwards, so position 3 has to be read through the cell.
      Cell cell{reinterpret_cast<char*>(copies[2].release())};
      const NativeArg args[] = {copies[0].bytes(), copies[1].bytes(), &cell.text};
      standin.answer(answered, args);

      const char* written = position == 3 ? cell.text : copies[position - 1].bytes();
      // Reads the room and one byte more by a fixed count, since the length still says 0 or 1. The
      // extra byte must be the NUL right after answer_room bytes of text.
      EXPECT_EQ(std::string(written, answer_room + 1), answer.substr(0, answer_room) + '\0')
          << "argument " << position << " of a copy of " << caller.size() << " bytes";
      EXPECT_EQ(contents(written).size(), caller.size() + 1) << "its length is the caller's";
    }
  }
}

TEST_F(StandinCore, RecordsBeforeWriting) {
  // Positions 5, 8 and 9 all get new values, yet the record must show 5, "hello" and "cell" next
  // to the scripted return 3: the rule is chosen first, then the line is recorded, then the writes
  // are made.
  standin.set_script("eAllKinds_X 3 5=-300 8=\"HE\" 9=\"new\"");
  AllKinds k;
  EXPECT_EQ(call(k), 3);
  EXPECT_EQ(k.e, -300);
  EXPECT_EQ(lines[0],
            "eAllKinds_X(\"in\", -7, -1, 32767, &5, \"           \", \"           \", \"hello\", "
            "&\"cell\") -> 3");
}

TEST_F(StandinCore, ACellGetsANewStringOrNullAndLosesItsOldOne) {
  // A cell gets a string of the text's own length, not cut to the four bytes of "cell": "new\0!"
  // arrives with all five bytes and a NUL.
  struct Case {
    const char* rule;
    bool designates;
    std::string expected;
  } cases[] = {
      {"eAllKinds_X 0 9=\"new\\x00!\"", true, std::string("new\0!\0", 6)},
      {"eAllKinds_X 0 9=\"\"", true, std::string(1, '\0')},
      {"eAllKinds_X 0 9=null", false, ""},
  };
  for (const Case& c : cases) {
    standin.set_script(c.rule);
    AllKinds k;
    // Counted after the arguments are made, so that the difference is the call's alone: 0 when a
    // new string takes the place of the freed one, -1 when null does. A leak of the old string
    // would show as 1 or 0.
    const int64_t live = pal::testing::live_strings();
    call(k);
    EXPECT_EQ(pal::testing::live_strings() - live, c.designates ? 0 : -1) << c.rule;
    // Stops the test before contents() would read through a null pointer.
    ASSERT_EQ(k.i.text != nullptr, c.designates) << c.rule;
    if (c.designates) {
      EXPECT_EQ(contents(k.i.text), c.expected) << c.rule;
    }
  }
}

TEST_F(StandinCore, RulesOfAnEntryQueueUpAndTheLastRepeats) {
  // The two entries' rules are interleaved to show that each entry has its own queue. Return
  // values go up to 4294967295, which is taken as its 32-bit pattern and comes back as -1.
  standin.set_script(
      "eNoArgs_X 65537\n"
      "eText_X 1 1=\"A\"\n"
      "eNoArgs_X -65536\n"
      "eText_X 2 1=\"B\"\n"
      "eNoArgs_X 40000\n"
      "eNoArgs_X 4294967295\n");
  std::vector<int32_t> returns;
  // Five calls for four rules: the fifth gets the last rule again.
  for (int i = 0; i < 5; ++i) returns.push_back(standin.answer(no_args, {}));
  EXPECT_EQ(returns, (std::vector<int32_t>{65537, -65536, 40000, -1, -1}));
  EXPECT_EQ(lines[0], "eNoArgs_X() -> 65537");
  EXPECT_EQ(lines[4], "eNoArgs_X() -> -1");

  std::string written;
  for (int i = 0; i < 3; ++i) {
    // A fresh buffer for each call, so the letter read from it was written by that call. The third
    // call repeats return 2 and "B".
    UniqueText text = bytes("..");
    written += std::to_string(call_text(text.bytes()));
    written += text.bytes()[0];
  }
  EXPECT_EQ(written, "1A2B2B");
}

TEST_F(StandinCore, AnEntryWithoutRulesAnswersZeroAndWritesNothing) {
  // A rule for another entry must not touch this one: all buffers, the integer and the cell keep
  // their values.
  standin.set_script("eNoArgs_X 9");
  AllKinds k;
  EXPECT_EQ(call(k), 0);
  EXPECT_EQ(contents(k.f.bytes()), std::string(out_size + 3, ' ') + '\0');
  EXPECT_EQ(contents(k.h.bytes()), std::string("hello\0", 6));
  EXPECT_EQ(k.e, 5);
  EXPECT_EQ(contents(k.i.text), std::string("cell\0", 5));
}

TEST_F(StandinCore, ANewScriptReplacesTheRulesAndRestartsTheQueues) {
  standin.set_script("eNoArgs_X 1\neNoArgs_X 2");
  EXPECT_EQ(standin.answer(no_args, {}), 1);
  // The same script again, after its first rule was taken: the answer is 1, where a queue that
  // kept its place would give 2.
  standin.set_script("eNoArgs_X 1\neNoArgs_X 2");
  EXPECT_EQ(standin.answer(no_args, {}), 1);
  // The first line is valid, but the second lacks its return value, so nothing is taken over. The
  // old rules stay and so does the place in the queue: the next answer is 2, not 7 or 1.
  EXPECT_THROW(standin.set_script("eNoArgs_X 7\neNoArgs_X"), ScriptError);
  EXPECT_EQ(standin.answer(no_args, {}), 2);
  standin.set_script("");
  EXPECT_EQ(standin.answer(no_args, {}), 0);
}

TEST_F(StandinCore, CommentsBlankLinesAndLineEndsAreSkipped) {
  // Blanks and a tab separate the parts, and a # starts a comment only outside quotes: the quoted
  // one is the text that argument 1 receives.
  standin.set_script(
      "# the drawer\r\n"
      "\n"
      "  eText_X\t7 1=\"#\"   # not the text\r\n");
  UniqueText text = bytes("ab");
  EXPECT_EQ(call_text(text.bytes()), 7);
  EXPECT_EQ(contents(text.bytes()), std::string("#\0\0", 3));
}

TEST_F(StandinCore, RefusesAFaultyScriptNamingTheLine) {
  // The message is only a part of what is expected, so most cases leave out the line number. The
  // return values 4294967296 and -2147483649 lie one past each end of the accepted range.
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"eNoArgs_X 1\neMissing_X 0", "line 2: no entry named 'eMissing_X'"},
      {"eNoArgs_X", "line 1: expected the return value as an integer"},
      {"eNoArgs_X 4294967296", "line 1: the return value 4294967296 is out of range"},
      {"eNoArgs_X -2147483649", "out of range"},
      {"eNoArgs_X 0 1=\"a\"", "eNoArgs_X takes 0 arguments, not 1"},
      {"eAllKinds_X 0 0=\"a\"", "an argument position 0 is out of range"},
      {"eAllKinds_X 0 2=5", "argument 2 of eAllKinds_X (in-int16) is passed by value"},
      {"eAllKinds_X 0 3=-1", "(in-flag) is passed by value"},
      {"eAllKinds_X 0 4=1", "(ref-int16-value) is passed by value"},
      {"eAllKinds_X 0 5=\"1\"", "(ref-int16-address) takes no text"},
      {"eAllKinds_X 0 5=32768", "out of range"},
      {"eAllKinds_X 0 6=1", "(out-text) takes a quoted text"},
      {"eAllKinds_X 0 8=null", "(ref-text) takes a quoted text"},
      {"eAllKinds_X 0 9=1", "(ref-text-address) takes a quoted text or null"},
      {"eAllKinds_X 0 1=\"a", "closing quote"},
      {"eAllKinds_X 0 1=\"\\q\"", "unknown escape \\q"},
      {"eAllKinds_X 0 1=\"\\x4\"", "two hexadecimal digits"},
      {"eAllKinds_X 0 1=\"a\" 1=\"b\"", "argument 1 of eAllKinds_X is written twice"},
      {"eAllKinds_X 0 1\"a\"", "expected '='"},
      {"eAllKinds_X 0 1=overrun \"a\"", "(in-text) owns no room to overrun"},
      {"eAllKinds_X 0 6=overrun \"a\"", "(out-text) owns no room to overrun"},
      {"eAllKinds_X 0 2=overrun \"a\"", "(in-int16) owns no room to overrun"},
      {"eAnswered_X 0 1=overrun", "expected a quoted text after overrun"},
  };
  for (const Case& c : cases) {
    // Caught by hand because the message is checked too; a script that is accepted is reported and
    // the loop goes on with the next one.
    try {
      standin.set_script(c.script);
      ADD_FAILURE() << "accepted: " << c.script;
    } catch (const ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.script << "\n  said: " << e.what();
    }
  }
}

TEST(StandinWithoutRecorder, StillAnswersAsScripted) {
  // The empty recorder must never be called, as an empty std::function throws. The first call
  // meets neither rules nor recorder, the second a rule alone, so set_script must end the idle
  // state.
  Standin quiet(fixture, {});
  EXPECT_EQ(quiet.answer(no_args, {}), 0);
  quiet.set_script("eNoArgs_X 9");
  EXPECT_EQ(quiet.answer(no_args, {}), 9);
}

// The native library must take calls from any thread the component is called on.
TEST_F(StandinCore, CallsFromSeveralThreadsAreAllRecordedAndEachRuleTakenOnce) {
  standin.set_script("eNoArgs_X 1\neNoArgs_X 2\neNoArgs_X 3");
  constexpr int threads = 4;
  constexpr int calls = 200;
  std::vector<std::thread> workers;
  std::vector<int64_t> sums(threads, 0);
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i) sums[t] += standin.answer(no_args, {});
    });
  // All workers must be done before the sums and lines are read without a lock.
  for (std::thread& w : workers) w.join();
  int64_t total = 0;
  for (int64_t s : sums) total += s;
  EXPECT_EQ(lines.size(), static_cast<size_t>(threads * calls));
  // Of 800 calls one gets 1, one gets 2 and 798 get the repeated 3, 2397 in all, whichever thread
  // takes which rule.
  EXPECT_EQ(total, 1 + 2 + 3 * (threads * calls - 2));
}

}  // namespace
}  // namespace zq::standin
