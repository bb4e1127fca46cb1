// The other process stuck inside one of the bridge's locks: stopped while it
// holds it (SIGSTOP), or having written an owner that is no thread into its
// lock word. The game's SendMsg, RecvMsg and CreateDummy must come back all
// the same, failing as if the queue were full or empty (or the bridge could
// not be had), and the next call must try again.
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

enum Holder { kStopped, kForeignOwner };
enum Op { kSend, kRecv, kCreate };

struct Case {
  const char* name;
  Holder holder;
  const char* lock;
  Op op;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"stopped_send_lock_SendMsg", kStopped, "VORNSendMsgMute", kSend},
    {"stopped_recv_lock_RecvMsg", kStopped, "VORNRecvMsgMute", kRecv},
    {"stopped_recv_lock_CreateDummy", kStopped, "VORNRecvMsgMute", kCreate},
    {"stopped_send_lock_CreateDummy", kStopped, "VORNSendMsgMute", kCreate},
    {"foreign_send_lock_SendMsg", kForeignOwner, "VORNSendMsgMute", kSend},
    {"foreign_recv_lock_RecvMsg", kForeignOwner, "VORNRecvMsgMute", kRecv},
    {"foreign_recv_lock_CreateDummy", kForeignOwner, "VORNRecvMsgMute", kCreate},
    {"foreign_send_lock_CreateDummy", kForeignOwner, "VORNSendMsgMute", kCreate},
};

class StuckLock : public BridgeTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Runs call on a thread of its own and waits for it far longer than any
  // bound of the bridge. A call that does not come back fails the test; the
  // holder is then killed, which frees a lock it held (taken over from the
  // dead holder), so the call ends and is joined. A call stuck on a spoilt
  // lock word never ends: the program cannot go on and stops with a failure.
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
  // Starts the holder of lock: a stopped other end that took it, or a
  // process that spoilt its lock word and stays to keep the objects alive.
  // With packagesFirst, two packages wait for the game before the lock is
  // stuck (ids 200 and 201 from the stopped end, 50 and 50 otherwise).
  // -1 (the test skipped) where the lock word is out of every process's reach.
  int StartHolder(Holder h, const char* lock, bool packagesFirst) {
    if (h == kStopped) {
      int p = StartPeer({"hold-lock", lock, packagesFirst ? "2" : "0"}, "locked");
      EXPECT_TRUE(Peer(p).Freeze());
      return p;
    }
    if (packagesFirst) {
      int sender = StartPeer({"send-sizes", "3", "4"}, "done");
      EXPECT_EQ(WaitExit(sender), 0);
    }
    int p = StartPeer({"foreign-owner", lock}, "spoilt ");
    const std::vector<std::string> lines = Lines(p);
    if (std::find(lines.begin(), lines.end(), "spoilt 1") == lines.end()) return -1;
    return p;
  }
  void KillHolder(int p) {
    Peer(p).Signal(testsupport::kSignalKill);  // a halted process is killed all the same
    Peer(p).Wait(20000);
  }
};

TEST_P(StuckLock, GameCallsComeBackAndTheNextCallTriesAgain) {
  const Case& c = GetParam();
  const bool stopped = c.holder == kStopped;
  if (c.op == kCreate) {
    int holder = StartHolder(c.holder, c.lock, false);
    if (holder < 0) GTEST_SKIP() << "this system keeps its locks where no process can write them";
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
  int holder = StartHolder(c.holder, c.lock, true);
  if (holder < 0) GTEST_SKIP() << "this system keeps its locks where no process can write them";
  const int firstId = stopped ? 200 : 50;
  uint8_t body[4] = {1, 2, 3, 4};
  if (c.op == kSend) {
    bool sent = true;
    ASSERT_TRUE(ComesBack([&] { sent = game_->SendMsg(9, body, 4); }, holder));
    EXPECT_FALSE(sent) << "as if no slot were free";
    ASSERT_TRUE(ComesBack([&] { sent = game_->SendMsg(9, body, 4); }, holder));
    EXPECT_FALSE(sent) << "the next call tries again and gives up again";
    // The other lock is not touched: receiving goes on meanwhile.
    tagCSSvrPkg* r = RecvWithin();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->stHead.shMsgID, firstId);
    game_->FreeRecvMsg(r);
    KillHolder(holder);
    // A dead holder's lock is taken over; a spoilt lock word stays spoilt.
    ASSERT_TRUE(ComesBack([&] { sent = game_->SendMsg(9, body, 4); }, holder));
    EXPECT_EQ(sent, stopped);
  } else {
    tagCSSvrPkg* r = reinterpret_cast<tagCSSvrPkg*>(1);
    ASSERT_TRUE(ComesBack([&] { r = game_->RecvMsg(); }, holder));
    EXPECT_EQ(r, nullptr) << "as if nothing were waiting";
    ASSERT_TRUE(ComesBack([&] { r = game_->RecvMsg(); }, holder));
    EXPECT_EQ(r, nullptr);
    // The other lock is not touched: sending goes on meanwhile.
    EXPECT_TRUE(game_->SendMsg(9, body, 4));
    KillHolder(holder);
    ASSERT_TRUE(ComesBack([&] { r = game_->RecvMsg(); }, holder));
    if (stopped) {
      ASSERT_NE(r, nullptr) << "the package waiting comes through";
      EXPECT_EQ(r->stHead.shMsgID, firstId);
      game_->FreeRecvMsg(r);
    } else {
      EXPECT_EQ(r, nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StuckLock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace bridgetest
