// The send and receive paths allocate nothing per message: every operator new
// of the process (game thread, worker, the echo thread) is counted while many
// messages go round a loopback echo.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "cn/network.h"
#include "tests/unit/network/net_test_env.h"

namespace {
std::atomic<long> g_news{0};
std::atomic<bool> g_counting{false};
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_news.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_news.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(NoAllocationPerMessage, ManyMessagesRoundAnEchoAllocateNothing) {
  ASSERT_TRUE(InitWinSock());
  nettest::WorkDir work;
  ASSERT_TRUE(work.error().empty()) << work.error();
  nettest::RawServer server;
  CNetwork* net = nullptr;
  ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(nettest::WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
  // Echo every byte back; the client's ids 2000 are encrypted both ways with
  // the same key, so an echoed package decodes as a received one.
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    static char buf[65536];
    while (!stop.load()) {
      pollfd p = {server.fd(), POLLIN, 0};
      if (poll(&p, 1, 10) != 1) continue;
      ssize_t n = recv(server.fd(), buf, sizeof buf, 0);
      if (n <= 0) return;
      ssize_t done = 0;
      while (done < n) {
        ssize_t w = send(server.fd(), buf + done, size_t(n - done), MSG_NOSIGNAL);
        if (w <= 0) return;
        done += w;
      }
    }
  });
  uint8_t rec[16] = {1, 2, 3};
  auto roundTrips = [&](int count) {
    for (int i = 0; i < count; ++i) {
      rec[0] = uint8_t(i);
      while (!net->SendMsg(2000, rec, sizeof rec)) std::this_thread::yield();
      tagCSSvrPkg* got = nullptr;
      while ((got = net->RecvMsg()) == nullptr) std::this_thread::yield();
      if (got->abyBody[0] != uint8_t(i)) return false;
      net->FreeRecvMsg(got);
    }
    return true;
  };
  ASSERT_TRUE(roundTrips(100));  // warm up
  // The counter itself sees an allocation.
  g_counting = true;
  delete new int(5);
  g_counting = false;
  ASSERT_EQ(g_news.exchange(0), 1);
  g_counting = true;
  bool inOrder = roundTrips(3000);
  g_counting = false;
  stop = true;
  echo.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(g_news.load(), 0) << "allocations during 3,000 round trips";
  EXPECT_EQ(net->GetReadPkgs(), 3100u);
  CNetwork::Destroy(net);
  UnInitWinSock();
}

}  // namespace
