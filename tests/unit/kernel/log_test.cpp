// The client log: line format, once-only texts, cutting, two writers at once.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel.h"
#include "kernel/log.h"
#include "kernel/log_limit.h"
#include "platform/test_hooks.h"
#include "tests/support/process.h"
#include "tests/support/text_file.h"
#include "tests/support/log_capture.h"

namespace {

using testsupport::LogCapture;

cn::platform::LocalTime g_time;
void TableClock(cn::platform::LocalTime* t) { *t = g_time; }

void Write(cn::kernel::CClientLog& log, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log.Write(fmt, ap);
  va_end(ap);
}

TEST(ClientLog, LineFormatPadsEverythingButTheYear) {
  struct Case {
    cn::platform::LocalTime t;
    const char* line;
  } cases[] = {
      {{2007, 3, 5, 9, 4, 1, 7}, "[2007-03-05 09:04:01.007]NETWORK_ERR_BAD_HEAD_LEN\n"},
      {{2024, 12, 31, 23, 59, 59, 999}, "[2024-12-31 23:59:59.999]NETWORK_ERR_BAD_HEAD_LEN\n"},
      {{987, 1, 1, 0, 0, 0, 0}, "[987-01-01 00:00:00.000]NETWORK_ERR_BAD_HEAD_LEN\n"},
      {{12345, 10, 9, 10, 10, 10, 80}, "[12345-10-09 10:10:10.080]NETWORK_ERR_BAD_HEAD_LEN\n"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    g_time = c.t;
    {
      cn::kernel::CClientLog log(dir.File("client.log").c_str(), TableClock);
      ASSERT_TRUE(log.IsOpen());
      Write(log, "%s", "NETWORK_ERR_BAD_HEAD_LEN");
      // Flushed per line: the line is in the file while the log is open.
      EXPECT_EQ(testsupport::ReadTextFile(dir.File("client.log")), std::string("\n\n") + c.line);
    }
  }
}

TEST(ClientLog, OpeningEmptiesAnEarlierLog) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir.File("client.log"), "old run\n"));
  cn::kernel::CClientLog log(dir.File("client.log").c_str(), testsupport::FixedClock);
  Write(log, "new");
  EXPECT_EQ(testsupport::ReadTextFile(dir.File("client.log")),
            std::string("\n\n") + testsupport::kFixedStamp + "new\n");
}

// The log adds its own newline after each text, so a text that brings one leaves a second, empty
// line. That line carries no stamp, and the capture shows it as "?".
TEST(ClientLog, TextEndingInNewlineLeavesEmptyLine) {
  LogCapture cap;
  WriteLog("receive message buffer is not enough!\n");
  WriteLog("next");
  std::vector<std::string> expect = {"receive message buffer is not enough!", "?", "next"};
  EXPECT_EQ(cap.Texts(), expect);
}

// Four calls give two lines, since the second and the fourth repeat a text already listed. The
// test counts on a LogCapture starting with an empty once list, because the same texts are logged
// elsewhere in this file.
TEST(ClientLog, OnceComparesFormattedTexts) {
  LogCapture cap;
  WriteLogOnce("open package(%s) failed", "data\\a.pak");
  WriteLogOnce("open package(%s) failed", "data\\a.pak");
  WriteLogOnce("open package(%s) failed", "data\\b.pak");
  // A different format giving the same text is the same text.
  WriteLogOnce("open package(data\\%s) failed", "b.pak");
  std::vector<std::string> expect = {"open package(data\\a.pak) failed", "open package(data\\b.pak) failed"};
  EXPECT_EQ(cap.Texts(), expect);
}

// Of four calls only the third is dropped. The second still writes although the same text was just
// logged, so WriteLog added nothing to the list; the fourth writes although the text is listed by
// then, so WriteLog does not look there.
TEST(ClientLog, PlainWriteNeitherConsultsNorExtendsTheOnceList) {
  LogCapture cap;
  WriteLog("x=%d", 1);
  WriteLogOnce("x=%d", 1);
  WriteLogOnce("x=%d", 1);
  WriteLog("x=%d", 1);
  std::vector<std::string> expect = {"x=1", "x=1", "x=1"};
  EXPECT_EQ(cap.Texts(), expect);
}

uint32_t g_tick = 0;
uint32_t TableTick() { return g_tick; }

// Lines that repeat: each kind the first time, then at most once a second
// with how often it was met since its last line, on the wrapping tick.
TEST(ClientLog, RepeatedLinesAreLimitedToOneASecondWithTheirCount) {
  LogCapture cap;
  cn::platform::SetTickClockForTest(&TableTick);
  cn::kernel::LogLimit a, b;
  const uint32_t start = 0xFFFFFFFFu - 500;  // the wrap comes half-way
  struct Step {
    uint32_t at;  // ms after start
    cn::kernel::LogLimit* kind;
    int times;
    std::vector<std::string> lines;  // written by this step
  } steps[] = {
      {0, &a, 1, {"bad package 7"}},
      {10, &a, 3, {}},
      {999, &a, 1, {}},
      {1000, &a, 1, {"bad package 7 5 times since the last line"}},
      {1001, &b, 1, {"ring full", "?"}},  // a kind of its own; its newline stays last
      {1002, &b, 1, {}},
      {1500, &a, 1, {}},
      {2000, &a, 1, {"bad package 7 2 times since the last line"}},
      {2001, &b, 1, {"ring full 2 times since the last line", "?"}},
      {9000, &a, 1, {"bad package 7"}},  // met once since its last line
  };
  size_t seen = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    g_tick = start + s.at;
    for (int i = 0; i < s.times; ++i) {
      if (s.kind == &a)
        cn::kernel::WriteLogLimited(&a, "bad package %d", 7);
      else
        cn::kernel::WriteLogLimited(&b, "ring full\n");
    }
    std::vector<std::string> texts = cap.Texts();
    ASSERT_GE(texts.size(), seen);
    EXPECT_EQ(std::vector<std::string>(texts.begin() + seen, texts.end()), s.lines);
    seen = texts.size();
  }
  cn::platform::SetTickClockForTest(nullptr);
}

// One kind met on two threads at once: one line, and every occurrence counted
// into the next.
TEST(ClientLog, OneKindMetOnTwoThreadsWritesOneLineAndCountsAll) {
  LogCapture cap;
  cn::platform::SetTickClockForTest(&TableTick);
  g_tick = 1000;
  cn::kernel::LogLimit kind;
  auto meet = [&] {
    for (int i = 0; i < 5000; ++i) cn::kernel::WriteLogLimited(&kind, "flood");
  };
  std::thread t1(meet), t2(meet);
  t1.join();
  t2.join();
  g_tick = 2000;
  cn::kernel::WriteLogLimited(&kind, "flood");
  std::vector<std::string> expect = {"flood", "flood 10000 times since the last line"};
  EXPECT_EQ(cap.Texts(), expect);
  cn::platform::SetTickClockForTest(nullptr);
}

TEST(ClientLog, OverlongTextsAreCutAtTheBuffer) {
  LogCapture cap;
  std::string longText(5000, 'a');
  WriteLog("%s", longText.c_str());
  WriteLogOnce("%s!", longText.c_str());
  // Both cut to the same 1,023 characters, so the second counts as new once
  // and is written; the cut text is what is compared.
  WriteLogOnce("%s?", longText.c_str());
  std::vector<std::string> texts = cap.Texts();
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& t : texts) EXPECT_EQ(t, std::string(cn::kernel::kLogTextSize - 1, 'a'));
}

// The box is shown at each call, while the log line goes through the once-only list: two identical
// reports give two boxes and one line.
TEST(ClientLog, AssertionReportShowsBoxAndLogsOnce) {
  LogCapture cap;
  testing::internal::CaptureStderr();
  ReportAssert("../../include\\kernel", 601);
  ReportAssert("../../include\\kernel", 601);
  std::string shown = testing::internal::GetCapturedStderr();
  std::string text = "assert: file=../../include\\kernel, line=601";
  // Two boxes, each with its caption and text.
  size_t first = shown.find(text);
  ASSERT_NE(first, std::string::npos) << shown;
  // Starting one past the first match makes this find the second box, not the first again.
  EXPECT_NE(shown.find(text, first + 1), std::string::npos) << shown;
  EXPECT_NE(shown.find("error"), std::string::npos) << shown;
  std::vector<std::string> expect = {text};
  EXPECT_EQ(cap.Texts(), expect);
}

TEST(ClientLog, AssertionTextIsCutToItsBuffer) {
  LogCapture cap;
  // "assert: file=" takes 13 characters, so 242 of the 400 letters fit into the 255 kept, and the
  // line number is lost altogether.
  std::string file(400, 'f');
  testing::internal::CaptureStderr();
  ReportAssert(file.c_str(), 7);
  // Called for its effect: it ends the capture begun above. The text itself is not needed here.
  testing::internal::GetCapturedStderr();
  std::vector<std::string> texts = cap.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], ("assert: file=" + file).substr(0, 255));
}

TEST(ClientLog, TwoThreadsNeverInterleaveLines) {
  LogCapture cap;
  const int kLines = 2000;
  // Odd counters go through WriteLog and even ones through WriteLogOnce, so both entry points
  // compete for the log. Letter and counter make each text unique, so the once list drops none and
  // all 4,000 lines must arrive.
  auto writer = [](char letter) {
    std::string body(300, letter);
    for (int i = 0; i < kLines; ++i) {
      if (i % 2)
        WriteLog("%c%d:%s", letter, i, body.c_str());
      else
        WriteLogOnce("%c%d:%s", letter, i, body.c_str());
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::vector<std::string> texts = cap.Texts();
  ASSERT_EQ(texts.size(), 2u * kLines);
  // The counter expected next from each writer, 'a' at index 0 and 'b' at 1. The check on the
  // letter below has to stay fatal, since the letter is used as the index.
  int next[2] = {0, 0};
  for (const std::string& t : texts) {
    // A whole line: one writer's letter, its counter, ':' and 300 of its letter.
    ASSERT_FALSE(t.empty());
    char letter = t[0];
    ASSERT_TRUE(letter == 'a' || letter == 'b') << t.substr(0, 80);
    size_t colon = t.find(':');
    ASSERT_NE(colon, std::string::npos) << t.substr(0, 80);
    EXPECT_EQ(t.substr(colon + 1), std::string(300, letter)) << t.substr(0, 80);
    // Each writer's lines appear in its own order.
    EXPECT_EQ(t.substr(1, colon - 1), std::to_string(next[letter - 'a']++));
  }
}

// What a game's sink received: whole lines, in order.
struct SinkRecord {
  std::vector<std::string> lines;
  // Static, because the sink is a plain function pointer; the record comes back through user.
  // Storing a std::string copies the line, so the record does not depend on how long the pointer
  // stays valid.
  static void Take(const char* line, void* user) {
    static_cast<SinkRecord*>(user)->lines.push_back(line);
    // A sink that logs through the module gets nothing written for it.
    WriteLog("from inside the sink");
  }
};

TEST(ClientLog, SinkGetsTheFormattedLinesWithAndWithoutAFile) {
  LogCapture cap;
  SinkRecord got;
  SetClientLogSink(&SinkRecord::Take, &got);
  WriteLog("NETWORK_ERR_BAD_HEAD_LEN");
  WriteLogOnce("open package(%s) failed", "data\\a.pak");
  WriteLogOnce("open package(%s) failed", "data\\a.pak");
  // With the file off the sink still gets every line.
  ASSERT_TRUE(SetClientLogFile(nullptr));
  WriteLog("after the file");
  SetClientLogSink(nullptr, nullptr);
  WriteLog("after the sink");
  std::vector<std::string> expect = {std::string(testsupport::kFixedStamp) + "NETWORK_ERR_BAD_HEAD_LEN\n",
                                     std::string(testsupport::kFixedStamp) + "open package(data\\a.pak) failed\n",
                                     std::string(testsupport::kFixedStamp) + "after the file\n"};
  EXPECT_EQ(got.lines, expect);
  // The file holds the two lines written before it was turned off.
  std::vector<std::string> file = {"NETWORK_ERR_BAD_HEAD_LEN", "open package(data\\a.pak) failed"};
  EXPECT_EQ(cap.Texts(), file);
}

TEST(ClientLog, ChosenFileIsAppendedToAndAFailedChoiceKeepsTheOld) {
  testsupport::TempDir dir;
  const std::string chosen = dir.File("game.log");
  ASSERT_TRUE(testsupport::WriteFile(chosen, "earlier run\n"));
  cn::kernel::CClientLog log(dir.File("client.log").c_str(), testsupport::FixedClock);
  Write(log, "first");
  ASSERT_TRUE(log.SetFile(chosen.c_str()));
  Write(log, "second");
  EXPECT_FALSE(log.SetFile(dir.File("no/such/folder/x.log").c_str()));
  Write(log, "third");
  const std::string stamp = testsupport::kFixedStamp;
  EXPECT_EQ(testsupport::ReadTextFile(chosen), "earlier run\n\n\n" + stamp + "second\n" + stamp + "third\n");
  // The default file keeps what reached it, since a line did.
  EXPECT_EQ(testsupport::ReadTextFile(dir.File("client.log")), "\n\n" + stamp + "first\n");
}

TEST(ClientLog, DefaultFileLeftBeforeAnyLineIsRemoved) {
  struct Case {
    const char* next;  // null: the file turned off
    bool lineFirst;
    bool kept;
  } cases[] = {{nullptr, false, false},
               {"other.log", false, false},
               {nullptr, true, true},
               {"client.log", false, true}};  // the same file named again
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const std::string def = dir.File("client.log");
    cn::kernel::CClientLog log(def.c_str(), testsupport::FixedClock);
    if (c.lineFirst) Write(log, "kept");
    ASSERT_TRUE(log.SetFile(c.next ? dir.File(c.next).c_str() : nullptr));
    Write(log, "later");
    EXPECT_EQ(std::ifstream(def).good(), c.kept) << (c.next ? c.next : "off");
  }
}

TEST(ClientLog, SinkTakesOneWholeLineAtATimeFromTwoThreads) {
  LogCapture cap;
  // Plain members: the log lock alone keeps the two writers' calls apart.
  struct Count {
    int lines = 0;
    int broken = 0;
    static void Take(const char* line, void* user) {
      Count* c = static_cast<Count*>(user);
      ++c->lines;
      std::string l(line);
      std::string body = l.substr(l.find(']') + 1);
      // A whole body is 200 letters, one digit and the newline: 202 characters, with the first
      // character that differs from the letter at index 200. A line mixed from both writers fails
      // one of these tests.
      if (body.size() != 202 || body.back() != '\n' || body.find_first_not_of(body[0]) != 200) ++c->broken;
    }
  } count;
  SetClientLogSink(&Count::Take, &count);
  auto writer = [](char letter) {
    std::string body(200, letter);
    for (int i = 0; i < 1000; ++i) WriteLog("%s%c", body.c_str(), letter == 'a' ? '1' : '2');
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  // Both writers are joined and the sink is removed before count is read, so nothing can still be
  // changing it.
  SetClientLogSink(nullptr, nullptr);
  EXPECT_EQ(count.lines, 2000);
  EXPECT_EQ(count.broken, 0);
}

TEST(ClientLog, PathBesideTheExecutable) {
  struct Case {
    const char* exe;
    const char* log;
  } cases[] = {
      {"/usr/games/client", "/usr/games/client.log"},
      {"C:\\Game\\game.exe", "C:\\Game\\client.log"},
      {"a/b\\game", "a/b\\client.log"},
      {"game.exe", "client.log"},
      {"", "client.log"},
      {"/", "/client.log"},
  };
  for (const Case& c : cases) {
    char out[300];
    cn::kernel::CClientLog::PathFor(c.exe, out, sizeof out);
    EXPECT_STREQ(out, c.log) << c.exe;
  }
  // Cut to the room given, never past it.
  char small[8];
  cn::kernel::CClientLog::PathFor("/usr/games/client", small, sizeof small);
  EXPECT_STREQ(small, "/usr/ga");
}

TEST(ClientLog, UnopenableLogIsClosedAndHarmless) {
  testsupport::TempDir dir;
  cn::kernel::CClientLog none(dir.File("no/such/folder/client.log").c_str(), testsupport::FixedClock);
  EXPECT_FALSE(none.IsOpen());
  // Installed as the process log, calls format and return without a file.
  cn::kernel::CClientLog* previous = cn::kernel::ReplaceProcessLogForTest(&none);
  WriteLog("nothing to write to");
  WriteLogOnce("met without a file");
  cn::kernel::ReplaceProcessLogForTest(previous);
}

}  // namespace
