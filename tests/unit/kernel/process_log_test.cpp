// The process's own log beside the executable, and the objects built at load.
#include <gtest/gtest.h>

#include <string>

#include "kernel.h"
#include "kernel/mail_probe.h"
#include "platform/platform.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/process.h"
#include "tests/support/text_file.h"

// Checks that log lines land in client.log beside the executable, that repeated reports are
// written there once, and that the registered message number and the mail probe are ready for use.
// ProcessLogPath finds the log, which the tests read whole, and IsStamped judges one line of it.
// Log and standard error belong to the process, so the tests share them, and the first test needs
// a log with nothing else in it.
extern CN_API unsigned int WM_VORNCUMSTOMMESSAGE;

namespace {

// Checks one line of the real clock's stamp: "[Y-MM-DD hh:mm:ss.mmm]".
bool IsStamped(const std::string& line, const std::string& text) {
  size_t close = line.find(']');
  if (line.empty() || line[0] != '[' || close == std::string::npos) return false;
  std::string stamp = line.substr(1, close - 1);
  int y, mo, d, h, mi, s, ms;
  char tail;
  // Exactly 7 conversions means the text ended at the milliseconds; anything left over fills tail
  // and makes 8.
  if (sscanf(stamp.c_str(), "%d-%2d-%2d %2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &tail) != 7) return false;
  char rebuilt[64];
  // Scanning accepts unpadded numbers, so the stamp is printed again and compared: 2024-1-05 scans
  // but comes back as 2024-01-05 and fails.
  snprintf(rebuilt, sizeof rebuilt, "%d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", y, mo, d, h, mi, s, ms);
  return stamp == rebuilt && y >= 2000 && mo >= 1 && mo <= 12 && line.substr(close + 1) == text;
}

TEST(ProcessLog, LinesGoToClientLogBesideTheExecutable) {
  WriteLog("NETWORK_ERR_BAD_HEAD_LEN");
  WriteLogOnce("open package(%s) failed", "data\\x.pak");
  WriteLogOnce("open package(%s) failed", "data\\x.pak");
  std::string all = testsupport::ReadTextFile(testsupport::NetLogReader::Path());
  ASSERT_EQ(all.compare(0, 2, "\n\n"), 0) << all;
  size_t nl1 = all.find('\n', 2);
  ASSERT_NE(nl1, std::string::npos);
  EXPECT_TRUE(IsStamped(all.substr(2, nl1 - 2), "NETWORK_ERR_BAD_HEAD_LEN")) << all;
  size_t nl2 = all.find('\n', nl1 + 1);
  ASSERT_NE(nl2, std::string::npos);
  EXPECT_TRUE(IsStamped(all.substr(nl1 + 1, nl2 - nl1 - 1), "open package(data\\x.pak) failed")) << all;
  EXPECT_EQ(nl2 + 1, all.size()) << "the repeated once-text was written again: " << all;
}

TEST(ProcessLog, AssertionReportReachesTheProcessLogOnce) {
  testing::internal::CaptureStderr();
  ReportAssert("kernel.h", 42);
  ReportAssert("kernel.h", 42);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("assert: file=kernel.h, line=42"), std::string::npos);
  std::string all = testsupport::ReadTextFile(testsupport::NetLogReader::Path());
  size_t first = all.find("]assert: file=kernel.h, line=42\n");
  ASSERT_NE(first, std::string::npos) << all;
  EXPECT_EQ(all.find("assert:", first + 2), std::string::npos) << all;
}

TEST(ModuleLoad, RegisteredMessageAndMailProbe) {
  // Built before the log, with the same number every process gets.
  EXPECT_NE(WM_VORNCUMSTOMMESSAGE, 0u);
  EXPECT_EQ(WM_VORNCUMSTOMMESSAGE, cn::platform::RegisterMessageName("VORNCUMSTOMMessage"));
  // The probe follows the system's mail profile value: none (or "0") leaves
  // it unavailable, any other value finds the mail library.
  char value[2];
  cn::platform::ReadProfileString("MAIL", "MAPI", "0", value, sizeof value);
  const bool mail = value[0] != '\0' && value[0] != '0';
  cn::kernel::CMailProbe probe;
  EXPECT_EQ(probe.IsAvailable(), mail);
  EXPECT_STREQ(probe.Client(), mail ? "outlook" : "");
}

TEST(ModuleLoad, OpenFileWithoutFileSystemReportsAndGivesNone) {
  ASSERT_EQ(g_pFileSystem, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpenFile("protocol/ov_cproto.bin", "rb"), nullptr);
  EXPECT_EQ(OpenFile("protocol/ov_cproto.bin", "rb"), nullptr);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("assert: file=../../include\\kernel, line=601"), std::string::npos) << shown;
  std::string all = testsupport::ReadTextFile(testsupport::NetLogReader::Path());
  size_t first = all.find("]assert: file=../../include\\kernel, line=601\n");
  ASSERT_NE(first, std::string::npos) << all;
  EXPECT_EQ(all.find("line=601", first + 40), std::string::npos) << "logged twice: " << all;
}

}  // namespace
