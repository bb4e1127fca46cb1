// One pusher and one popper on a CPtrQueue, as the game's thread and the
// worker use the send-slot queues: every pointer arrives once, in order.
#include "cn/buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

TEST(PtrQueueStress, OnePusherOnePopperMillionsOfPointers) {
  const uintptr_t kCount = 4000000;
  CPtrQueue q;
  ASSERT_TRUE(q.Initialize(64));
  std::thread pusher([&] {
    for (uintptr_t i = 1; i <= kCount; ++i) {
      while (q.IsFull()) std::this_thread::yield();
      q.Push(reinterpret_cast<void*>(i));
    }
  });
  uintptr_t expect = 1, wrong = 0;
  while (expect <= kCount) {
    if (q.IsEmpty()) {
      std::this_thread::yield();
      continue;
    }
    if (reinterpret_cast<uintptr_t>(q.Front()) != expect) ++wrong;
    q.Pop();
    ++expect;
  }
  pusher.join();
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(q.IsEmpty());
}

// The slot round trip of a connection: two queues, slots carrying data the
// popper checks, returned through the second queue for reuse.
TEST(PtrQueueStress, SlotsCirculateThroughTwoQueuesWithTheirContents) {
  const int kMessages = 1000000;
  struct Slot {
    int seq;
    int check;
  } slots[64];
  CPtrQueue freeQ, waitQ;
  ASSERT_TRUE(freeQ.Initialize(64));
  ASSERT_TRUE(waitQ.Initialize(64));
  for (Slot& s : slots) freeQ.Push(&s);
  std::thread worker([&] {
    int expect = 0, bad = 0;
    while (expect < kMessages) {
      if (waitQ.IsEmpty()) {
        std::this_thread::yield();
        continue;
      }
      Slot* s = reinterpret_cast<Slot*>(waitQ.Front());
      waitQ.Pop();
      if (s->seq != expect || s->check != ~expect) ++bad;
      ++expect;
      freeQ.Push(s);
    }
    EXPECT_EQ(bad, 0);
  });
  for (int i = 0; i < kMessages; ++i) {
    while (freeQ.IsEmpty()) std::this_thread::yield();
    Slot* s = reinterpret_cast<Slot*>(freeQ.Front());
    freeQ.Pop();
    s->seq = i;
    s->check = ~i;
    waitQ.Push(s);
  }
  worker.join();
}

}  // namespace
