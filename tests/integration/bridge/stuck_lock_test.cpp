// The other process stuck inside one of the bridge's locks: stopped while it
// holds it (SIGSTOP). The locks keep two Inits apart only: the game's
// SendMsg and RecvMsg do not wait for them and go on working, and
// CreateDummy comes back within its bound, failing while the lock is held
// and succeeding once the holder is gone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <thread>

#include "platform/platform.h"
#include "tests/integration/bridge/bridge_fixture.h"
#include "tests/support/test_os.h"

namespace bridgetest {
namespace {

enum Op { kSend, kRecv, kCreate };

struct Case {
  const char* name;
  const char* lock;
  Op op;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"stopped_send_lock_SendMsg", "VORNSendMsgMute", kSend},
    {"stopped_recv_lock_RecvMsg", "VORNRecvMsgMute", kRecv},
    {"stopped_recv_lock_CreateDummy", "VORNRecvMsgMute", kCreate},
    {"stopped_send_lock_CreateDummy", "VORNSendMsgMute", kCreate},
};

class StuckLock : public BridgeTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Runs call on a thread of its own and waits for it far longer than any
  // bound of the bridge. A call that does not come back fails the test; the
  // holder is then killed, which frees the lock it held, so the call ends
  // and is joined.
  bool ComesBack(const std::function<void()>& call, int holder) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread t(std::move(task));
    const bool back = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!back) {
      Peer(holder).Signal(testsupport::kSignalKill);
      Peer(holder).Wait(20000);
      if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        fprintf(stderr, "%s: a bridge call never came back\n", GetParam().name);
        fflush(stderr);
        std::_Exit(1);
      }
    }
    t.join();
    return back;
  }
  // Starts a stopped other end that holds lock. With packagesFirst, two
  // packages (ids 200 and 201) wait for the game before it takes the lock.
  int StartHolder(const char* lock, bool packagesFirst) {
    int p = StartPeer({"hold-lock", lock, packagesFirst ? "2" : "0"}, "locked");
    EXPECT_TRUE(Peer(p).Freeze());
    return p;
  }
  void KillHolder(int p) {
    Peer(p).Signal(testsupport::kSignalKill);  // a halted process is killed all the same
    Peer(p).Wait(20000);
  }
};

TEST_P(StuckLock, GameCallsComeBackAndWorkAndCreateDummyWaitsOnlyItsBound) {
  const Case& c = GetParam();
  if (c.op == kCreate) {
    int holder = StartHolder(c.lock, false);
    CNetwork* net = reinterpret_cast<CNetwork*>(1);
    bool made = true;
    ASSERT_TRUE(ComesBack([&] { made = CDummyNetwork::CreateDummy(&net, false); }, holder));
    EXPECT_FALSE(made);
    EXPECT_EQ(net, nullptr);
    // The holder gone, the next CreateDummy has the bridge.
    KillHolder(holder);
    ASSERT_NE(OpenGame(), nullptr);
    uint8_t b = 1;
    EXPECT_TRUE(game_->SendMsg(3, &b, 1));
    return;
  }

  ASSERT_NE(OpenGame(), nullptr);
  int holder = StartHolder(c.lock, true);
  uint8_t body[4] = {1, 2, 3, 4};
  // Both directions go on while the stopped process holds the lock, and
  // after it is gone.
  for (int round = 0; round < 2; ++round) {
    bool sent = false;
    ASSERT_TRUE(ComesBack([&] { sent = game_->SendMsg(9, body, 4); }, holder));
    EXPECT_TRUE(sent) << round;
    tagCSSvrPkg* r = nullptr;
    ASSERT_TRUE(ComesBack([&] { r = game_->RecvMsg(); }, holder));
    ASSERT_NE(r, nullptr) << round;
    EXPECT_EQ(r->stHead.shMsgID, 200 + round);
    game_->FreeRecvMsg(r);
    if (round == 0) KillHolder(holder);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StuckLock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace bridgetest
