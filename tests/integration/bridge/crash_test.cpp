// The other process killed (SIGKILL) while it holds one of the bridge's
// locks: the survivor's next wait takes the lock over and goes on; a
// crashed process that was alone leaves nothing that the next start waits
// for or takes for a live session.
#include <cstring>

#include "platform/platform.h"
#include "tests/integration/bridge/bridge_fixture.h"
#include "tests/support/test_os.h"

namespace bridgetest {
namespace {

class KilledHolder : public BridgeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledHolder, SurvivorTakesTheLockOverAndGoesOn) {
  const std::string lockName = GetParam();
  ASSERT_NE(OpenGame(), nullptr);
  // The peer sends two packages, then takes the lock and is killed in it.
  int peer = StartPeer({"hold-lock", lockName, "2"}, "locked");
  Peer(peer).Signal(testsupport::kSignalKill);
  Peer(peer).Wait(20000);
  // Each call waits for one of the two locks; both must return.
  for (int i = 0; i < 2; ++i) {
    tagCSSvrPkg* r = game_->RecvMsg();
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->stHead.shMsgID, 200 + i);
    game_->FreeRecvMsg(r);
  }
  uint8_t b = 42;
  ASSERT_TRUE(game_->SendMsg(5, &b, 1));
  // A new other end finds the survivor's queues as they were.
  int tool = StartTool({"--count", "1"});
  EXPECT_EQ(WaitExit(tool), 0);
  EXPECT_TRUE(WaitForLine(tool, ExpectedLine(5, {42})));
}

INSTANTIATE_TEST_SUITE_P(Locks, KilledHolder, ::testing::Values("VORNSendMsgMute", "VORNRecvMsgMute"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST_F(BridgeTest, ProcessKilledAloneLeavesNoStaleSession) {
  // The peer opens first (so it initialised the areas), queues packages and
  // dies holding the receive lock, with nobody else attached.
  int peer = StartPeer({"hold-lock", "VORNRecvMsgMute", "3"}, "locked");
  Peer(peer).Signal(testsupport::kSignalKill);
  Peer(peer).Wait(20000);
  ASSERT_NE(OpenGame(), nullptr);  // must neither hang nor fail
  EXPECT_EQ(game_->RecvMsg(), nullptr) << "packages of a dead session were delivered";
  uint8_t b = 7;
  ASSERT_TRUE(game_->SendMsg(8, &b, 1));
  int tool = StartTool({"--count", "1", PackageArg(9, {1})});
  EXPECT_EQ(WaitExit(tool), 0);
  EXPECT_TRUE(WaitForLine(tool, ExpectedLine(8, {7})));
  tagCSSvrPkg* r = RecvWithin();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stHead.shMsgID, 9);
  game_->FreeRecvMsg(r);
}

// Queue records left out of range in an area that outlives the process
// that spoilt them (here a hostile one; a process that died setting the area
// up leaves the same) are set up again by the next Init, which does not
// refuse the area for as long as the other end keeps it.
TEST_F(BridgeTest, NextInitSetsUpQueuesLeftOutOfRange) {
  int keeper = StartTool({"--no-recv", "--duration", "60000"});  // keeps the areas
  ASSERT_NE(OpenGame(), nullptr);
  int spoiler = StartPeer({"corrupt", "used-capacity"}, "done");
  ASSERT_EQ(WaitExit(spoiler), 0);
  EXPECT_EQ(game_->RecvMsg(), nullptr);
  CloseGame();
  ASSERT_NE(OpenGame(), nullptr);
  FillAllSlotsAndReadThemInOrder();
  EXPECT_TRUE(Peer(keeper).Running());
}

}  // namespace
}  // namespace bridgetest
