// The game's end used from two threads at once (sending on one, receiving
// on the other, as they take different locks) against cn-bridge-end echoing
// every package back. Run under ThreadSanitizer too.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/integration/bridge/bridge_fixture.h"
#include "tests/support/test_os.h"

namespace bridgetest {
namespace {

TEST_F(BridgeTest, SendAndReceiveOnTwoThreadsAgainstAnEchoingTool) {
  const int kCount = 2000;
  int tool = StartTool({"--echo", "--quiet", "--count", std::to_string(kCount)});
  ASSERT_NE(OpenGame(), nullptr);
  std::atomic<bool> failed{false};
  std::thread sender([&] {
    for (int i = 0; i < kCount && !failed; ++i) {
      std::vector<uint8_t> body = Pattern(static_cast<size_t>(1 + i % 700), i);
      // All 64 slots may be in flight: try again once the tool has read one.
      while (!failed && !game_->SendMsg(1000 + i % 3000, body.data(), static_cast<int>(body.size())))
        cn::platform::SleepMs(0);
    }
  });
  int received = 0;
  for (int spins = 0; received < kCount && spins < 20000000; ++spins) {
    tagCSSvrPkg* r = game_->RecvMsg();
    if (!r) {
      std::this_thread::yield();
      continue;
    }
    std::vector<uint8_t> want = Pattern(static_cast<size_t>(1 + received % 700), received);
    bool same = r->stHead.shMsgID == 1000 + received % 3000 && r->stHead.wBodyLen == want.size() &&
                memcmp(r->abyBody, want.data(), want.size()) == 0;
    game_->FreeRecvMsg(r);
    if (!same) {
      failed = true;
      ADD_FAILURE() << "echo " << received << " differs";
      break;
    }
    ++received;
  }
  if (received < kCount) failed = true;  // lets the sender stop
  sender.join();
  EXPECT_EQ(received, kCount);
  EXPECT_EQ(WaitExit(tool), 0);
}

// The other process is killed while it holds a lock that this process's
// Init waits for: the wait takes the lock over and Init finishes. The wait
// may return while the dying process still holds its areas (the kernel hands
// the lock on before it closes the process's files); then they are found as
// it left them, its two packages waiting in order, else they start afresh.
// Either way nothing else is delivered and the bridge carries on.
class InitAgainstKilledHolder : public BridgeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InitAgainstKilledHolder, InitTakesTheLockOverAndStartsAfresh) {
  int peer = StartPeer({"hold-lock", GetParam(), "2"}, "locked");
  std::atomic<int> result{-1};
  CNetwork* net = nullptr;
  std::thread opener([&] { result = CDummyNetwork::CreateDummy(&net, false) ? 1 : 0; });
  for (int i = 0; i < 200 && result.load() < 0; ++i) cn::platform::SleepMs(1);
  EXPECT_EQ(result.load(), -1) << "Init went on while the other process held " << GetParam();
  Peer(peer).Signal(testsupport::kSignalKill);
  Peer(peer).Wait(20000);
  opener.join();
  ASSERT_EQ(result.load(), 1);
  game_ = net;
  uint8_t b = 3;
  ASSERT_TRUE(game_->SendMsg(4, &b, 1));
  int tool = StartTool({"--count", "1", PackageArg(6, {2})});
  EXPECT_EQ(WaitExit(tool), 0);
  EXPECT_TRUE(WaitForLine(tool, ExpectedLine(4, {3})));
  std::vector<int> ids;
  while (ids.empty() || ids.back() != 6) {
    tagCSSvrPkg* r = RecvWithin();
    ASSERT_NE(r, nullptr) << ids.size();
    ids.push_back(r->stHead.shMsgID);
    game_->FreeRecvMsg(r);
  }
  // Either only the tool's package, or the two of the earlier session first.
  EXPECT_TRUE(ids == std::vector<int>({6}) || ids == std::vector<int>({200, 201, 6})) << ::testing::PrintToString(ids);
  EXPECT_EQ(game_->RecvMsg(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Locks, InitAgainstKilledHolder, ::testing::Values("VORNRecvMsgMute", "VORNSendMsgMute"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
}  // namespace bridgetest
