// cn-bridge-end as a command: its help, its refusal of bad input (status 2
// and one line saying why, before the bridge is opened), and
// packages read from standard input reaching the game.
#include <cstring>
#include <string>
#include <vector>

#include "tests/integration/bridge/bridge_fixture.h"
#include "tests/support/test_os.h"

namespace bridgetest {
namespace {

TEST_F(BridgeTest, ToolHelpListsOptionsAndAnExample) {
  int tool = StartPeerProgram(CN_BRIDGE_END, {"--help"});
  int status = WaitExit(tool);
  ASSERT_TRUE(testsupport::ExitedByItself(status));
  EXPECT_EQ(testsupport::ExitCode(status), 0);
  std::vector<std::string> lines = Lines(tool);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].compare(0, 20, "usage: cn-bridge-end"), 0) << lines[0];
  bool options = false, example = false;
  for (const std::string& l : lines) {
    options |= l == "options:";
    example |= l.compare(0, 16, "  cn-bridge-end ") == 0;
  }
  EXPECT_TRUE(options);
  EXPECT_TRUE(example);
}

TEST_F(BridgeTest, ToolRefusesBadInputWithOneLineBeforeOpening) {
  const std::vector<std::vector<std::string>> cases = {
      {"--count", "many"}, {"--bogus"}, {"12:abc"}, {"70000:00"}, {"12:zz"}, {"--echo", "--no-recv"}, {"--duration"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::vector<std::string> all = {"--prefix", prefix_};
    all.insert(all.end(), args.begin(), args.end());
    int tool = StartPeerProgram(CN_BRIDGE_END, all);
    int status = WaitExit(tool);
    ASSERT_TRUE(testsupport::ExitedByItself(status)) << args[0];
    EXPECT_EQ(testsupport::ExitCode(status), 2) << "a usage error: " << args[0];
    std::vector<std::string> lines = Lines(tool);
    ASSERT_EQ(lines.size(), 1u) << args[0];
    EXPECT_EQ(lines[0].compare(0, 15, "cn-bridge-end: "), 0) << lines[0];
  }
}

// Lines of standard input are sent in order (comments and blank lines
// skipped); a bad line stops the tool with status 1 and its reason, after
// the packages before it went out.
TEST_F(BridgeTest, ToolSendsPackagesReadFromStandardInput) {
  ASSERT_NE(OpenGame(), nullptr);
  int tool = StartWithInput(CN_BRIDGE_END, {"--prefix", prefix_, "--stdin", "--no-recv"},
                            "# two packages\n21:0102\n\n  22: ff   # trailing comment\n23:0g\n24:00\n");
  int status = WaitExit(tool);
  ASSERT_TRUE(testsupport::ExitedByItself(status));
  EXPECT_EQ(testsupport::ExitCode(status), 1);
  std::vector<std::string> lines = Lines(tool);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().compare(0, 15, "cn-bridge-end: "), 0) << lines.back();
  const struct {
    int id;
    std::vector<uint8_t> body;
  } want[] = {{21, {1, 2}}, {22, {0xFF}}};
  for (const auto& w : want) {
    tagCSSvrPkg* r = RecvWithin();
    ASSERT_NE(r, nullptr) << w.id;
    EXPECT_EQ(r->stHead.shMsgID, w.id);
    ASSERT_EQ(r->stHead.wBodyLen, w.body.size());
    EXPECT_EQ(memcmp(r->abyBody, w.body.data(), w.body.size()), 0);
    game_->FreeRecvMsg(r);
  }
  EXPECT_EQ(game_->RecvMsg(), nullptr) << "a package after the bad line went out";
}

}  // namespace
}  // namespace bridgetest
