// Named shared memory and named locks: who is first, lifetime, zero fill,
// size checks, recursion and cross-thread exclusion. Two handles opened in one
// process count as two openers, as two processes would.
#include <atomic>
#include <cstring>
#include <thread>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/support/unique_prefix.h"

namespace {

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { cn::platform::SetSharedNamePrefix(testsupport::UniqueSharedNamePrefix().c_str()); }
  void TearDown() override { cn::platform::SetSharedNamePrefix(""); }
};

TEST_F(SharedMemoryTest, SecondOpenerSeesFirstsBytesAndLastCloseRemovesObject) {
  bool existed = true;
  cn::platform::SharedMemory a = cn::platform::SharedMemoryCreate("Area", 5000, &existed);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(existed);
  char* va = static_cast<char*>(cn::platform::SharedMemoryMap(a));
  ASSERT_NE(va, nullptr);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(va[i], 0) << "new object not zeroed at " << i;
  strcpy(va + 4990, "hello");

  cn::platform::SharedMemory b = cn::platform::SharedMemoryCreate("Area", 5000, &existed);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(existed);
  char* vb = static_cast<char*>(cn::platform::SharedMemoryMap(b));
  ASSERT_NE(vb, nullptr);
  EXPECT_NE(va, vb);
  EXPECT_STREQ(vb + 4990, "hello");

  // One opener leaving keeps the object for the other.
  cn::platform::SharedMemoryUnmap(a, va);
  cn::platform::SharedMemoryClose(a);
  cn::platform::SharedMemory c = cn::platform::SharedMemoryCreate("Area", 5000, &existed);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(existed);
  cn::platform::SharedMemoryClose(c);
  EXPECT_STREQ(vb + 4990, "hello");

  // The last one leaving removes it: the next create is first, with zeros.
  cn::platform::SharedMemoryUnmap(b, vb);
  cn::platform::SharedMemoryClose(b);
  cn::platform::SharedMemory d = cn::platform::SharedMemoryCreate("Area", 5000, &existed);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(existed);
  char* vd = static_cast<char*>(cn::platform::SharedMemoryMap(d));
  ASSERT_NE(vd, nullptr);
  EXPECT_EQ(vd[4990], 0);
  cn::platform::SharedMemoryUnmap(d, vd);
  cn::platform::SharedMemoryClose(d);
}

TEST_F(SharedMemoryTest, ExistingObjectOfAnotherSizeIsRefused) {
  cn::platform::SharedMemory a = cn::platform::SharedMemoryCreate("Sized", 4096, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cn::platform::SharedMemoryCreate("Sized", 4097, nullptr), nullptr);
  EXPECT_EQ(cn::platform::SharedMemoryCreate("Sized", 100, nullptr), nullptr);
  cn::platform::SharedMemoryClose(a);
}

TEST_F(SharedMemoryTest, PrefixSeparatesObjectsOfTheSameName) {
  bool existed = true;
  cn::platform::SharedMemory a = cn::platform::SharedMemoryCreate("Same", 64, &existed);
  ASSERT_NE(a, nullptr);
  std::string other = std::string(cn::platform::SharedNamePrefix()) + "other_";
  cn::platform::SetSharedNamePrefix(other.c_str());
  cn::platform::SharedMemory b = cn::platform::SharedMemoryCreate("Same", 64, &existed);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(existed);
  cn::platform::SharedMemoryClose(b);
  cn::platform::SharedMemoryClose(a);
}

TEST_F(SharedMemoryTest, LockReportsFirstAndIsRemovedWithItsLastHandle) {
  bool existed = true;
  cn::platform::NamedLock a = cn::platform::NamedLockCreate("Mute", false, &existed);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(existed);
  cn::platform::NamedLock b = cn::platform::NamedLockCreate("Mute", true, &existed);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(existed);
  // An opener of an existing lock gets no ownership, whatever it asked for.
  EXPECT_FALSE(cn::platform::NamedLockRelease(b));
  cn::platform::NamedLockClose(a);
  cn::platform::NamedLockClose(b);
  cn::platform::NamedLock c = cn::platform::NamedLockCreate("Mute", false, &existed);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(existed);
  cn::platform::NamedLockClose(c);
}

TEST_F(SharedMemoryTest, LockIsRecursiveAndExcludesOtherThreadsUntilFullyReleased) {
  cn::platform::NamedLock lock = cn::platform::NamedLockCreate("Rec", true, nullptr);
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(cn::platform::NamedLockWait(lock));  // second level on top of initial ownership
  std::atomic<int> stage{0};
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    stage = 1;
    acquired = cn::platform::NamedLockWait(lock);
    stage = 2;
    cn::platform::NamedLockRelease(lock);
  });
  while (stage.load() < 1) std::this_thread::yield();
  EXPECT_TRUE(cn::platform::NamedLockRelease(lock));
  // One level is still held: the other thread must not have got in.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(stage.load(), 1);
  EXPECT_TRUE(cn::platform::NamedLockRelease(lock));
  other.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(stage.load(), 2);
  EXPECT_FALSE(cn::platform::NamedLockRelease(lock));  // nothing left to release
  cn::platform::NamedLockClose(lock);
}

TEST_F(SharedMemoryTest, ClosingAHeldLockLetsTheOtherHandleIn) {
  cn::platform::NamedLock held = cn::platform::NamedLockCreate("Held", true, nullptr);
  cn::platform::NamedLock other = cn::platform::NamedLockCreate("Held", false, nullptr);
  ASSERT_NE(held, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(cn::platform::NamedLockWait(held));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    got = cn::platform::NamedLockWait(other);
    cn::platform::NamedLockRelease(other);
  });
  cn::platform::NamedLockClose(held);  // gives up both levels
  waiter.join();
  EXPECT_TRUE(got.load());
  cn::platform::NamedLockClose(other);
}

// A holder that ends without giving the lock up (a thread here; a process
// that died is the same to the lock) leaves it to the next wait, which
// proceeds; the lock then works as before, through either handle.
TEST_F(SharedMemoryTest, LockOfAHolderThatEndedIsTakenOverByTheNextWait) {
  cn::platform::NamedLock mine = cn::platform::NamedLockCreate("Dead", false, nullptr);
  cn::platform::NamedLock theirs = cn::platform::NamedLockCreate("Dead", false, nullptr);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> held{false};
    std::thread holder([&] {
      held = cn::platform::NamedLockWait(theirs) && cn::platform::NamedLockWait(theirs);  // two levels
    });
    holder.join();  // ends holding both levels
    ASSERT_TRUE(held.load());
    ASSERT_TRUE(cn::platform::NamedLockWait(theirs)) << round;  // taken over here
    EXPECT_TRUE(cn::platform::NamedLockRelease(theirs));
    EXPECT_FALSE(cn::platform::NamedLockRelease(theirs)) << "nothing is left to give up";
    std::atomic<bool> got{false};
    std::thread other([&] {
      got = cn::platform::NamedLockWait(mine);
      cn::platform::NamedLockRelease(mine);
    });
    other.join();
    EXPECT_TRUE(got.load()) << "the lock stayed held after the takeover";
  }
  cn::platform::NamedLockClose(mine);
  cn::platform::NamedLockClose(theirs);
}

// A bounded wait for a lock another thread holds gives up (0) and leaves
// nothing held; once the holder lets go, the next bounded wait has it, and a
// bounded wait by the holder itself goes one level deeper at once.
TEST_F(SharedMemoryTest, BoundedWaitGivesUpWhileHeldAndHasTheLockAfterwards) {
  cn::platform::NamedLock mine = cn::platform::NamedLockCreate("Bounded", false, nullptr);
  cn::platform::NamedLock theirs = cn::platform::NamedLockCreate("Bounded", false, nullptr);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    if (cn::platform::NamedLockWaitFor(theirs, 0) != 1) return;
    EXPECT_EQ(cn::platform::NamedLockWaitFor(theirs, 0), 1) << "a second level for the holder";
    stage = 1;
    while (stage.load() != 2) cn::platform::SleepMs(1);
    cn::platform::NamedLockRelease(theirs);
    cn::platform::NamedLockRelease(theirs);
    stage = 3;
  });
  while (stage.load() == 0) cn::platform::SleepMs(1);
  const int waits[] = {0, 1, 20};
  for (int ms : waits) EXPECT_EQ(cn::platform::NamedLockWaitFor(mine, ms), 0) << ms << " ms";
  EXPECT_FALSE(cn::platform::NamedLockRelease(mine)) << "a wait that gave up holds nothing";
  stage = 2;
  while (stage.load() != 3) cn::platform::SleepMs(1);
  holder.join();
  EXPECT_EQ(cn::platform::NamedLockWaitFor(mine, 20), 1);
  EXPECT_TRUE(cn::platform::NamedLockRelease(mine));
  EXPECT_EQ(cn::platform::NamedLockWaitFor(nullptr, 1), -1);
  cn::platform::NamedLockClose(mine);
  cn::platform::NamedLockClose(theirs);
}

TEST_F(SharedMemoryTest, BadNamesAndSizesAreRefused) {
  EXPECT_EQ(cn::platform::SharedMemoryCreate("", 10, nullptr), nullptr);
  EXPECT_EQ(cn::platform::SharedMemoryCreate(nullptr, 10, nullptr), nullptr);
  EXPECT_EQ(cn::platform::SharedMemoryCreate("Zero", 0, nullptr), nullptr);
  EXPECT_EQ(cn::platform::NamedLockCreate("", false, nullptr), nullptr);
}

// Another opener cuts the object short under a mapped view: the next access
// to the missing part neither kills the process nor reaches the object; the
// view reads as zeros from then on and the handle reports itself lost. Where
// objects keep their size, nobody can cut one.
TEST_F(SharedMemoryTest, ViewCutShortByAnotherOpenerIsLostNotFatal) {
  const size_t kSize = 5 * 4096;
  cn::platform::SharedMemory mem = cn::platform::SharedMemoryCreate("Cut", kSize, nullptr);
  ASSERT_NE(mem, nullptr);
  volatile char* view = static_cast<volatile char*>(cn::platform::SharedMemoryMap(mem));
  ASSERT_NE(view, nullptr);
  view[0] = 'a';
  view[kSize - 1] = 'z';
  EXPECT_FALSE(cn::platform::SharedMemoryLost(mem));
  if (!cn::platform::ResizeSharedObjectForTest("Cut", 4096)) {
    cn::platform::SharedMemoryUnmap(mem, const_cast<char*>(view));
    cn::platform::SharedMemoryClose(mem);
    GTEST_SKIP() << "this system keeps the size of a shared object";
  }
  EXPECT_EQ(view[0], 'a') << "the part kept is still the object's";
  EXPECT_FALSE(cn::platform::SharedMemoryLost(mem));
  EXPECT_EQ(view[kSize - 1], 0) << "the part cut off reads as zeros";
  EXPECT_TRUE(cn::platform::SharedMemoryLost(mem));
  view[kSize - 2] = 'y';  // a write goes nowhere
  EXPECT_EQ(view[0], 0) << "the whole view is the process's own now";
  cn::platform::SharedMemoryUnmap(mem, const_cast<char*>(view));
  cn::platform::SharedMemoryClose(mem);
}

}  // namespace
