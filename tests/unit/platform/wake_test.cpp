// The worker's wake-up: a wait for socket data that another thread can end
// early. A raise must never be lost, nor a wait be ended by data it did not
// ask for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "tests/support/loopback_socket.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A connected pair of stream sockets; [0] is waited on, [1] writes.
struct Pair {
  cn::platform::Socket fd[2] = {cn::platform::kInvalidSocket, cn::platform::kInvalidSocket};
  Pair() { EXPECT_TRUE(testsupport::LoopbackPair(fd)); }
  ~Pair() {
    testsupport::CloseSocket(fd[0]);
    testsupport::CloseSocket(fd[1]);
  }
  cn::platform::Socket waited() const { return fd[0]; }
  // Writes one byte at [1] and waits until it can be read at [0].
  void SendByte() {
    ASSERT_EQ(1, cn::platform::SocketSend(fd[1], "x", 1));
    ASSERT_TRUE(testsupport::WaitReadable(fd[0], 5000));
  }
};

const long kLongUs = 10 * 1000 * 1000;  // a wait that no case should run out

// A pair and a new wake-up, with a byte waiting in the pair when data, and
// the wake-up raised `raises` times.
struct Armed {
  Pair p;
  cn::platform::Wake w = cn::platform::WakeCreate();
  Armed(bool data, int raises) {
    if (data) p.SendByte();
    for (int i = 0; i < raises; ++i) cn::platform::WakeRaise(w);
  }
  ~Armed() { cn::platform::WakeDestroy(w); }
};

TEST(Wake, WaitEndsForDataOrARaiseAndARaiseIsUsedUp) {
  struct Case {
    const char* name;
    bool data;   // a byte waits in the socket
    int raises;  // raises before the wait
    int want;    // result of the first wait
  } cases[] = {
      {"raised once", false, 1, 0},
      {"raised many times", false, 5, 0},
      {"data waiting", true, 0, 1},
      {"data waiting and raised", true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Armed a(c.data, c.raises);
    ASSERT_NE(a.w, nullptr);
    Pair& p = a.p;
    cn::platform::Wake w = a.w;
    int64_t t0 = NowMs();
    EXPECT_EQ(c.want, cn::platform::SocketWaitReadableOrWake(p.waited(), w, kLongUs));
    EXPECT_LT(NowMs() - t0, 5000) << "the wait ended on its cause, not its time-out";
    if (c.data) {
      char b;
      ASSERT_EQ(1, cn::platform::SocketRecv(p.fd[0], &b, 1));
    }
    // Whatever raises came before are used up: the next wait runs out.
    EXPECT_EQ(0, cn::platform::SocketWaitReadableOrWake(p.waited(), w, 20 * 1000));
    // And the wake-up still works afterwards.
    cn::platform::WakeRaise(w);
    EXPECT_EQ(0, cn::platform::SocketWaitReadableOrWake(p.waited(), w, kLongUs));
  }
}

TEST(Wake, EndOfStreamCountsAsReadable) {
  Pair p;
  cn::platform::Wake w = cn::platform::WakeCreate();
  ASSERT_NE(w, nullptr);
  testsupport::CloseSocket(p.fd[1]);
  EXPECT_EQ(1, cn::platform::SocketWaitReadableOrWake(p.waited(), w, kLongUs));
  cn::platform::WakeDestroy(w);
}

TEST(Wake, ANullWakeUpWaitsOnTheSocketAloneAndAnInvalidSocketFails) {
  Pair p;
  EXPECT_EQ(0, cn::platform::SocketWaitReadableOrWake(p.waited(), nullptr, 1000));
  ASSERT_EQ(1, cn::platform::SocketSend(p.fd[1], "x", 1));
  EXPECT_EQ(1, cn::platform::SocketWaitReadableOrWake(p.waited(), nullptr, kLongUs));
  cn::platform::WakeRaise(nullptr);  // nothing to raise, nothing happens
  // With or without a wake-up, a wait on no socket fails at once instead of
  // running out its time.
  cn::platform::Wake w = cn::platform::WakeCreate();
  ASSERT_NE(w, nullptr);
  for (cn::platform::Wake wake : {w, cn::platform::Wake(nullptr)}) {
    SCOPED_TRACE(wake ? "with a wake-up" : "without a wake-up");
    EXPECT_EQ(cn::platform::kSocketError,
              cn::platform::SocketWaitReadableOrWake(cn::platform::kInvalidSocket, wake, kLongUs));
  }
  EXPECT_EQ(cn::platform::kSocketError, cn::platform::SocketWaitReadable(cn::platform::kInvalidSocket, kLongUs));
  cn::platform::WakeDestroy(w);
}

// One thread posts work and raises after each item; the other waits only
// when it has seen all work posted so far. A raise lost anywhere leaves the
// waiter sitting out a whole wait with work pending.
TEST(Wake, NoRaiseIsLostBetweenTwoThreads) {
  Pair p;
  cn::platform::Wake w = cn::platform::WakeCreate();
  ASSERT_NE(w, nullptr);
  const int kItems = 20000;
  std::atomic<int> posted{0};
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      posted.fetch_add(1);
      cn::platform::WakeRaise(w);
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  int seen = 0, outOfTime = 0;
  while (seen < kItems) {
    int now = posted.load();
    if (now > seen) {
      seen = now;
      continue;
    }
    int64_t t0 = NowMs();
    int r = cn::platform::SocketWaitReadableOrWake(p.waited(), w, 2000 * 1000);
    ASSERT_GE(r, 0);
    if (NowMs() - t0 >= 2000) ++outOfTime;
  }
  producer.join();
  EXPECT_EQ(outOfTime, 0) << "waits that ran out while work was posted";
  cn::platform::WakeDestroy(w);
}

}  // namespace

namespace {

// The worker's one wait: on the socket for what it asks (reading, writing or
// neither) and on the wake-up; it reports exactly what came, and a socket
// left out cannot end it.
TEST(Wake, WaitOnSocketOrWakeReportsWhatCame) {
  const int R = cn::platform::kWaitReadable, W = cn::platform::kWaitWritable, K = cn::platform::kWaitWoken;
  struct Case {
    const char* name;
    bool data;    // a byte waits in the socket
    bool raised;  // the wake-up was raised before the wait
    int want;     // what the wait asks of the socket
    long timeoutUs;
    int result;  // what it must return
  } cases[] = {
      {"data, reading asked", true, false, R, kLongUs, R},
      {"data, only writing asked", true, false, W, kLongUs, W},
      {"data, socket left out, raised", true, true, 0, kLongUs, K},
      {"data, socket left out, time-out", true, false, 0, 20 * 1000, 0},
      {"nothing, reading asked, raised", false, true, R, kLongUs, K},
      {"nothing, reading asked, time-out", false, false, R, 20 * 1000, 0},
      {"data and raised, both asked", true, true, R | W, kLongUs, R | W | K},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Armed a(c.data, c.raised ? 1 : 0);
    ASSERT_NE(a.w, nullptr);
    Pair& p = a.p;
    cn::platform::Wake w = a.w;
    const int64_t t0 = NowMs();
    EXPECT_EQ(c.result, cn::platform::WaitSocketOrWake(p.waited(), c.want, w, c.timeoutUs));
    EXPECT_LT(NowMs() - t0, 5000) << "ended by what came, not by the long time-out";
    if (c.raised) {
      EXPECT_EQ(0, cn::platform::WaitSocketOrWake(p.waited(), 0, w, 20 * 1000)) << "the raise is used up";
    }
  }
}

TEST(Wake, WaitOnSocketOrWakeFailsOnNoSocketOnlyWhenItIsAsked) {
  cn::platform::Wake w = cn::platform::WakeCreate();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(cn::platform::kSocketError,
            cn::platform::WaitSocketOrWake(cn::platform::kInvalidSocket, cn::platform::kWaitReadable, w, kLongUs));
  cn::platform::WakeRaise(w);
  EXPECT_EQ(cn::platform::kWaitWoken, cn::platform::WaitSocketOrWake(cn::platform::kInvalidSocket, 0, w, kLongUs));
  EXPECT_EQ(0, cn::platform::WaitSocketOrWake(cn::platform::kInvalidSocket, 0, nullptr, 1000)) << "a plain pause";
  cn::platform::WakeDestroy(w);
}

}  // namespace
