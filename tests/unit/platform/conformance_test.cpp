// What every port of the operating-system seam must do, as the module relies
// on it: one source, built and run for each system (Linux, and the Windows
// build under Wine). Real clocks, threads, loopback sockets and named
// objects; nothing is mocked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/support/unique_prefix.h"

namespace {

namespace pf = cn::platform;

// The socket waits are given microseconds, so this is 10 s; ThreadWait and SleepMs are given
// milliseconds.
const long kLongUs = 10 * 1000 * 1000;  // a wait that no case should run out

uint32_t Loopback() { return pf::HostToNet32(0x7F000001u); }

// Each handle is a type of its own: one never passes where another is wanted.
template <typename A, typename B>
constexpr bool kOneForTheOther = std::is_convertible<A, B>::value || std::is_convertible<B, A>::value;
// These are checked when the file is compiled. If two handles were names for one pointer type,
// each would convert to the other and the build would stop here.
static_assert(!kOneForTheOther<pf::Wake, pf::SharedMemory>, "a wake-up is no shared memory");
static_assert(!kOneForTheOther<pf::NamedLock, pf::SharedMemory>, "a lock is no shared memory");
static_assert(!kOneForTheOther<pf::ThreadHandle, pf::Library>, "a thread is no library");
static_assert(!kOneForTheOther<pf::WebSession, pf::WebRequest>, "a session is no request");
static_assert(!kOneForTheOther<pf::Wake, pf::NamedLock>, "a wake-up is no lock");
static_assert(!kOneForTheOther<pf::NtlmHandle, pf::WebSession>, "an exchange is no session");
static_assert(!std::is_convertible<void*, pf::Wake>::value, "an untyped pointer is converted on purpose only");

// ------------------------------------------------------------- time ----

TEST(Conformance, ClocksNeverGoBackAndMoveOnWhileSleeping) {
  const uint32_t tick0 = pf::TickCount();
  const uint32_t mm0 = pf::MultimediaTime();
  const uint64_t us0 = pf::MonotonicUs();
  uint64_t lastUs = us0;
  uint32_t lastTick = tick0;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t us = pf::MonotonicUs();
    // With lastTick 0xFFFFFFFE and a new tick of 3 the difference is 5. A single step back gives
    // 0xFFFFFFFF, far above the limit of half the range.
    const uint32_t tick = pf::TickCount();
    ASSERT_GE(us, lastUs) << "the steady clock went back";
    // Ticks are compared as the module does, by unsigned difference, which
    // holds across the wrap of the 32-bit count.
    ASSERT_LT(tick - lastTick, 0x80000000u) << "the tick count went back";
    lastUs = us;
    lastTick = tick;
  }
  pf::SleepMs(60);
  const uint64_t sleptUs = pf::MonotonicUs() - us0;
  // The time runs from us0, before the loop, so it can only be longer than the sleep itself; 10 ms
  // are allowed for a coarse timer.
  EXPECT_GE(sleptUs, 50u * 1000u) << "a 60 ms sleep returned early";
  // Ticks have a coarse step on some systems (10 to 16 ms on Windows).
  EXPECT_GE(pf::TickCount() - tick0, 40u);
  EXPECT_GE(pf::MultimediaTime() - mm0, 40u);
  // A count in microseconds would move by 60000 or more during the 60 ms sleep and fail here.
  EXPECT_LT(pf::TickCount() - tick0, 60u * 1000u) << "ticks are milliseconds";
  pf::SleepMs(0);  // gives up the time slice and returns
}

int64_t FixedSeconds() { return 1234567; }

TEST(Conformance, SecondsFollowTheCalendarClockUnlessATestReplacesIt) {
  const int64_t before = static_cast<int64_t>(time(nullptr));
  const int64_t s = pf::Seconds();
  // The reading lies between two calls of time(), so a second that turns over in the middle does
  // no harm.
  EXPECT_GE(s, before);
  EXPECT_LE(s, static_cast<int64_t>(time(nullptr)));
  pf::SetSecondsClockForTest(&FixedSeconds);
  EXPECT_EQ(pf::Seconds(), 1234567);
  // Null brings the calendar clock back; otherwise Seconds() would stay at 1234567 for whatever
  // runs later in this process.
  pf::SetSecondsClockForTest(nullptr);
  EXPECT_GE(pf::Seconds(), before);
}

TEST(Conformance, LocalTimeHasEveryFieldInRange) {
  pf::LocalTime t;
  // A field that ReadLocalTime does not write keeps its 0xFF bytes and falls outside the ranges
  // from month to millisecond checked below.
  std::memset(&t, 0xFF, sizeof t);
  pf::ReadLocalTime(&t);
  EXPECT_GE(t.year, 2000);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12) << t.month;
  EXPECT_TRUE(t.day >= 1 && t.day <= 31) << t.day;
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23) << t.hour;
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59) << t.minute;
  // 60 is allowed for a leap second.
  EXPECT_TRUE(t.second >= 0 && t.second <= 60) << t.second;
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999) << t.millisecond;
}

// ---------------------------------------------------- threads and locks ----

struct Gate {
  // started counts the threads that have arrived, open lets them go on, and done counts those that
  // have passed. They are atomic because the test's thread and the workers use them with no lock.
  std::atomic<int> started{0};
  std::atomic<bool> open{false};
  std::atomic<int> done{0};
};

void WaitAtGate(void* arg) {
  Gate* g = static_cast<Gate*>(arg);
  g->started.fetch_add(1);
  while (!g->open.load()) pf::SleepMs(1);
  g->done.fetch_add(1);
}

TEST(Conformance, ThreadWaitTimesOutWhileTheThreadRunsAndReleasesItOnceEnded) {
  // Both threads work on this stack object through a pointer; the long waits below see them end
  // before it goes away.
  Gate gate;
  uint32_t id1 = 0, id2 = 0;
  pf::ThreadHandle t1 = pf::ThreadStart(&WaitAtGate, &gate, &id1);
  pf::ThreadHandle t2 = pf::ThreadStart(&WaitAtGate, &gate, &id2);
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);
  // Both threads are held at the closed gate, so neither number can have been freed and given out
  // again.
  EXPECT_NE(id1, id2) << "two live threads have two numbers";
  while (gate.started.load() < 2) pf::SleepMs(1);
  // A wait of 0 only looks and comes back at once.
  EXPECT_FALSE(pf::ThreadWait(t1, 0));
  EXPECT_FALSE(pf::ThreadWait(t1, 30)) << "the thread is still held at the gate";
  EXPECT_EQ(gate.done.load(), 0);
  gate.open = true;
  EXPECT_TRUE(pf::ThreadWait(t1, 10000));
  EXPECT_TRUE(pf::ThreadWait(t2, 10000));
  EXPECT_EQ(gate.done.load(), 2);
  EXPECT_TRUE(pf::ThreadWait(nullptr, 0)) << "no thread has nothing to wait for";
}

struct Shared {
  pf::CriticalSection lock;
  long counter = 0;  // guarded by lock, deliberately not atomic
};

void CountUnderLock(void* arg) {
  Shared* s = static_cast<Shared*>(arg);
  for (int i = 0; i < 20000; ++i) {
    pf::ScopedLock outer(s->lock);
    // A lock that did not know its owner would block for ever here, on the very thread that holds
    // it.
    pf::ScopedLock inner(s->lock);  // the lock is recursive
    // Without exclusion two threads could both read 5 and both write 6; such a lost step would
    // leave the total below 80000.
    ++s->counter;
  }
}

TEST(Conformance, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  Shared s;
  pf::ThreadHandle threads[4];
  for (pf::ThreadHandle& t : threads) {
    t = pf::ThreadStart(&CountUnderLock, &s, nullptr);
    ASSERT_NE(t, nullptr);
  }
  // The counter may be read without the lock only once all four threads have ended.
  for (pf::ThreadHandle t : threads) EXPECT_TRUE(pf::ThreadWait(t, 60000));
  EXPECT_EQ(s.counter, 4 * 20000);

  // Held twice by this thread, the lock keeps another thread out until the
  // second Leave.
  std::atomic<int> stage{0};
  s.lock.Enter();
  s.lock.Enter();
  std::thread other([&] {
    // 1 means the thread is about to enter, 2 that it has got in; between the two only the lock
    // holds it back.
    stage = 1;
    s.lock.Enter();
    stage = 2;
    s.lock.Leave();
  });
  while (stage.load() < 1) pf::SleepMs(1);
  s.lock.Leave();
  // Gives the other thread time to slip in, should the first Leave already have let go of the
  // lock.
  pf::SleepMs(20);
  EXPECT_EQ(stage.load(), 1) << "one level is still held";
  s.lock.Leave();
  other.join();
  EXPECT_EQ(stage.load(), 2);
}

// ------------------------------------------------------------ sockets ----

// A listener on 127.0.0.1, a connected client and the accepted end.
struct Connected {
  pf::Socket listener = pf::kInvalidSocket;
  pf::Socket client = pf::kInvalidSocket;
  pf::Socket served = pf::kInvalidSocket;
  uint16_t port = 0;
  Connected() {
    // Port 0 lets the system pick a free port, so runs side by side do not collide; the number is
    // then read back from the listener.
    listener = pf::SocketListen(Loopback(), 0, 4);
    port = pf::SocketLocalPort(listener);
    client = pf::SocketTcp();
    // The connect returns before anyone accepts: the system completes the handshake and queues the
    // connection at the listener. That is why one thread can play both ends.
    if (client != pf::kInvalidSocket && pf::SocketConnect(client, Loopback(), port) == 0)
      served = pf::SocketAccept(listener);
  }
  // The client needs no check of its own, as served is set only after a successful connect.
  bool ok() const { return listener != pf::kInvalidSocket && port != 0 && served != pf::kInvalidSocket; }
  // Closing kInvalidSocket is harmless, so a half-built object can be destroyed. A test that
  // closes an end itself must set that member to kInvalidSocket, or it would be closed twice.
  ~Connected() {
    pf::SocketClose(served);
    pf::SocketClose(client);
    pf::SocketClose(listener);
  }
};

TEST(Conformance, SocketLibraryStartsAtTheAskedVersion) {
  uint16_t granted = 0;
  ASSERT_EQ(pf::SocketStartup(0x0202, &granted), 0);
  EXPECT_EQ(granted, 0x0202);
  EXPECT_EQ(pf::SocketCleanup(), 0);
  pf::SetSocketVersionForTest(0x0101);
  ASSERT_EQ(pf::SocketStartup(0x0202, &granted), 0);
  // The start succeeds although it grants 1.1 where 2.2 was asked for, so a caller has to compare
  // the granted version itself.
  EXPECT_EQ(granted, 0x0101) << "the test hook's grant";
  EXPECT_EQ(pf::SocketCleanup(), 0);
  pf::SetSocketVersionForTest(0);
}

TEST(Conformance, LoopbackSocketsListenConnectAndCarryBytesBothWays) {
  Connected c;
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(pf::SocketPeerAddress(c.served), Loopback());
  EXPECT_EQ(pf::SocketPeerAddress(c.client), Loopback());
  EXPECT_EQ(pf::SocketPeerAddress(c.listener), 0u) << "a listening socket has no peer";
  EXPECT_NE(pf::SocketLocalPort(c.client), 0);
  EXPECT_NE(pf::SocketLocalPort(c.client), c.port);
  EXPECT_EQ(pf::SocketSetNoDelay(c.client, true), 0);
  EXPECT_EQ(pf::SocketSetRecvBufferSize(c.served, 64 * 1024), 0);

  // Nothing sent yet: readable runs out, writable comes at once.
  EXPECT_EQ(pf::SocketWaitReadable(c.served, 20 * 1000), 0);
  EXPECT_EQ(pf::SocketWaitWritable(c.client, kLongUs), 1);
  // Both flags start as the opposite of what is expected, so a call that left them alone would
  // fail.
  bool readable = true, writable = false;
  EXPECT_EQ(pf::SocketWaitReadWrite(c.served, kLongUs, &readable, &writable), 1);
  EXPECT_FALSE(readable);
  EXPECT_TRUE(writable);

  ASSERT_EQ(pf::SocketSend(c.client, "hello", 5), 5);
  EXPECT_EQ(pf::SocketWaitReadable(c.served, kLongUs), 1);
  // The served end has sent nothing and is writable too, yet the result is 1: it counts the
  // socket, not the directions.
  EXPECT_EQ(pf::SocketWaitReadWrite(c.served, kLongUs, &readable, &writable), 1);
  EXPECT_TRUE(readable);
  char buf[16] = {0};
  // A peek leaves the bytes for the receive that follows.
  int got = 0;
  // TCP may deliver the five bytes in pieces, so the peek is repeated, for about half a second at
  // most.
  for (int tries = 0; got < 5 && tries < 100; ++tries) {
    got = pf::SocketPeek(c.served, buf, 5);
    if (got < 5) pf::SleepMs(5);
  }
  ASSERT_EQ(got, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Cleared so that the text below can only come from the receive and not from the peek. All five
  // bytes are known to be there, so one receive gets them.
  std::memset(buf, 0, sizeof buf);
  ASSERT_EQ(pf::SocketRecv(c.served, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  ASSERT_EQ(pf::SocketSend(c.served, "back", 4), 4);
  ASSERT_EQ(pf::SocketWaitReadable(c.client, kLongUs), 1);
  ASSERT_EQ(pf::SocketRecv(c.client, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "back");

  // A shut-down send side reads as the end of the stream at the peer, which
  // counts as readable.
  EXPECT_EQ(pf::SocketShutdown(c.client, 1), 0);
  EXPECT_EQ(pf::SocketWaitReadable(c.served, kLongUs), 1);
  // 0 is the end of the stream; a failure would be kSocketError.
  EXPECT_EQ(pf::SocketRecv(c.served, buf, sizeof buf), 0);
}

// A close leaves an orderly end of the stream at the peer; an abort leaves
// a reset, which the peer's receive reports as an error.
TEST(Conformance, AnAbortedSocketResetsItsPeerWhereACloseEndsItsStream) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "close");
    Connected c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(pf::SocketSend(c.served, "bye", 3), 3);
    // The bytes have reached the client before the other end goes, so only the way it goes differs
    // between the two rounds.
    ASSERT_EQ(pf::SocketWaitReadable(c.client, kLongUs), 1);
    EXPECT_EQ(abort ? pf::SocketAbort(c.served) : pf::SocketClose(c.served), 0);
    // Keeps the destructor from closing the same socket again.
    c.served = pf::kInvalidSocket;
    char buf[16];
    ASSERT_EQ(pf::SocketWaitReadable(c.client, kLongUs), 1);
    const int first = pf::SocketRecv(c.client, buf, sizeof buf);
    if (abort) {
      // A reset may discard what had not yet been read.
      const int next = first == 3
                           ? (pf::SocketWaitReadable(c.client, kLongUs), pf::SocketRecv(c.client, buf, sizeof buf))
                           : first;
      // Either the three bytes are read first and the next receive fails, or the reset has dropped
      // them and the first receive fails already.
      EXPECT_EQ(next, pf::kSocketError);
    } else {
      EXPECT_EQ(first, 3);
      ASSERT_EQ(pf::SocketWaitReadable(c.client, kLongUs), 1);
      EXPECT_EQ(pf::SocketRecv(c.client, buf, sizeof buf), 0);
    }
  }
  EXPECT_EQ(pf::SocketAbort(pf::kInvalidSocket), 0);
}

TEST(Conformance, BothEndsOfAConnectionGiveTheirAddressAndPort) {
  Connected c;
  ASSERT_TRUE(c.ok());
  struct End {
    pf::Socket s;
    bool peer;
    uint16_t port;  // 0: the client's own port, found below
  };
  const uint16_t clientPort = pf::SocketLocalPort(c.client);
  ASSERT_NE(clientPort, 0);
  // The two ends mirror each other: the client's own port is the peer port of the served end, and
  // the other way round.
  const End ends[] = {
      {c.client, false, clientPort}, {c.client, true, c.port}, {c.served, false, c.port}, {c.served, true, clientPort}};
  for (const End& e : ends) {
    // Set back to 0 in each round, so a result left from the round before cannot pass.
    uint32_t ip = 0;
    uint16_t port = 0;
    ASSERT_TRUE(pf::SocketEnd(e.s, e.peer, &ip, &port)) << (e.peer ? "peer" : "own");
    EXPECT_EQ(ip, Loopback());
    EXPECT_EQ(port, e.port) << (e.peer ? "peer" : "own");
  }
  uint32_t ip = 0;
  uint16_t port = 0;
  EXPECT_FALSE(pf::SocketEnd(c.listener, true, &ip, &port)) << "a listening socket has no peer";
  EXPECT_TRUE(pf::SocketEnd(c.listener, false, &ip, &port));
  EXPECT_EQ(port, c.port);
}

TEST(Conformance, AWaitOnManySocketsSaysWhichAreReadable) {
  Connected a;
  ASSERT_TRUE(a.ok());
  pf::Socket second = pf::SocketTcp();
  ASSERT_EQ(pf::SocketConnect(second, Loopback(), a.port), 0);
  pf::Socket served2 = pf::SocketAccept(a.listener);
  ASSERT_NE(served2, pf::kInvalidSocket);
  const pf::Socket socks[] = {a.listener, a.served, served2};
  // Starts as true to show that a time-out clears the flags.
  bool ready[3] = {true, true, true};
  EXPECT_EQ(pf::SocketsWaitReadable(socks, 3, ready, 20 * 1000), 0) << "nothing came";
  EXPECT_FALSE(ready[0] || ready[1] || ready[2]);

  ASSERT_EQ(pf::SocketSend(second, "x", 1), 1);
  ASSERT_EQ(pf::SocketsWaitReadable(socks, 3, ready, kLongUs), 1);
  EXPECT_FALSE(ready[0]);
  EXPECT_FALSE(ready[1]);
  EXPECT_TRUE(ready[2]) << "the connection that was sent to";

  // A connection waiting to be taken makes the listener readable, and a
  // closed peer its connection.
  pf::Socket third = pf::SocketTcp();
  // This connection is never accepted, so it stays in the queue and keeps the listener readable.
  ASSERT_EQ(pf::SocketConnect(third, Loopback(), a.port), 0);
  pf::SocketClose(a.client);
  a.client = pf::kInvalidSocket;
  // served2 still holds its unread byte, so a wait returns at once even if nothing else is ready.
  // The loop repeats until the listener and the closed peer show as well.
  for (int tries = 0; tries < 100 && !(ready[0] && ready[1]); ++tries)
    ASSERT_GE(pf::SocketsWaitReadable(socks, 3, ready, kLongUs), 1);
  EXPECT_TRUE(ready[0]);
  EXPECT_TRUE(ready[1]);
  EXPECT_EQ(pf::SocketsWaitReadable(socks, 0, nullptr, 0), 0) << "no sockets: a time-out at once";
  pf::SocketClose(third);
  pf::SocketClose(served2);
  pf::SocketClose(second);
}

TEST(Conformance, ATakenPortFailsToListenWithTheSystemsTextForIt) {
  pf::Socket first = pf::SocketListen(Loopback(), 0, 1);
  ASSERT_NE(first, pf::kInvalidSocket);
  EXPECT_EQ(pf::SocketListen(Loopback(), pf::SocketLocalPort(first), 1), pf::kInvalidSocket);
  // Read straight after the failed call, before another socket call can replace the code.
  const int err = pf::SocketLastError();
  EXPECT_NE(err, 0);
  char text[200];
  const size_t n = pf::SocketErrorText(err, text, sizeof text);
  EXPECT_GT(n, 3u);
  EXPECT_EQ(n, std::strlen(text));
  // Text such as "error 98" is made up of these characters alone, so the search finds nothing and
  // the check fails.
  EXPECT_NE(std::string(text).find_first_not_of("0123456789 error"), std::string::npos)
      << "the system's own words, not just the number: " << text;
  char cut[4];
  // Four bytes hold three characters and the terminator; the length returned is that of the cut
  // text.
  EXPECT_EQ(pf::SocketErrorText(err, cut, sizeof cut), 3u);
  EXPECT_EQ(std::string(cut), std::string(text, 3));
  EXPECT_EQ(pf::SocketErrorText(err, nullptr, 0), 0u);
  pf::SocketClose(first);
}

TEST(Conformance, NonBlockingSocketsReportWouldBlockAndConnectInTheBackground) {
  pf::Socket listener = pf::SocketListen(Loopback(), 0, 4);
  ASSERT_NE(listener, pf::kInvalidSocket);
  ASSERT_EQ(pf::SocketSetNonBlocking(listener, true), 0);
  const uint16_t port = pf::SocketLocalPort(listener);
  pf::Socket s = pf::SocketTcp();
  ASSERT_NE(s, pf::kInvalidSocket);
  ASSERT_EQ(pf::SocketSetNonBlocking(s, true), 0);
  const int started = pf::SocketConnectStart(s, Loopback(), port);
  // 0 means connected at once, 1 that the connect is still under way.
  ASSERT_TRUE(started == 0 || started == 1) << started;
  if (started == 1) {
    // Becoming writable marks the end of the attempt; whether it succeeded is what
    // SocketConnectResult tells next.
    ASSERT_EQ(pf::SocketWaitWritable(s, kLongUs), 1);
  }
  EXPECT_EQ(pf::SocketConnectResult(s), 0);
  pf::Socket served = pf::SocketAccept(listener);
  ASSERT_NE(served, pf::kInvalidSocket);
  char b;
  EXPECT_EQ(pf::SocketRecv(s, &b, 1), pf::kSocketError) << "nothing to read yet";
  EXPECT_TRUE(pf::SocketErrorIsWouldBlock(pf::SocketLastError())) << pf::SocketLastError();
  // The accepted socket is blocking, though its listener is not.
  ASSERT_EQ(pf::SocketSend(s, "x", 1), 1);
  // A non-blocking socket could look before the byte has come and fail; a blocking one waits for
  // it.
  EXPECT_EQ(pf::SocketRecv(served, &b, 1), 1);
  EXPECT_EQ(b, 'x');
  pf::SocketClose(served);
  pf::SocketClose(s);
  pf::SocketClose(listener);
}

TEST(Conformance, AFailedConnectLeavesAnErrorThatIsNotTryAgain) {
  // A port that was free a moment ago, with nobody listening on it now.
  pf::Socket probe = pf::SocketListen(Loopback(), 0, 1);
  ASSERT_NE(probe, pf::kInvalidSocket);
  const uint16_t port = pf::SocketLocalPort(probe);
  pf::SocketClose(probe);
  pf::Socket s = pf::SocketTcp();
  ASSERT_NE(s, pf::kInvalidSocket);
  EXPECT_EQ(pf::SocketConnect(s, Loopback(), port), pf::kSocketError);
  const int err = pf::SocketLastError();
  EXPECT_NE(err, 0);
  EXPECT_FALSE(pf::SocketErrorIsWouldBlock(err)) << err;
  pf::SocketClose(s);
  EXPECT_EQ(pf::SocketClose(pf::kInvalidSocket), 0) << "closing no socket is no failure";
  // The error must come at once, not after the ten seconds of the time-out.
  EXPECT_EQ(pf::SocketWaitReadable(pf::kInvalidSocket, kLongUs), pf::kSocketError);
  EXPECT_EQ(pf::SocketWaitWritable(pf::kInvalidSocket, kLongUs), pf::kSocketError);
  bool r = true, w = true;
  EXPECT_EQ(pf::SocketWaitReadWrite(pf::kInvalidSocket, kLongUs, &r, &w), pf::kSocketError);
}

TEST(Conformance, ASendCapHoldsOnlyOnTheThreadThatSetIt) {
  Connected c;
  ASSERT_TRUE(c.ok());
  const char text[] = "0123456789";
  pf::SetSendLimitForTest(3);
  // A capped send reports the 3 bytes it took, like any partial send, and leaves the rest to the
  // caller.
  EXPECT_EQ(pf::SocketSend(c.client, text, 10), 3);
  int otherSent = 0;
  std::thread other([&] { otherSent = pf::SocketSend(c.client, text, 10); });
  // Joined before the next send, which fixes the order of the bytes checked at the end.
  other.join();
  EXPECT_EQ(otherSent, 10) << "another thread's sends are not capped";
  pf::SetSendLimitForTest(0);
  EXPECT_EQ(pf::SocketSend(c.client, text, 10), 10);
  char buf[32];
  int got = 0;
  // 3 + 10 + 10 bytes are due, and the stream may hand them over in any pieces.
  while (got < 23 && pf::SocketWaitReadable(c.served, kLongUs) == 1) {
    const int n = pf::SocketRecv(c.served, buf + got, sizeof buf - got);
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(std::string(buf, got),
            "012"
            "0123456789"
            "0123456789");
}

TEST(Conformance, AddressesConvertBetweenTextAndNumbers) {
  EXPECT_EQ(pf::DottedToAddress("127.0.0.1"), Loopback());
  EXPECT_EQ(pf::DottedToAddress("not an address"), 0xFFFFFFFFu);
  EXPECT_EQ(pf::DottedToAddress(nullptr), 0xFFFFFFFFu);
  EXPECT_STREQ(pf::AddressToDotted(pf::HostToNet32(0x7F0A0B0Cu)), "127.10.11.12");
  uint32_t resolved = 0;
  ASSERT_TRUE(pf::ResolveHostName("127.0.0.2", &resolved));
  EXPECT_EQ(resolved, pf::HostToNet32(0x7F000002u));
  char name[256];
  EXPECT_TRUE(pf::LocalHostName(name, sizeof name));
  EXPECT_GT(std::strlen(name), 0u);
}

// ----------------------------------------------------------- wake-up ----

TEST(Conformance, ARaiseFromAnotherThreadEndsAWaitWithNoTimeOut) {
  pf::Wake w = pf::WakeCreate();
  ASSERT_NE(w, nullptr);
  std::atomic<bool> waiting{false};
  std::thread raiser([&] {
    while (!waiting.load()) pf::SleepMs(1);
    // Leaves the main thread time to get from setting the flag into the wait, so that the raise
    // meets a waiter.
    pf::SleepMs(20);
    pf::WakeRaise(w);
  });
  waiting = true;
  // With no socket and no time-out, only the raise can end this wait.
  EXPECT_EQ(pf::WaitSocketOrWake(pf::kInvalidSocket, 0, w, -1), pf::kWaitWoken);
  // The raiser uses w, so it must have ended before w is destroyed.
  raiser.join();
  pf::WakeDestroy(w);
}

// ------------------------------------------------- named objects ----

class ConformanceShared : public ::testing::Test {
 protected:
  // A prefix of its own keeps "Race" and "Owned" from meeting the same names in another run on
  // this machine.
  void SetUp() override { pf::SetSharedNamePrefix(testsupport::UniqueSharedNamePrefix().c_str()); }
  void TearDown() override { pf::SetSharedNamePrefix(""); }
};

// Threads that create or open the same name at once: exactly one of them is
// told it was first, and all of them see the same bytes.
TEST_F(ConformanceShared, AmongOpenersAtOnceExactlyOneIsFirst) {
  const int kOpeners = 6;
  pf::SharedMemory handles[kOpeners] = {};
  bool existed[kOpeners] = {};
  std::atomic<bool> go{false};
  std::thread threads[kOpeners];
  for (int i = 0; i < kOpeners; ++i) {
    // i is captured by value since the loop changes it; each thread writes only its own elements
    // of handles and existed, so they need no lock.
    threads[i] = std::thread([&, i] {
      while (!go.load()) std::this_thread::yield();
      handles[i] = pf::SharedMemoryCreate("Race", 256, &existed[i], 5000);
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  int first = 0;
  for (int i = 0; i < kOpeners; ++i) {
    ASSERT_NE(handles[i], nullptr) << i;
    if (!existed[i]) ++first;
  }
  EXPECT_EQ(first, 1);
  // Two different handles are mapped, so a byte written through one and read through the other
  // shows that the memory is shared.
  char* a = static_cast<char*>(pf::SharedMemoryMap(handles[0]));
  char* b = static_cast<char*>(pf::SharedMemoryMap(handles[kOpeners - 1]));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a[100] = 42;
  EXPECT_EQ(b[100], 42);
  pf::SharedMemoryUnmap(handles[0], a);
  pf::SharedMemoryUnmap(handles[kOpeners - 1], b);
  for (pf::SharedMemory h : handles) pf::SharedMemoryClose(h);
  // Starts as true, so only the call can make it false.
  bool again = true;
  pf::SharedMemory fresh = pf::SharedMemoryCreate("Race", 256, &again);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(again) << "gone with its last handle";
  pf::SharedMemoryClose(fresh);
}

// The creator that asks for ownership holds the lock on return: another
// handle's bounded wait runs out until the creator lets go.
TEST_F(ConformanceShared, ACreatorThatAsksOwnsTheNewLockAtOnce) {
  bool existed = true;
  pf::NamedLock mine = pf::NamedLockCreate("Owned", true, &existed);
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(existed);
  // Asks for ownership as well, but the lock already exists, so it gets a handle and not the lock.
  pf::NamedLock theirs = pf::NamedLockCreate("Owned", true, &existed);
  ASSERT_NE(theirs, nullptr);
  EXPECT_TRUE(existed);
  int before = -2, after = -2;
  // The wait runs on another thread because a named lock belongs to a thread: the owner, waiting
  // on its own lock, could simply get it again.
  std::thread other([&] { before = pf::NamedLockWaitFor(theirs, 20); });
  other.join();
  EXPECT_EQ(before, 0) << "the creator holds it";
  EXPECT_TRUE(pf::NamedLockRelease(mine));
  std::thread later([&] {
    after = pf::NamedLockWaitFor(theirs, 5000);
    // Released by the thread that took it, and only if the wait really got it.
    if (after == 1) pf::NamedLockRelease(theirs);
  });
  later.join();
  EXPECT_EQ(after, 1);
  pf::NamedLockClose(theirs);
  pf::NamedLockClose(mine);
}

// -------------------------------------------------- files and system ----

TEST(Conformance, PathsAreMappedToTheSystemSeparatorAndFound) {
  char exe[1024];
  const size_t n = pf::ExecutablePath(exe, sizeof exe);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::strlen(exe), n);
  EXPECT_TRUE(pf::PathExists(exe));
  std::string missing = std::string(exe) + ".no-such-file";
  EXPECT_FALSE(pf::PathExists(missing.c_str()));

  char native[64];
  ASSERT_TRUE(pf::NativePath("data\\package.cfg", native, sizeof native));
  char mixed[64];
  ASSERT_TRUE(pf::NativePath("data/package.cfg", mixed, sizeof mixed));
  EXPECT_STREQ(native, mixed) << "either separator maps to the system's";
  // Each separator is replaced one for one, so the length stays at 16.
  EXPECT_EQ(std::strlen(native), std::strlen("data\\package.cfg"));
  const char sep = native[4];
  EXPECT_TRUE(sep == '/' || sep == '\\');
  char tiny[4];
  // 16 characters and the terminator do not fit in 4 bytes. The call refuses and does not cut,
  // unlike ExecutablePath below.
  EXPECT_FALSE(pf::NativePath("data\\package.cfg", tiny, sizeof tiny));

  char cut[8];
  // Filled with x so that the terminator must come from the call.
  std::memset(cut, 'x', sizeof cut);
  const size_t cutLength = pf::ExecutablePath(cut, sizeof cut);
  EXPECT_EQ(cutLength, sizeof cut - 1);
  EXPECT_EQ(std::strlen(cut), cutLength) << "a cut path stays terminated";
}

TEST(Conformance, RandomBytesDifferAndSecretsAreWiped) {
  unsigned char a[32] = {0}, b[32] = {0};
  ASSERT_TRUE(pf::SystemRandom(a, sizeof a));
  ASSERT_TRUE(pf::SystemRandom(b, sizeof b));
  // Two random draws of 32 bytes agree with a chance of 1 in 2^256, so equal buffers mean a source
  // that repeats itself.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  pf::WipeSecret(a, sizeof a);
  for (unsigned char c : a) ASSERT_EQ(c, 0);
  pf::WipeSecret(nullptr, 8);  // nothing to wipe
}

TEST(Conformance, RegisteredMessageNamesGiveOneNumberPerName) {
  const unsigned int a = pf::RegisterMessageName("CnConformanceMessage");
  // 0xC000 to 0xFFFF is the range Windows uses for registered window messages; the 0 for an empty
  // name lies outside it.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(pf::RegisterMessageName("CnConformanceMessage"), a);
  EXPECT_EQ(pf::RegisterMessageName("CNCONFORMANCEMESSAGE"), a) << "names are case-blind";
  EXPECT_NE(pf::RegisterMessageName("CnConformanceOther"), a);
  EXPECT_EQ(pf::RegisterMessageName(""), 0u);
}

TEST(Conformance, LibrariesThatDoNotExistAreNotOpened) {
  EXPECT_EQ(pf::OpenLibrary("cn-no-such-library-here"), nullptr);
  EXPECT_EQ(pf::LibrarySymbol(nullptr, "anything"), nullptr);
  pf::CloseLibrary(nullptr);  // nothing to close
}

}  // namespace
