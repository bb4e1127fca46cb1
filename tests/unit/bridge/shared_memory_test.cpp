// Named shared memory and named locks: who is first, lifetime, zero fill,
// size checks, recursion and cross-thread exclusion. Two handles opened in one
// process count as two openers, as two processes would.
#include <atomic>
#include <cstring>
#include <thread>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "tests/unit/bridge/unique_prefix.h"

namespace {

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetSharedNamePrefix(UniqueBridgePrefix().c_str()); }
  void TearDown() override { platform::SetSharedNamePrefix(""); }
};

TEST_F(SharedMemoryTest, SecondOpenerSeesFirstsBytesAndLastCloseRemovesObject) {
  bool existed = true;
  platform::SharedMemory a = platform::SharedMemoryCreate("Area", 5000, &existed);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(existed);
  char* va = static_cast<char*>(platform::SharedMemoryMap(a));
  ASSERT_NE(va, nullptr);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(va[i], 0) << "new object not zeroed at " << i;
  strcpy(va + 4990, "hello");

  platform::SharedMemory b = platform::SharedMemoryCreate("Area", 5000, &existed);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(existed);
  char* vb = static_cast<char*>(platform::SharedMemoryMap(b));
  ASSERT_NE(vb, nullptr);
  EXPECT_NE(va, vb);
  EXPECT_STREQ(vb + 4990, "hello");

  // One opener leaving keeps the object for the other.
  platform::SharedMemoryUnmap(a, va);
  platform::SharedMemoryClose(a);
  platform::SharedMemory c = platform::SharedMemoryCreate("Area", 5000, &existed);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(existed);
  platform::SharedMemoryClose(c);
  EXPECT_STREQ(vb + 4990, "hello");

  // The last one leaving removes it: the next create is first, with zeros.
  platform::SharedMemoryUnmap(b, vb);
  platform::SharedMemoryClose(b);
  platform::SharedMemory d = platform::SharedMemoryCreate("Area", 5000, &existed);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(existed);
  char* vd = static_cast<char*>(platform::SharedMemoryMap(d));
  ASSERT_NE(vd, nullptr);
  EXPECT_EQ(vd[4990], 0);
  platform::SharedMemoryUnmap(d, vd);
  platform::SharedMemoryClose(d);
}

TEST_F(SharedMemoryTest, ExistingObjectOfAnotherSizeIsRefused) {
  platform::SharedMemory a = platform::SharedMemoryCreate("Sized", 4096, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(platform::SharedMemoryCreate("Sized", 4097, nullptr), nullptr);
  EXPECT_EQ(platform::SharedMemoryCreate("Sized", 100, nullptr), nullptr);
  platform::SharedMemoryClose(a);
}

TEST_F(SharedMemoryTest, PrefixSeparatesObjectsOfTheSameName) {
  bool existed = true;
  platform::SharedMemory a = platform::SharedMemoryCreate("Same", 64, &existed);
  ASSERT_NE(a, nullptr);
  std::string other = std::string(platform::SharedNamePrefix()) + "other_";
  platform::SetSharedNamePrefix(other.c_str());
  platform::SharedMemory b = platform::SharedMemoryCreate("Same", 64, &existed);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(existed);
  platform::SharedMemoryClose(b);
  platform::SharedMemoryClose(a);
}

TEST_F(SharedMemoryTest, LockReportsFirstAndIsRemovedWithItsLastHandle) {
  bool existed = true;
  platform::NamedLock a = platform::NamedLockCreate("Mute", false, &existed);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(existed);
  platform::NamedLock b = platform::NamedLockCreate("Mute", true, &existed);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(existed);
  // An opener of an existing lock gets no ownership, whatever it asked for.
  EXPECT_FALSE(platform::NamedLockRelease(b));
  platform::NamedLockClose(a);
  platform::NamedLockClose(b);
  platform::NamedLock c = platform::NamedLockCreate("Mute", false, &existed);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(existed);
  platform::NamedLockClose(c);
}

TEST_F(SharedMemoryTest, LockIsRecursiveAndExcludesOtherThreadsUntilFullyReleased) {
  platform::NamedLock lock = platform::NamedLockCreate("Rec", true, nullptr);
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(platform::NamedLockWait(lock));  // second level on top of initial ownership
  std::atomic<int> stage{0};
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    stage = 1;
    acquired = platform::NamedLockWait(lock);
    stage = 2;
    platform::NamedLockRelease(lock);
  });
  while (stage.load() < 1) std::this_thread::yield();
  EXPECT_TRUE(platform::NamedLockRelease(lock));
  // One level is still held: the other thread must not have got in.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(stage.load(), 1);
  EXPECT_TRUE(platform::NamedLockRelease(lock));
  other.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(stage.load(), 2);
  EXPECT_FALSE(platform::NamedLockRelease(lock));  // nothing left to release
  platform::NamedLockClose(lock);
}

TEST_F(SharedMemoryTest, ClosingAHeldLockLetsTheOtherHandleIn) {
  platform::NamedLock held = platform::NamedLockCreate("Held", true, nullptr);
  platform::NamedLock other = platform::NamedLockCreate("Held", false, nullptr);
  ASSERT_NE(held, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(platform::NamedLockWait(held));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    got = platform::NamedLockWait(other);
    platform::NamedLockRelease(other);
  });
  platform::NamedLockClose(held);  // gives up both levels
  waiter.join();
  EXPECT_TRUE(got.load());
  platform::NamedLockClose(other);
}

// A holder that ends without giving the lock up (a thread here; a process
// that died is the same to the lock) leaves it to the next wait, which
// proceeds; the lock then works as before, through either handle.
TEST_F(SharedMemoryTest, LockOfAHolderThatEndedIsTakenOverByTheNextWait) {
  platform::NamedLock mine = platform::NamedLockCreate("Dead", false, nullptr);
  platform::NamedLock theirs = platform::NamedLockCreate("Dead", false, nullptr);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> held{false};
    std::thread holder([&] {
      held = platform::NamedLockWait(theirs) && platform::NamedLockWait(theirs);  // two levels
    });
    holder.join();  // ends holding both levels
    ASSERT_TRUE(held.load());
    ASSERT_TRUE(platform::NamedLockWait(theirs)) << round;  // taken over here
    EXPECT_TRUE(platform::NamedLockRelease(theirs));
    EXPECT_FALSE(platform::NamedLockRelease(theirs)) << "nothing is left to give up";
    std::atomic<bool> got{false};
    std::thread other([&] {
      got = platform::NamedLockWait(mine);
      platform::NamedLockRelease(mine);
    });
    other.join();
    EXPECT_TRUE(got.load()) << "the lock stayed held after the takeover";
  }
  platform::NamedLockClose(mine);
  platform::NamedLockClose(theirs);
}

// A bounded wait for a lock another thread holds gives up (0) and leaves
// nothing held; once the holder lets go, the next bounded wait has it, and a
// bounded wait by the holder itself goes one level deeper at once.
TEST_F(SharedMemoryTest, BoundedWaitGivesUpWhileHeldAndHasTheLockAfterwards) {
  platform::NamedLock mine = platform::NamedLockCreate("Bounded", false, nullptr);
  platform::NamedLock theirs = platform::NamedLockCreate("Bounded", false, nullptr);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    if (platform::NamedLockWaitFor(theirs, 0) != 1) return;
    EXPECT_EQ(platform::NamedLockWaitFor(theirs, 0), 1) << "a second level for the holder";
    stage = 1;
    while (stage.load() != 2) platform::SleepMs(1);
    platform::NamedLockRelease(theirs);
    platform::NamedLockRelease(theirs);
    stage = 3;
  });
  while (stage.load() == 0) platform::SleepMs(1);
  const int waits[] = {0, 1, 20};
  for (int ms : waits) EXPECT_EQ(platform::NamedLockWaitFor(mine, ms), 0) << ms << " ms";
  EXPECT_FALSE(platform::NamedLockRelease(mine)) << "a wait that gave up holds nothing";
  stage = 2;
  while (stage.load() != 3) platform::SleepMs(1);
  holder.join();
  EXPECT_EQ(platform::NamedLockWaitFor(mine, 20), 1);
  EXPECT_TRUE(platform::NamedLockRelease(mine));
  EXPECT_EQ(platform::NamedLockWaitFor(nullptr, 1), -1);
  platform::NamedLockClose(mine);
  platform::NamedLockClose(theirs);
}

TEST_F(SharedMemoryTest, BadNamesAndSizesAreRefused) {
  EXPECT_EQ(platform::SharedMemoryCreate("", 10, nullptr), nullptr);
  EXPECT_EQ(platform::SharedMemoryCreate(nullptr, 10, nullptr), nullptr);
  EXPECT_EQ(platform::SharedMemoryCreate("Zero", 0, nullptr), nullptr);
  EXPECT_EQ(platform::NamedLockCreate("", false, nullptr), nullptr);
}

}  // namespace
