// The game's end used from two threads at once (sending on one, receiving
// on the other, as they take different locks) against cn-bridge-end echoing
// every package back. Run under ThreadSanitizer too.
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "tests/integration/bridge/bridge_fixture.h"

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
        platform::SleepMs(0);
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

}  // namespace
}  // namespace bridgetest
