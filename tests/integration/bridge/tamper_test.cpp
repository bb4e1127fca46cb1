// A second process that can open the bridge's objects but is no bridge: it
// cuts an area or a lock object short, removes their names, or keeps writing
// pointers to nowhere where a lock record would keep its list of held locks.
// None of it may take over or kill the game: a cut area leaves the bridge
// broken (logged once, every later call failing at once), and everything
// else leaves the bridge working.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/integration/bridge/bridge_fixture.h"
#include "tests/support/log_capture.h"

namespace bridgetest {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> peer;  // the tampering peer's mode and arguments
  bool breaks;                    // whether the bridge is broken afterwards
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kHalfRecv = std::to_string(BRIDGE_RECV_AREA_SIZE / 2);
// The send area's last whole page below its queue records (a cut inside the
// records' page only zeroes them, which the queue checks refuse).
const std::string kBelowSendRecords = std::to_string(BRIDGE_SEND_FREE_QUEUE / 4096 * 4096);

const Case kCases[] = {
    {"recv_area_cut_to_nothing", {"resize", "VORNRecvMsgData", "0"}, true},
    {"recv_area_cut_to_half", {"resize", "VORNRecvMsgData", kHalfRecv}, true},
    {"send_area_cut_to_nothing", {"resize", "VORNSendMsgData", "0"}, true},
    {"send_area_cut_below_its_records", {"resize", "VORNSendMsgData", kBelowSendRecords}, true},
    {"recv_lock_cut_to_nothing", {"resize", "VORNRecvMsgMute", "0"}, false},
    {"send_lock_cut_to_nothing", {"resize", "VORNSendMsgMute", "0"}, false},
    {"all_names_removed",
     {"remove", "VORNRecvMsgData", "VORNSendMsgData", "VORNRecvMsgMute", "VORNSendMsgMute"},
     false},
};

int BrokenLines(const testsupport::LogCapture& log) {
  std::vector<std::string> texts = log.Texts();
  return static_cast<int>(std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("bridge: ") == 0 && t.find("broken") != std::string::npos;
  }));
}

class Tamper : public BridgeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Tamper, TheGameGoesOnAndACutAreaBreaksTheBridge) {
  const Case& c = GetParam();
  testsupport::LogCapture log;
  ASSERT_NE(OpenGame(), nullptr);
  int sender = StartPeer({"send-sizes", "3", "4"}, "done");  // two packages wait for the game
  ASSERT_EQ(WaitExit(sender), 0);
  int peer = StartPeer(c.peer, "tampered ");
  ASSERT_EQ(WaitExit(peer), 0);
  if (WaitForLine(peer, "tampered 0", 1000))
    GTEST_SKIP() << "this system keeps the objects' sizes and names out of another process's reach";
  ASSERT_TRUE(WaitForLine(peer, "tampered 1")) << "the peer could not tamper";
  uint8_t body[4] = {1, 2, 3, 4};
  // Each call comes back (the test program is the game: a fault ends it).
  tagCSSvrPkg* r = game_->RecvMsg();
  if (r) game_->FreeRecvMsg(r);
  bool sent = game_->SendMsg(9, body, 4);
  if (c.breaks) {
    r = game_->RecvMsg();
    EXPECT_EQ(r, nullptr);
    EXPECT_FALSE(game_->SendMsg(9, body, 4));
    EXPECT_EQ(game_->RecvMsg(), nullptr);
    EXPECT_EQ(BrokenLines(log), 1) << "reported once";
  } else {
    EXPECT_NE(r, nullptr) << "the packages waiting come through";
    EXPECT_TRUE(sent);
    r = game_->RecvMsg();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->stHead.wBodyLen, 4);
    game_->FreeRecvMsg(r);
    EXPECT_TRUE(game_->SendMsg(9, body, 4));
    EXPECT_EQ(BrokenLines(log), 0);
  }
  CloseGame();
}

INSTANTIATE_TEST_SUITE_P(Cases, Tamper, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The peer keeps writing addresses of nowhere over the words where a
// process-shared lock record keeps the list of locks its holder holds, while
// the game sends as fast as it can: no write of the game may go where the
// peer points it.
TEST_F(BridgeTest, PointersWrittenIntoALockObjectSteerNoWriteOfTheGame) {
  ASSERT_NE(OpenGame(), nullptr);
  const char* const locks[] = {"VORNSendMsgMute", "VORNRecvMsgMute"};
  for (const char* lock : locks) {
    int peer = StartPeer({"scribble", lock, "24", "1500"}, "scribbling");
    int sent = 0;
    uint8_t body[4] = {1, 2, 3, 4};
    for (int i = 0; i < 5000000 && Lines(peer).size() < 2; ++i) {
      if (game_->SendMsg(9, body, 4)) ++sent;
      tagCSSvrPkg* r = game_->RecvMsg();
      if (r) game_->FreeRecvMsg(r);
    }
    ASSERT_EQ(WaitExit(peer), 0);
    if (WaitForLine(peer, "tampered 0", 1000)) GTEST_SKIP() << "this system keeps its locks where no process can write";
    EXPECT_TRUE(WaitForLine(peer, "tampered 1")) << lock;
    // Nobody reads the game's packages: the 64 slots fill, the rest is refused.
    if (lock == locks[0]) {
      EXPECT_EQ(sent, BRIDGE_SLOTS);
    }
  }
  CloseGame();
}

}  // namespace
}  // namespace bridgetest
