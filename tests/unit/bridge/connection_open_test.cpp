// Opening and closing one end of the bridge in this process: the four named
// objects it holds on this system (names and exact sizes), the states and
// queue pointers, what a failed Init leaves behind, and an Init that has to
// wait for a lock another handle holds.
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "cn/bridge.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "tests/support/unique_prefix.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_os.h"

namespace {

// Opens the protected operations for the test.
class Probe : public CDummyNetwork {
 public:
  explicit Probe(bool serverEnd) : CDummyNetwork(serverEnd) {}
  ~Probe() override = default;
  using CDummyNetwork::Close;
  using CDummyNetwork::Init;
  void* RecvView() const { return m_pSharedRecvView; }
  void* SendView() const { return m_pSendPkgPool; }
};

struct Object {
  const char* name;  // as the other process opens it
  long size;         // bytes of the object; -1: not checked (a lock)
};
const Object kObjects[] = {
    {"VORNRecvMsgData", 3147296},
    {"VORNSendMsgData", 1050144},
    {"VORNRecvMsgMute", -1},
    {"VORNSendMsgMute", -1},
};

class DummyInit : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = testsupport::UniqueSharedNamePrefix();
    cn::platform::SetSharedNamePrefix(prefix_.c_str());
  }
  void TearDown() override { cn::platform::SetSharedNamePrefix(""); }
  // The object's file in the shared memory file system.
  std::string File(const char* name) const { return "/dev/shm/" + prefix_ + name; }
  bool Exists(const char* name) const { return testsupport::PathExists(File(name)); }
  std::string prefix_;
};

TEST_F(DummyInit, OpenEndHoldsTheFourNamedObjectsOfTheirSizesAndCloseRemovesThem) {
  for (bool serverEnd : {false, true}) {
    Probe* net = new Probe(serverEnd);
    EXPECT_EQ(net->GetState(), NETWORK_STATE_INIT);
    ASSERT_TRUE(net->Init()) << serverEnd;
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED);
    for (const Object& o : kObjects) {
      const long long size = testsupport::FileSize(File(o.name));
      ASSERT_GE(size, 0) << o.name;
      if (o.size >= 0) {
        EXPECT_EQ(size, o.size) << o.name;
      }
    }
    char* recv = static_cast<char*>(net->RecvView());
    char* send = static_cast<char*>(net->SendView());
    EXPECT_EQ(reinterpret_cast<char*>(g_pFreeRecvQueue), recv + 3146752);
    EXPECT_EQ(reinterpret_cast<char*>(g_pUsedRecvQueue), recv + 3147024);
    EXPECT_EQ(reinterpret_cast<char*>(g_pFreeSendQueue), send + 1049600);
    EXPECT_EQ(reinterpret_cast<char*>(g_pUsedSendQueue), send + 1049872);
    // Alone, this end was the first: both free queues hold the 64 slots.
    EXPECT_EQ(g_pFreeRecvQueue->Front(), recv);
    EXPECT_EQ(g_pFreeSendQueue->Front(), send);
    EXPECT_EQ(g_pFreeRecvQueue->m_nTail, 64);
    EXPECT_EQ(g_pFreeSendQueue->m_nTail, 64);
    net->Close();
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CLOSING);
    // Nothing keeps pointing into the views that are gone.
    EXPECT_EQ(g_pFreeRecvQueue, nullptr);
    EXPECT_EQ(g_pFreeSendQueue, nullptr);
    for (const Object& o : kObjects) EXPECT_FALSE(Exists(o.name)) << o.name << " left behind";
    CNetwork::Destroy(net);  // Close again is harmless
  }
}

// An object of another size under an area's name (left by something that is
// not a bridge) makes Init fail; it must give up both locks and close what it
// had opened, so that nothing of it is left for the other process to wait on.
TEST_F(DummyInit, FailedInitReleasesAndClosesWhatItAcquired) {
  struct Case {
    const char* blocked;  // the area held with a wrong size
    const char* other;    // the other area
    size_t otherSize;
  };
  const Case cases[] = {
      {"VORNRecvMsgData", "VORNSendMsgData", BRIDGE_SEND_AREA_SIZE},
      {"VORNSendMsgData", "VORNRecvMsgData", BRIDGE_RECV_AREA_SIZE},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    cn::platform::SharedMemory wrong = cn::platform::SharedMemoryCreate(c.blocked, 4096, nullptr);
    ASSERT_NE(wrong, nullptr);
    static char notABridge;
    CNetwork* net = reinterpret_cast<CNetwork*>(&notABridge);  // must be overwritten
    EXPECT_FALSE(CDummyNetwork::CreateDummy(&net, false)) << c.blocked;
    EXPECT_EQ(net, nullptr);
    EXPECT_EQ(g_pFreeRecvQueue, nullptr);
    EXPECT_EQ(g_pFreeSendQueue, nullptr);
    bool existed = true;
    for (const char* lockName : {"VORNRecvMsgMute", "VORNSendMsgMute"}) {
      cn::platform::NamedLock lock = cn::platform::NamedLockCreate(lockName, false, &existed);
      ASSERT_NE(lock, nullptr);
      EXPECT_FALSE(existed) << lockName << " still open after the failed Init";
      cn::platform::NamedLockClose(lock);
    }
    cn::platform::SharedMemory other = cn::platform::SharedMemoryCreate(c.other, c.otherSize, &existed);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(existed) << c.other << " still open after the failed Init";
    cn::platform::SharedMemoryClose(other);
    std::vector<std::string> texts = log.Texts();
    EXPECT_EQ(texts, std::vector<std::string>{std::string("bridge: cannot map the area ") + c.blocked});
    cn::platform::SharedMemoryClose(wrong);
  }
}

// Init sets the queues up while it holds both locks, so it waits for a lock
// held elsewhere and goes on once it is given up. Threads of one process
// with handles of their own meet as two processes would.
TEST_F(DummyInit, InitWaitsForEitherLockHeldElsewhere) {
  for (const char* lockName : {"VORNRecvMsgMute", "VORNSendMsgMute"}) {
    cn::platform::NamedLock lock = cn::platform::NamedLockCreate(lockName, false, nullptr);
    ASSERT_NE(lock, nullptr);
    ASSERT_TRUE(cn::platform::NamedLockWait(lock));
    std::atomic<int> result{-1};
    CNetwork* net = nullptr;
    std::thread opener([&] { result = CDummyNetwork::CreateDummy(&net, false) ? 1 : 0; });
    for (int i = 0; i < 200 && result.load() < 0; ++i) cn::platform::SleepMs(1);
    EXPECT_EQ(result.load(), -1) << "Init did not wait for " << lockName;
    EXPECT_TRUE(cn::platform::NamedLockRelease(lock));
    opener.join();
    EXPECT_EQ(result.load(), 1);
    CNetwork::Destroy(net);
    cn::platform::NamedLockClose(lock);
  }
}

}  // namespace
