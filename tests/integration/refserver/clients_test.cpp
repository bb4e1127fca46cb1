// The reference server as a real process, used by the module's own clients:
// a CNetwork connection receives script replies written as JSON, and
// CLoginSocket logs in with a password the server read from a file or from
// its standard input (never from its command line).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cn/login.h"
#include "cn/network.h"
#include "game_msgs.h"
#include "tests/support/connection_test.h"
#include "tests/support/process.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/test_os.h"
#include "tests/support/net_test_env.h"

namespace {

using testsupport::WaitFor;

// Drives a server child process through its options, its log and its sockets. JsonReplies starts
// the server with a script and the compiled game description, then takes packages strictly in
// arrival order, so a test must consume the key before anything else. PasswordFrom launches the
// program through a shell, polls the log for the account port and logs in there. Starts that must
// fail are judged by the log text as well as by the return value. The schema is looked up under
// CN_SOURCE_DIR, or under the current directory when that is not set.
std::string GameSchema() {
  const char* src = std::getenv("CN_SOURCE_DIR");
  return std::string(src ? src : ".") + "/examples/game.xml";
}

class JsonReplies : public testsupport::ConnectionTest {
 protected:
  JsonReplies() : ConnectionTest(true, GameSchema()) {}
  // The next package, which must be message id: its host record (zeros
  // past the body) in *record.
  template <class Record>
  void Take(int id, Record* record) {
    tagCSSvrPkg* rec = Next(5000);
    ASSERT_NE(rec, nullptr) << server_.Log();
    std::memset(record, 0, sizeof *record);
    const int got = rec->stHead.shMsgID;
    const size_t len = rec->stHead.wBodyLen;
    if (got == id && len <= sizeof *record) std::memcpy(record, rec->abyBody, len);
    net_->FreeRecvMsg(rec);
    ASSERT_EQ(got, id);
    ASSERT_LE(len, sizeof *record);
  }

  testsupport::RefServerPeer server_;
};

// Nested records, a counted array, texts, a double and a signed 64-bit
// number, written as JSON in the script, arrive as the game's own structures.
TEST_F(JsonReplies, ReachTheGameAsItsHostRecords) {
  const std::string replies = server_.WriteTempFile(
      "json-replies.txt",
      "# the inventory right after the key, a move for every chat line\n"
      "on connect send 1002 {\"dwOwner\": 20071, \"wCount\": 2, \"astItems\": [{\"dwItemId\": 501, \"wStack\": 5,"
      " \"szLabel\": \"heal # potion\"}, {\"dwItemId\": 502, \"wStack\": 1, \"szLabel\": \"short sword\"}],"
      " \"dGold\": 1250.5}\n"
      "on 1000 reply 1001 {\"dwActor\": 9, \"stTo\": {\"fX\": 1.5, \"fZ\": -2}, \"nSpeed\": -300,"
      " \"llStartTime\": -1700000000000} times 2\n");
  ASSERT_TRUE(server_.Start({"--proto", work_.DescriptionPath(), "--script", replies, "--trace"})) << server_.Log();
  ASSERT_TRUE(Create(server_.port()));

  SGameKey key;
  ASSERT_NO_FATAL_FAILURE(Take(SERVER_GAME_KEY, &key));
  SInventory inv;
  ASSERT_NO_FATAL_FAILURE(Take(SERVER_INVENTORY, &inv));
  EXPECT_EQ(inv.dwOwner, 20071u);
  ASSERT_EQ(inv.wCount, 2);
  EXPECT_EQ(inv.astItems[0].dwItemId, 501u);
  EXPECT_EQ(inv.astItems[0].wStack, 5);
  EXPECT_STREQ(inv.astItems[0].szLabel, "heal # potion");
  EXPECT_EQ(inv.astItems[1].dwItemId, 502u);
  EXPECT_STREQ(inv.astItems[1].szLabel, "short sword");
  EXPECT_EQ(inv.dGold, 1250.5);

  SChat chat = {};
  chat.byChannel = 1;
  std::strcpy(chat.szText, "where to?");
  ASSERT_TRUE(net_->SendMsg(CLIENT_CHAT, &chat, sizeof chat));
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    SMove move;
    ASSERT_NO_FATAL_FAILURE(Take(SERVER_MOVE, &move));
    EXPECT_EQ(move.dwActor, 9u);
    EXPECT_EQ(move.stTo.fX, 1.5f);
    EXPECT_EQ(move.stTo.fZ, -2.0f);
    EXPECT_EQ(move.nSpeed, -300);
    EXPECT_EQ(move.llStartTime, -1700000000000LL);
  }
  EXPECT_TRUE(server_.Lines("reject").empty()) << server_.Log();
}

TEST(JsonRepliesOnTheCommandLine, AScriptThatDoesNotFitTheDescriptionStopsTheServer) {
  testsupport::WorkDir work(true, GameSchema());
  ASSERT_TRUE(work.error().empty()) << work.error();
  const struct {
    const char* name;
    std::string script;
    bool withProto;
    const char* says;
  } cases[] = {
      {"unknown field", "on 1000 reply 1000 {\"szWords\": \"hi\"}\n", true,
       "line 1: JSON record of message 1000: 'szWords' is not a field of SChat"},
      {"a number too wide for its field", "on connect send 1000 {\"byChannel\": 300}\n", true,
       "line 1: JSON record of message 1000: field 'byChannel': 300 is out of range (0 to 255)"},
      {"a text too long for its array", "on connect send 1000 {\"szText\": \"" + std::string(128, 'x') + "\"}\n", true,
       "line 1: JSON record of message 1000: text of 'szText' does not fit its array of 128"},
      {"no description", "on connect send 1000 {\"byChannel\": 3}\n", false,
       "line 1: a JSON record needs the description (--proto)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RefServerPeer server;
    std::vector<std::string> options = {"--script", server.WriteTempFile("s.txt", c.script)};
    if (c.withProto) options.insert(options.end(), {"--proto", work.DescriptionPath()});
    EXPECT_FALSE(server.Start(options, 5000));
    EXPECT_NE(server.Log().find(c.says), std::string::npos) << server.Log();
  }
}

// The account service started with its password in a file or on standard
// input; the process's command line is read back from /proc.
class PasswordFrom : public ::testing::Test {
 protected:
  static const int kAccount = 20071;

  // Starts cn-refserver with stdin from stdinFile (empty: /dev/null) and the
  // given options, with a fresh log; false when it did not print its account
  // port (then exitStatus_ holds its waitpid status if it ended).
  bool Start(const std::vector<std::string>& options, const std::string& stdinFile = "") {
    exitStatus_ = -1;
    if (!testsupport::WriteFile(dir_.File("server.log"), "")) return false;
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "exec \"$0\" \"$@\" <\"$CN_STDIN\"",
                                     testsupport::RefServerPeer::ProgramPath(),
                                     "--bind",
                                     "127.0.0.1",
                                     "--port",
                                     "0",
                                     "--account-port",
                                     "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!process_.Start(argv, dir_.File("server.log"),
                        {"CN_STDIN=" + (stdinFile.empty() ? std::string("/dev/null") : stdinFile)}))
      return false;
    const std::string ready = "account service listening on ";
    for (int waited = 0; waited < 5000; waited += 10) {
      const std::string log = Log();
      const size_t at = log.find(ready);
      if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
        port_ = static_cast<uint16_t>(std::atoi(log.c_str() + at + ready.size()));
        return port_ != 0;
      }
      exitStatus_ = process_.Wait(10);
      if (exitStatus_ != -1) return false;
    }
    return false;
  }
  std::string Log() const { return testsupport::ReadFile(dir_.File("server.log")); }
  std::string CommandLine() const {
    std::string line = testsupport::ReadFile("/proc/" + std::to_string(process_.pid()) + "/cmdline");
    for (char& c : line)
      if (c == '\0') c = ' ';
    return line;
  }
  int LogIn(int account, const char* password) {
    CLoginSocket login;
    login.Init("127.0.0.1", port_, nullptr);
    if (!login.Connect()) return -1;
    if (!login.LoginKIV(account, reinterpret_cast<const unsigned char*>(password), LOGIN_PASSWORD_TEXT)) return -2;
    // Update() returns at once while nothing arrived, so the wait is bounded
    // by time, not by a count of calls that a busy machine runs through early.
    bool updateFailed = false;
    WaitFor(
        [&] {
          updateFailed = !login.Update();
          return updateFailed || login.GetResult() != LOGIN_RESULT_PENDING;
        },
        10000);
    if (updateFailed) return -3;
    const int result = login.GetResult();
    login.Close();
    return result;
  }

  // Declared before process_, so the directory with the log and password file is destroyed after
  // the process object.
  testsupport::TempDir dir_{"cn-refserver-password"};
  testsupport::Process process_;
  uint16_t port_ = 0;
  int exitStatus_ = -1;
};

TEST_F(PasswordFrom, AFileOrStandardInputAndNeverTheCommandLine) {
  const struct {
    const char* name;
    const char* text;  // the file's (or standard input's) bytes
    bool viaStdin;
    std::vector<std::pair<int, const char*>> accounts;  // each with its right password
  } cases[] = {
      {"a file", "open sesame\n", false, {{kAccount, "open sesame"}}},
      {"standard input", "open sesame\n", true, {{kAccount, "open sesame"}}},
      {"a file without a last line end, CRLF lines",
       "first pass\r\nsecond pass",
       false,
       {{kAccount, "first pass"}, {30000, "second pass"}}},
      {"standard input, two accounts",
       "first pass\nsecond pass\n",
       true,
       {{kAccount, "first pass"}, {30000, "second pass"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.File("password");
    ASSERT_TRUE(testsupport::WriteFile(file, c.text));
    std::vector<std::string> options;
    for (const auto& a : c.accounts) options.insert(options.end(), {"--account", std::to_string(a.first)});
    options.insert(options.end(), {"--password-file", c.viaStdin ? "-" : file});
    ASSERT_TRUE(Start(options, c.viaStdin ? file : "")) << Log();
    const std::string cmdline = CommandLine();
    EXPECT_NE(cmdline.find("--password-file"), std::string::npos) << "the server's own command line: " << cmdline;
    for (const auto& a : c.accounts) {
      EXPECT_EQ(cmdline.find(a.second), std::string::npos) << cmdline;
      EXPECT_EQ(LogIn(a.first, a.second), LOGIN_RESULT_ACCEPTED) << a.first << "\n" << Log();
      EXPECT_EQ(LogIn(a.first, "not the password"), LOGIN_RESULT_FAILED) << a.first << "\n" << Log();
    }
    EXPECT_NE(Log().find("wrong password"), std::string::npos) << Log();
    process_.Stop();
  }
}

TEST_F(PasswordFrom, MissingEmptyOrMismatchedFilesAreUsageErrors) {
  const std::string one = dir_.File("one"), empty = dir_.File("empty"), blank = dir_.File("blank");
  ASSERT_TRUE(testsupport::WriteFile(one, "only one\n"));
  ASSERT_TRUE(testsupport::WriteFile(empty, ""));
  ASSERT_TRUE(testsupport::WriteFile(blank, "first\n\nthird\n"));
  const std::string noNumber = dir_.File("no-number"), noPassword = dir_.File("no-password");
  ASSERT_TRUE(testsupport::WriteFile(noNumber, "20071 first\nx open sesame\n"));
  ASSERT_TRUE(testsupport::WriteFile(noPassword, "20071 open sesame\n20072\n"));
  const struct {
    std::vector<std::string> options;
    std::string says;
  } cases[] = {
      {{"--account", "20071:open sesame"}, "the password goes in --password-file"},
      {{"--account", "20071"}, "--account needs --password-file"},
      {{"--account", "20071", "--password-file", dir_.File("missing")}, "missing: cannot be read"},
      {{"--account", "20071", "--password-file", empty}, "holds no password"},
      {{"--account", "1", "--account", "2", "--account", "3", "--password-file", blank}, "line 2 is empty"},
      {{"--account", "20071", "--account", "30000", "--password-file", one},
       "holds 1 password line(s) for 2 --account option(s)"},
      {{"--password-file", one}, "--password-file given without --account"},
      {{"--accounts", noNumber}, "no-number: line 2: expected an account number"},
      {{"--accounts", noPassword}, "no-password: line 2: expected NUMBER PASSWORD"},
      {{"--accounts", dir_.File("missing")}, "--accounts " + dir_.File("missing") + ": cannot be read"},
      {{"--account-range", "30-20"}, "FIRST not above LAST"},
      {{"--account-range", "1-1000001"}, "a range holds at most 1000000 accounts"},
      {{"--account-range", "20071-20080"}, "--account-range needs --password-file"},
      {{"--account", "1", "--account-range", "20071-20080", "--password-file", one},
       "holds 1 password line(s) for 1 --account option(s) and --account-range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_FALSE(Start(c.options));
    ASSERT_TRUE(testsupport::ExitedByItself(exitStatus_)) << exitStatus_ << "\n" << Log();
    EXPECT_EQ(testsupport::ExitCode(exitStatus_), 2) << Log();
    EXPECT_NE(Log().find(c.says), std::string::npos) << Log();
    EXPECT_EQ(Log().find("open sesame"), std::string::npos) << "a refused password is not repeated: " << Log();
  }
}

}  // namespace
