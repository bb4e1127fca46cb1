// Naming slots and taking them from an area's queues, against an area whose
// records hold what a hostile other process might write.
#include <cstring>
#include <vector>

#include "bridge/area.h"
#include "gtest/gtest.h"

namespace {

// The four numbers and entries of the receive area's free queue record.
int* rec(char* view) { return reinterpret_cast<int*>(view + BRIDGE_RECV_FREE_QUEUE); }

TEST(SlotArea, OnlyTheStartOfOneOfThe64SlotsNamesASlot) {
  std::vector<char> mem(BRIDGE_SEND_AREA_SIZE);
  cn::bridge::Area a = cn::bridge::SendArea(mem.data());
  const char* v = mem.data();
  struct Case {
    const void* p;
    int slot;
  };
  const Case cases[] = {
      {v, 0},
      {v + BRIDGE_SEND_SLOT_SIZE, 1},
      {v + 63 * BRIDGE_SEND_SLOT_SIZE, 63},
      {v + 64 * BRIDGE_SEND_SLOT_SIZE, -1},  // the free queue record
      {v + 1, -1},
      {v + BRIDGE_SEND_SLOT_SIZE - 16, -1},
      {v - BRIDGE_SEND_SLOT_SIZE, -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(cn::bridge::SlotIndex(a, c.p), c.slot) << c.p;
}

TEST(SlotArea, InitialisedQueuesHoldEverySlotInOrder) {
  std::vector<char> recv(BRIDGE_RECV_AREA_SIZE), send(BRIDGE_SEND_AREA_SIZE);
  cn::bridge::InitQueues(cn::bridge::RecvArea(recv.data()), cn::bridge::SendArea(send.data()));
  auto entries = [](const char* rec) { return reinterpret_cast<const CShareQueueBase*>(rec); };
  const CShareQueueBase* fs = entries(send.data() + BRIDGE_SEND_FREE_QUEUE);
  const CShareQueueBase* us = entries(send.data() + BRIDGE_SEND_USED_QUEUE);
  const CShareQueueBase* fr = entries(recv.data() + BRIDGE_RECV_FREE_QUEUE);
  const CShareQueueBase* ur = entries(recv.data() + BRIDGE_RECV_USED_QUEUE);
  for (const CShareQueueBase* q : {fs, fr}) {
    EXPECT_EQ(q->m_nHead, 0);
    EXPECT_EQ(q->m_nTail, 64);
    EXPECT_EQ(q->m_nCapacity, 65);
  }
  for (const CShareQueueBase* q : {us, ur}) {
    EXPECT_TRUE(q->IsEmpty());
    EXPECT_EQ(q->m_nCapacity, 65);
  }
  const int* fsE = reinterpret_cast<const int*>(send.data() + BRIDGE_SEND_FREE_QUEUE + 12);
  const int* frE = reinterpret_cast<const int*>(recv.data() + BRIDGE_RECV_FREE_QUEUE + 12);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(fsE[i], i * 16400 - 1049872) << i;
    EXPECT_EQ(frE[i], i * 49168 - 3146752) << i;
  }
}

// Each case spoils a freshly initialised receive area the way another
// process could; taking a slot must then fail without touching memory
// outside the area, and a corrupt entry is dropped so the next one is used.
TEST(SlotArea, CorruptQueuesAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(char* view);
    int firstTake;   // expected result of the first TakeFree
    int secondTake;  // and of the second
  };
  const Case cases[] = {
      {"capacity 64", [](char* v) { rec(v)[2] = 64; }, -2, -2},
      {"capacity 0", [](char* v) { rec(v)[2] = 0; }, -2, -2},
      {"head -1", [](char* v) { rec(v)[0] = -1; }, -2, -2},
      {"tail 65", [](char* v) { rec(v)[1] = 65; }, -2, -2},
      {"entry one byte off a slot", [](char* v) { rec(v)[3] += 1; }, -2, 1},
      {"entry past the last slot", [](char* v) { rec(v)[3] = 64 * 49168 - 3146752; }, -2, 1},
      {"entry far outside", [](char* v) { rec(v)[3] = 0x7fffffff; }, -2, 1},
      {"entry before the area", [](char* v) { rec(v)[3] = -3146752 - 49168; }, -2, 1},
      {"entry naming another slot", [](char* v) { rec(v)[3] = 7 * 49168 - 3146752; }, 7, 1},
  };
  for (const Case& c : cases) {
    std::vector<char> recv(BRIDGE_RECV_AREA_SIZE), send(BRIDGE_SEND_AREA_SIZE);
    cn::bridge::Area ra = cn::bridge::RecvArea(recv.data());
    cn::bridge::InitQueues(ra, cn::bridge::SendArea(send.data()));
    c.spoil(recv.data());
    EXPECT_EQ(cn::bridge::TakeFree(ra), c.firstTake) << c.what;
    EXPECT_EQ(cn::bridge::TakeFree(ra), c.secondTake) << c.what;
  }
}

TEST(SlotArea, GivingToAFullOrCorruptQueueIsRefused) {
  std::vector<char> recv(BRIDGE_RECV_AREA_SIZE), send(BRIDGE_SEND_AREA_SIZE);
  cn::bridge::Area ra = cn::bridge::RecvArea(recv.data());
  cn::bridge::InitQueues(ra, cn::bridge::SendArea(send.data()));
  EXPECT_FALSE(cn::bridge::GiveFree(ra, 0));  // 64 entries already: full
  EXPECT_EQ(cn::bridge::TakeFree(ra), 0);
  EXPECT_TRUE(cn::bridge::GiveFree(ra, 0));
  reinterpret_cast<int*>(recv.data() + BRIDGE_RECV_USED_QUEUE)[2] = 1000;
  EXPECT_FALSE(cn::bridge::GiveUsed(ra, 0));
}

}  // namespace
