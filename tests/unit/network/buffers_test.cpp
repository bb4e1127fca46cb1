// CRingBuffer and CPtrQueue on their own.
#include "cn/buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cn/package.h"

namespace {

// A record of total length len (head in host form) whose body bytes count up
// from seed.
std::vector<uint8_t> Record(int len, uint8_t seed) {
  // The length must be at least 16, since the head is copied in whole whatever the vector's size.
  std::vector<uint8_t> r(len);
  tagCSPkgHead head = {16, uint16_t(len - 16), 77, {9, 9, 9, 9, 9, 9, 9, 9}, 0x4242};
  memcpy(r.data(), &head, 16);
  // The index counts from the record's start, so Record(40, 1) has a body length of 24 and a first
  // body byte of 1 + 16 = 17; values wrap past 255.
  for (int i = 16; i < len; ++i) r[i] = uint8_t(seed + i);
  return r;
}

std::vector<uint8_t> ReadRecord(CRingBuffer& ring) {
  static uint8_t out[CS_SVR_MAX_PKG_LEN];
  // The buffer is static and keeps the last record, so its front is overwritten to stop an old
  // head from passing for a new one.
  memset(out, 0xEE, 64);
  // An empty vector can only mean a failed read, because even a record without a body gives 16
  // bytes.
  if (!ring.ReadBuf(out)) return {};
  // ReadBuf reports success but no size, so the length comes from the head's second field, at byte
  // 2.
  uint16_t body;
  memcpy(&body, out + 2, 2);
  return std::vector<uint8_t>(out, out + 16 + body);
}

TEST(RingBuffer, TakesWhatFitsIgnoresTheRestAndWrapsBodies) {
  CRingBuffer ring(100);
  EXPECT_EQ(ring.GetFreeSize(), 100);
  std::vector<uint8_t> a = Record(40, 1), b = Record(40, 2), c = Record(40, 3), d = Record(40, 4);
  ring.WriteBuf(a.data());
  EXPECT_EQ(ring.GetFreeSize(), 60);
  ring.WriteBuf(b.data());
  ring.WriteBuf(c.data());  // does not fit: silently ignored
  EXPECT_EQ(ring.GetFreeSize(), 20);
  EXPECT_EQ(ReadRecord(ring), a);
  EXPECT_EQ(ring.GetFreeSize(), 60);
  // Storage bytes 0 to 39 were freed by reading a, and b holds 40 to 79. The head of d and 4 body
  // bytes fit at 80 to 99, so only the body is split.
  ring.WriteBuf(d.data());  // 20 bytes at the end, 20 at the start
  EXPECT_EQ(ring.GetFreeSize(), 20);
  EXPECT_EQ(ReadRecord(ring), b);
  EXPECT_EQ(ReadRecord(ring), d);
  EXPECT_EQ(ring.GetFreeSize(), 100);
  EXPECT_TRUE(ReadRecord(ring).empty());
}

TEST(RingBuffer, HeadWrappingAtEveryOffsetReadsBackIntact) {
  // Shift the write position through every byte of the end of the storage so
  // that heads split at each possible place.
  for (int shift = 0; shift < 40; ++shift) {
    SCOPED_TRACE(shift);
    CRingBuffer ring(64);
    if (shift >= 16) {
      std::vector<uint8_t> pad = Record(shift, 5);
      ring.WriteBuf(pad.data());
      EXPECT_EQ(ReadRecord(ring), pad);
    } else if (shift > 0) {
      // Too short for a record of its own: use two that add up.
      std::vector<uint8_t> pad = Record(16 + shift, 5);
      ring.WriteBuf(pad.data());
      EXPECT_EQ(ReadRecord(ring), pad);
    }
    // The two records need 86 bytes and the ring has 64, so r1 must be read out before r2 is
    // written or r2 would be ignored.
    std::vector<uint8_t> r1 = Record(56, 7), r2 = Record(30, 8);
    ring.WriteBuf(r1.data());
    EXPECT_EQ(ReadRecord(ring), r1);
    ring.WriteBuf(r2.data());
    EXPECT_EQ(ReadRecord(ring), r2);
  }
}

TEST(RingBuffer, EmptyRingAndHeadOnlyRecords) {
  CRingBuffer ring(50);
  uint8_t out[64];
  memset(out, 0x5A, sizeof out);
  EXPECT_FALSE(ring.ReadBuf(out));
  EXPECT_EQ(out[0], 0x5A) << "a failed read writes nothing";
  EXPECT_EQ(ring.GetFreeSize(), 50);
  // With no body, the record must take exactly the 16 bytes of its head: 50 - 16 = 34.
  std::vector<uint8_t> h = Record(16, 0);
  ring.WriteBuf(h.data());
  EXPECT_EQ(ring.GetFreeSize(), 34);
  EXPECT_EQ(ReadRecord(ring), h);
  EXPECT_EQ(ring.GetFreeSize(), 50);
}

TEST(RingBuffer, ConnectionSizedRingHoldsSixtyFourLargestPackages) {
  // 64 x 49,168 bytes, so the last large record fills the ring to the final byte and even a bare
  // head is then refused.
  CRingBuffer ring(3146752);
  std::vector<uint8_t> big = Record(CS_SVR_MAX_PKG_LEN, 3);
  for (int i = 0; i < 64; ++i) ring.WriteBuf(big.data());
  EXPECT_EQ(ring.GetFreeSize(), 0);
  std::vector<uint8_t> small = Record(16, 1);
  ring.WriteBuf(small.data());
  EXPECT_EQ(ReadRecord(ring), big);
  EXPECT_EQ(ring.GetFreeSize(), CS_SVR_MAX_PKG_LEN);
}

TEST(PtrQueue, SixtyFourPointersInOrderAcrossManyWraps) {
  CPtrQueue q;
  ASSERT_TRUE(q.Initialize(64));
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_FALSE(q.IsFull());
  std::vector<char> storage(64 * 1000);
  size_t next = 0, expect = 0;
  for (int round = 0; round < 1000; ++round) {
    // Bursts grow from 1 to 64 and start again, which moves the queue's start between rounds. The
    // 1,000 rounds push 32,020 pointers, fewer than the storage has, so no address repeats and a
    // mix-up shows.
    int burst = 1 + round % 64;
    for (int i = 0; i < burst; ++i) {
      ASSERT_FALSE(q.IsFull());
      q.Push(&storage[next++ % storage.size()]);
    }
    if (burst == 64) {
      EXPECT_TRUE(q.IsFull());
    }
    for (int i = 0; i < burst; ++i) {
      ASSERT_FALSE(q.IsEmpty());
      EXPECT_EQ(q.Front(), &storage[expect++ % storage.size()]);
      q.Pop();
    }
    EXPECT_TRUE(q.IsEmpty());
  }
}

TEST(PtrQueue, CapacityZeroAndNoStorage) {
  CPtrQueue none;
  EXPECT_TRUE(none.IsEmpty());
  // Empty and full hold together here, so a caller that checks IsFull before Push never writes to
  // absent storage.
  EXPECT_TRUE(none.IsFull()) << "a queue without storage takes nothing";
  none.Destroy();
  none.Destroy();
  CPtrQueue zero;
  ASSERT_TRUE(zero.Initialize(0));
  EXPECT_TRUE(zero.IsEmpty());
  EXPECT_TRUE(zero.IsFull());
  EXPECT_FALSE(zero.Initialize(-1));
}

TEST(PtrQueue, ReinitialiseEmptiesAndCopyShares) {
  CPtrQueue q;
  ASSERT_TRUE(q.Initialize(4));
  int x = 0;
  q.Push(&x);
  // The pointer still queued is dropped, not carried over into the smaller queue.
  ASSERT_TRUE(q.Initialize(2));
  EXPECT_TRUE(q.IsEmpty());
  q.Push(&x);
  CPtrQueue view;
  // Assignment shares q's storage instead of copying it, so two owners would release the same
  // block if view kept it until its destructor ran.
  view = q;
  EXPECT_EQ(view.Front(), reinterpret_cast<char*>(&x));
  view = CPtrQueue();  // forget the shared storage again before both die
}

}  // namespace
