// The send and receive paths allocate nothing per message: every operator new
// of the process (game thread, worker, the echo thread) is counted while many
// messages go round a loopback echo.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/net_test_env.h"

namespace {
std::atomic<long> g_news{0};
std::atomic<bool> g_counting{false};
// The size of the first allocation counted, so that a failure says what it was.
std::atomic<std::size_t> g_firstSize{0};
}  // namespace

// Every replaceable form goes through one counting allocator and one release,
// kept out of line so that the compiler never pairs an inlined malloc/free
// with a new/delete it can see. Aligned forms are counted as well, so that
// no allocation of the paths can slip past the count.
// Over-aligned blocks are carved out of a larger malloc block, with the
// malloc block's address kept just before the aligned one (the C library of
// every system has malloc, not all have posix_memalign).
namespace {
const std::size_t kPlain = alignof(std::max_align_t);
__attribute__((noinline)) void* CountedAlloc(std::size_t n, std::size_t align) {
  if (g_counting.load(std::memory_order_relaxed) && g_news.fetch_add(1, std::memory_order_relaxed) == 0)
    g_firstSize.store(n, std::memory_order_relaxed);
  if (n == 0) n = 1;
  if (align <= kPlain) return std::malloc(n);
  if (n > SIZE_MAX - align - sizeof(void*)) return nullptr;
  void* raw = std::malloc(n + align + sizeof(void*));
  if (!raw) return nullptr;
  std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(align - 1);
  reinterpret_cast<void**>(at)[-1] = raw;
  return reinterpret_cast<void*>(at);
}
__attribute__((noinline)) void CountedFree(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void CountedFreeAligned(void* p, std::align_val_t a) noexcept {
  if (!p || std::size_t(a) <= kPlain) return std::free(p);
  std::free(static_cast<void**>(p)[-1]);
}
void* CountedAllocOrThrow(std::size_t n, std::size_t align) {
  void* p = CountedAlloc(n, align);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return CountedAllocOrThrow(n, kPlain); }
void* operator new[](std::size_t n) { return CountedAllocOrThrow(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return CountedAllocOrThrow(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return CountedAllocOrThrow(n, std::size_t(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return CountedAlloc(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return CountedAlloc(n, std::size_t(a));
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t a) noexcept { CountedFreeAligned(p, a); }
void operator delete[](void* p, std::align_val_t a) noexcept { CountedFreeAligned(p, a); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { CountedFreeAligned(p, a); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { CountedFreeAligned(p, a); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { CountedFreeAligned(p, a); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept { CountedFreeAligned(p, a); }

namespace {

TEST(NoAllocationPerMessage, ManyMessagesRoundAnEchoAllocateNothing) {
  ASSERT_TRUE(InitWinSock());
  testsupport::WorkDir work;
  ASSERT_TRUE(work.error().empty()) << work.error();
  testsupport::RawServer server;
  CNetwork* net = nullptr;
  ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
  // Whatever fails below, the echo thread is stopped and joined and the
  // connection destroyed before the test returns.
  std::atomic<bool> stop{false};
  std::thread echo;
  struct Cleanup {
    std::atomic<bool>& stop;
    std::thread& echo;
    CNetwork*& net;
    ~Cleanup() {
      g_counting = false;
      stop = true;
      if (echo.joinable()) echo.join();
      CNetwork::Destroy(net);
      UnInitWinSock();
    }
  } cleanup{stop, echo, net};
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(testsupport::WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
  // Echo every byte back; the client's ids 2000 are encrypted both ways with
  // the same key, so an echoed package decodes as a received one.
  echo = std::thread([&] {
    static char buf[65536];
    while (!stop.load()) {
      if (cn::platform::SocketWaitReadable(server.fd(), 10 * 1000) != 1) continue;
      int n = cn::platform::SocketRecv(server.fd(), buf, sizeof buf);
      if (n <= 0) return;
      if (!testsupport::SendAll(server.fd(), buf, size_t(n))) return;
    }
  });
  uint8_t rec[16] = {1, 2, 3};
  // Each round trip gets 5 s; a stuck one ends the run as a failure.
  auto roundTrips = [&](int count) {
    for (int i = 0; i < count; ++i) {
      rec[0] = uint8_t(i);
      int64_t end = testsupport::NowMs() + 5000;
      while (!net->SendMsg(2000, rec, sizeof rec))
        if (testsupport::NowMs() > end) return false;
      tagCSSvrPkg* got = nullptr;
      while ((got = net->RecvMsg()) == nullptr)
        if (testsupport::NowMs() > end) return false;
      if (got->abyBody[0] != uint8_t(i)) return false;
      net->FreeRecvMsg(got);
    }
    return true;
  };
  ASSERT_TRUE(roundTrips(100));  // warm up
  // The counter sees an allocation (a direct call: the compiler may drop a
  // new-expression whose result goes unused, but not this).
  g_counting = true;
  void* volatile probe = ::operator new(sizeof(int));
  g_counting = false;
  ::operator delete(probe);
  ASSERT_EQ(g_news.exchange(0), 1) << "another thread allocated while the probe was counted; first size "
                                   << g_firstSize.load();
  g_counting = true;
  bool inOrder = roundTrips(3000);
  g_counting = false;
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(g_news.load(), 0) << "allocations during 3,000 round trips, the first of " << g_firstSize.load()
                              << " bytes";
  EXPECT_EQ(net->GetReadPkgs(), 3100u);
}

}  // namespace
