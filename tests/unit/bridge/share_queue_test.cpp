// The slot queue records, laid over real 272-byte records as in an area.
#include <cstring>
#include <vector>

#include "cn/bridge.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "tests/support/unique_prefix.h"

namespace {

// A send area's two queue records (free, then used) with guard bytes around
// them, and slots to name.
struct Records {
  static const int kGuard = 64;
  alignas(8) unsigned char bytes[kGuard + 2 * BRIDGE_QUEUE_RECORD_SIZE + kGuard];
  char slots[BRIDGE_SLOTS][16];
  Records() { memset(bytes, 0xA5, sizeof bytes); }
  CFreeSendQueue* freeSend() { return reinterpret_cast<CFreeSendQueue*>(bytes + kGuard); }
  CUsedSendQueue* usedSend() { return reinterpret_cast<CUsedSendQueue*>(bytes + kGuard + BRIDGE_QUEUE_RECORD_SIZE); }
  CFreeRecvQueue* freeRecv() { return reinterpret_cast<CFreeRecvQueue*>(bytes + kGuard); }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (bytes[i] != 0xA5 || bytes[sizeof bytes - 1 - i] != 0xA5) return false;
    return true;
  }
};

template <typename Q>
void FillAndDrainInOrder(Q* q, char (*slots)[16]) {
  ASSERT_TRUE(q->Initialize(64));
  EXPECT_EQ(q->m_nCapacity, 65);
  EXPECT_TRUE(q->IsEmpty());
  for (int i = 0; i < BRIDGE_SLOTS; ++i) {
    EXPECT_FALSE(q->IsFull()) << i;
    q->Push(slots[i]);
  }
  EXPECT_TRUE(q->IsFull());
  EXPECT_FALSE(q->IsEmpty());
  for (int i = 0; i < BRIDGE_SLOTS; ++i) {
    EXPECT_EQ(q->Front(), slots[i]) << i;
    q->Pop();
  }
  EXPECT_TRUE(q->IsEmpty());
  EXPECT_EQ(q->Front(), nullptr);
}

TEST(ShareQueue, EveryClassGivesSlotsBackInPushOrder) {
  Records r;
  FillAndDrainInOrder(r.freeSend(), r.slots);
  FillAndDrainInOrder(r.usedSend(), r.slots);
  FillAndDrainInOrder(r.freeRecv(), r.slots);
  EXPECT_TRUE(r.GuardsIntact());
}

TEST(ShareQueue, HeadAndTailWrapAfterPosition64) {
  Records r;
  CFreeRecvQueue* q = r.freeRecv();
  ASSERT_TRUE(q->Initialize(64));
  for (int round = 0; round < 3 * BRIDGE_QUEUE_POSITIONS; ++round) {
    q->Push(r.slots[round % BRIDGE_SLOTS]);
    ASSERT_EQ(q->Front(), r.slots[round % BRIDGE_SLOTS]) << round;
    q->Pop();
    ASSERT_GE(q->m_nTail, 0);
    ASSERT_LT(q->m_nTail, 65);
  }
  EXPECT_TRUE(q->IsEmpty());
  EXPECT_TRUE(r.GuardsIntact());
}

TEST(ShareQueue, SendQueuesStoreEntriesRelativeToTheOtherRecord) {
  Records r;
  ASSERT_TRUE(r.freeSend()->Initialize(64));
  ASSERT_TRUE(r.usedSend()->Initialize(64));
  r.freeSend()->Push(r.slots[3]);
  r.usedSend()->Push(r.slots[3]);
  const char* freeRec = reinterpret_cast<const char*>(r.freeSend());
  const char* usedRec = reinterpret_cast<const char*>(r.usedSend());
  EXPECT_EQ(r.freeSend()->m_anEntry[0], static_cast<int>(r.slots[3] - usedRec));
  EXPECT_EQ(r.usedSend()->m_anEntry[0], static_cast<int>(r.slots[3] - freeRec));
  EXPECT_EQ(r.freeSend()->Front(), r.slots[3]);
  EXPECT_EQ(r.usedSend()->Front(), r.slots[3]);
  r.freeRecv()->Initialize(64);  // same bytes as freeSend, counting from itself
  r.freeRecv()->Push(r.slots[3]);
  EXPECT_EQ(r.freeRecv()->m_anEntry[0], static_cast<int>(r.slots[3] - freeRec));
}

TEST(ShareQueue, InitializeRefusesSizesTheRecordCannotHold) {
  Records r;
  CFreeRecvQueue* q = r.freeRecv();
  ASSERT_TRUE(q->Initialize(64));
  EXPECT_FALSE(q->Initialize(65));
  EXPECT_FALSE(q->Initialize(-1));
  EXPECT_EQ(q->m_nCapacity, 65);
  EXPECT_TRUE(q->Initialize(0));  // capacity 1: always empty and full
  EXPECT_TRUE(q->IsEmpty());
  EXPECT_TRUE(q->IsFull());
}

// Records as the other process might leave them: nothing is read or written
// outside the record, Front gives null, Push and Pop leave it alone.
TEST(ShareQueue, RecordsOutOfRangeAreNeitherReadNorWrittenOutside) {
  struct Case {
    const char* what;
    int head, tail, capacity;
  };
  const Case cases[] = {
      {"capacity 0 (never initialised)", 0, 1, 0},
      {"negative capacity", 0, 1, -65},
      {"capacity beyond the record", 0, 100, 1000},
      {"negative head", -1, 3, 65},
      {"head beyond capacity", 65, 3, 65},
      {"tail beyond capacity", 0, 70, 65},
      {"negative tail", 2, -7, 65},
      {"huge tail", 0, 0x7fffffff, 65},
  };
  for (const Case& c : cases) {
    Records r;
    CFreeRecvQueue* q = r.freeRecv();
    q->m_nHead = c.head;
    q->m_nTail = c.tail;
    q->m_nCapacity = c.capacity;
    unsigned char before[BRIDGE_QUEUE_RECORD_SIZE];
    memcpy(before, q, sizeof before);
    EXPECT_FALSE(q->IsValid()) << c.what;
    EXPECT_TRUE(q->IsFull()) << c.what;
    EXPECT_EQ(q->Front(), nullptr) << c.what;
    q->Push(r.slots[0]);
    q->Pop();
    EXPECT_EQ(memcmp(before, q, sizeof before), 0) << c.what;
    EXPECT_TRUE(r.GuardsIntact()) << c.what;
  }
}

// Building a queue object over a record sets the three numbers and leaves
// the entry positions alone. Only positions 1 to 64 can be checked: position
// 0 lies inside the object being built, whose bytes have no defined value
// once its construction begins (the compiler may drop earlier stores to
// them), so nothing may rely on it surviving construction.
TEST(ShareQueue, ConstructionLeavesEntriesAndCopyTakesDeclaredFields) {
  Records r;
  CFreeRecvQueue* q = new (r.bytes + Records::kGuard) CFreeRecvQueue;
  EXPECT_EQ(q->m_nHead, 0);
  EXPECT_EQ(q->m_nTail, 0);
  EXPECT_EQ(q->m_nCapacity, 0);
  static_assert(sizeof(CFreeRecvQueue) == 16, "the object ends after the first entry");
  for (int at = Records::kGuard + 16; at < Records::kGuard + BRIDGE_QUEUE_RECORD_SIZE; ++at)
    ASSERT_EQ(r.bytes[at], 0xA5) << "entry byte " << at - Records::kGuard << " written";
  ASSERT_TRUE(q->Initialize(64));
  q->Push(r.slots[1]);
  CFreeRecvQueue copy;
  copy = *q;
  EXPECT_EQ(copy.m_nHead, 0);
  EXPECT_EQ(copy.m_nTail, 1);
  EXPECT_EQ(copy.m_nCapacity, 65);
  EXPECT_EQ(copy.m_anEntry[0], q->m_anEntry[0]);
}

// Two mappings of one shared record at different addresses: an entry pushed
// through one names the same slot of the other mapping.
TEST(ShareQueue, EntryMeansTheSameSlotInAnotherMapping) {
  cn::platform::SetSharedNamePrefix(testsupport::UniqueSharedNamePrefix().c_str());
  cn::platform::SharedMemory a = cn::platform::SharedMemoryCreate("Q", BRIDGE_SEND_AREA_SIZE, nullptr);
  cn::platform::SharedMemory b = cn::platform::SharedMemoryCreate("Q", BRIDGE_SEND_AREA_SIZE, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  char* va = static_cast<char*>(cn::platform::SharedMemoryMap(a));
  char* vb = static_cast<char*>(cn::platform::SharedMemoryMap(b));
  ASSERT_NE(va, nullptr);
  ASSERT_NE(vb, nullptr);
  ASSERT_NE(va, vb);
  auto* qa = reinterpret_cast<CUsedSendQueue*>(va + BRIDGE_SEND_USED_QUEUE);
  auto* qb = reinterpret_cast<CUsedSendQueue*>(vb + BRIDGE_SEND_USED_QUEUE);
  ASSERT_TRUE(qa->Initialize(64));
  qa->Push(va + 5 * BRIDGE_SEND_SLOT_SIZE);
  EXPECT_EQ(qb->Front(), vb + 5 * BRIDGE_SEND_SLOT_SIZE);
  EXPECT_EQ(qb->m_anEntry[0], 5 * BRIDGE_SEND_SLOT_SIZE - BRIDGE_SEND_FREE_QUEUE);
  cn::platform::SharedMemoryUnmap(a, va);
  cn::platform::SharedMemoryUnmap(b, vb);
  cn::platform::SharedMemoryClose(a);
  cn::platform::SharedMemoryClose(b);
  cn::platform::SetSharedNamePrefix("");
}

}  // namespace
