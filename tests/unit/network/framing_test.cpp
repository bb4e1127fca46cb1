// Package framing: checksum, byte orders, the outgoing writer and the
// incoming splitter feeding a real ring.
#include "network/framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/net_log_reader.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A package as the server puts it on the wire, built by hand (big-endian
// fields) so that the code under test and the test cannot share a mistake.
Bytes WirePackage(uint16_t headLen, uint16_t bodyLen, int16_t id, size_t bodyBytes, uint8_t fill = 0xA5,
                  uint16_t checksum = 0x1234) {
  // headLen and bodyLen are only what the head claims; bodyBytes is how much body really follows.
  // WirePackage(16, 49153, 9, 0) claims 49153 bytes and ends after its 16-byte head. The checksum
  // is written as given and never computed here, and a negative id goes out as two's complement:
  // -7 becomes FF F9.
  Bytes b = {uint8_t(headLen >> 8),
             uint8_t(headLen),
             uint8_t(bodyLen >> 8),
             uint8_t(bodyLen),
             uint8_t(uint16_t(id) >> 8),
             uint8_t(id),
             1,
             2,
             3,
             4,
             5,
             6,
             7,
             8,
             uint8_t(checksum >> 8),
             uint8_t(checksum)};
  // Body bytes count up from fill and wrap at 256, so a body that lands shifted by a byte or two
  // no longer matches.
  for (size_t i = 0; i < bodyBytes; ++i) b.push_back(uint8_t(fill + i));
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Incoming byte buffer of the connection's size, fed in pieces.
struct Splitter {
  Bytes buf = Bytes(CS_SVR_MAX_PKG_LEN);
  // Bytes in buf not yet split off. SplitIncoming gets its address and lowers it to what is left
  // over, so it carries a partial package from one Feed to the next.
  int fill = 0;
  CRingBuffer ring;
  cn::platform::CriticalSection lock;
  explicit Splitter(int ringSize = NETWORK_RECV_RING_SIZE) : ring(ringSize) {}

  cn::network::SplitResult Feed(const Bytes& data) {
    // Feed does not check the size: fill plus data must stay within CS_SVR_MAX_PKG_LEN. An empty
    // vector may hand out a null pointer, which memcpy must not get even for zero bytes; feeding
    // nothing is how a test has the kept bytes split again.
    if (!data.empty()) memcpy(buf.data() + fill, data.data(), data.size());
    fill += int(data.size());
    return cn::network::SplitIncoming(buf.data(), &fill, &ring, &lock);
  }
  bool Next(tagCSSvrPkg* out) { return ring.ReadBuf(out); }
};

TEST(HeadCheckSum, PingHeadGivesNineteenHexAndWireBytes) {
  tagCSPkgHead head;
  cn::network::FillHead(&head, CS_MSG_PING, 8);
  // Three words of this head are not zero: 0x0010 (head length) ^ 0x0008 (body length) ^ 0x0001
  // (id) = 0x0019.
  EXPECT_EQ(head.wCheckSum, 0x0019);
  EXPECT_EQ(cn::network::HeadCheckSum(&head), 0) << "xor over a head with its checksum is 0";
  cn::network::HeadToWire(&head);
  const uint8_t expected[16] = {0x00, 0x10, 0x00, 0x08, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x19};
  EXPECT_EQ(0, memcmp(&head, expected, 16));
  cn::network::HeadToHost(&head);
  EXPECT_EQ(head.wHeadLen, 16);
  EXPECT_EQ(head.wBodyLen, 8);
  EXPECT_EQ(head.shMsgID, 1);
}

TEST(HeadCheckSum, XorsAllEightWordsAsTheyStandIncludingReserved) {
  tagCSPkgHead head;
  const uint8_t raw[16] = {0x10, 0x00, 0x22, 0x01, 0x04, 0x04, 0xF0, 0x0F,
                           0x01, 0x00, 0x00, 0x80, 0x33, 0x33, 0x00, 0x00};
  memcpy(&head, raw, 16);
  uint16_t words = 0;
  // Pairs are read low byte first, as a little-endian machine sees the words in memory: 0x0010,
  // 0x0122, 0x0404, 0x0FF0, 0x0001, 0x8000, 0x3333 and 0 give 0xB9F4. With the checksum field at
  // 0xFFFF the sum below turns into 0x460B.
  for (int i = 0; i < 16; i += 2) words ^= uint16_t(raw[i] | raw[i + 1] << 8);
  EXPECT_EQ(cn::network::HeadCheckSum(&head), words);
  head.wCheckSum = 0xFFFF;  // the field itself is not cleared by the sum
  EXPECT_EQ(cn::network::HeadCheckSum(&head), uint16_t(words ^ 0xFFFF));
}

TEST(HeadConversion, ReservedBytesAreNeverConverted) {
  tagCSPkgHead head;
  cn::network::FillHead(&head, 1059, 300);
  // Eight different bytes, 0x11 to 0x88, so that swapping any pair of them would show in the
  // comparison.
  for (int i = 0; i < 8; ++i) head.abyReserved[i] = uint8_t(0x11 * (i + 1));
  tagCSPkgHead wire = head;
  cn::network::HeadToWire(&wire);
  EXPECT_EQ(0, memcmp(wire.abyReserved, head.abyReserved, 8));
  const uint8_t* w = reinterpret_cast<const uint8_t*>(&wire);
  // 300 is 0x012C and 1059 is 0x0423: each field has two different bytes, so one left in host
  // order cannot pass.
  EXPECT_EQ(w[2], 300 >> 8);
  EXPECT_EQ(w[3], 300 & 0xFF);
  EXPECT_EQ(w[4], 1059 >> 8);
  EXPECT_EQ(w[5], 1059 & 0xFF);
}

TEST(CheckOutgoingHead, JudgesHeadAndBodyLengthOfQueuedPackages) {
  // 16384 is the largest outgoing body and 16385 the first refused. The row 17/20000 has both
  // lengths wrong and fixes the order of the checks: the head length is reported first.
  struct Case {
    uint16_t headLen, bodyLen;
    _NETWORK_ERROR want;
  } cases[] = {
      {16, 0, NETWORK_ERR_NONE},          {16, 16384, NETWORK_ERR_NONE},         {16, 16385, NETWORK_ERR_BAD_BODY_LEN},
      {15, 10, NETWORK_ERR_BAD_HEAD_LEN}, {17, 20000, NETWORK_ERR_BAD_HEAD_LEN}, {0, 0, NETWORK_ERR_BAD_HEAD_LEN},
  };
  for (const Case& c : cases) {
    tagCSPkgHead head;
    cn::network::FillHead(&head, 7, c.bodyLen);
    // FillHead writes a head length of 16 itself, so the wrong one can only be put in afterwards.
    head.wHeadLen = c.headLen;
    EXPECT_EQ(cn::network::CheckOutgoingHead(&head), c.want) << c.headLen << "/" << c.bodyLen;
  }
}

TEST(AppendPackage, WritesWireFormBackToBackAndRefusesWhatDoesNotFit) {
  static tagCSCltPkg a, b;
  cn::network::FillHead(&a.stHead, 300, 5);
  memcpy(a.abyBody, "hello", 5);
  cn::network::FillHead(&b.stHead, 2, 0);
  tagCSCltPkg aBefore = a;

  uint8_t buf[64];
  int fill = 0;
  ASSERT_TRUE(cn::network::AppendPackage(buf, sizeof buf, &fill, &a.stHead));
  ASSERT_TRUE(cn::network::AppendPackage(buf, sizeof buf, &fill, &b.stHead));
  EXPECT_EQ(fill, 21 + 16);
  Bytes want = Concat({WirePackage(16, 5, 300, 0, 0, a.stHead.wCheckSum), Bytes{'h', 'e', 'l', 'l', 'o'},
                       WirePackage(16, 0, 2, 0, 0, b.stHead.wCheckSum)});
  // WirePackage puts 1 to 8 into bytes 6 to 13 of a head. The second head starts at 21, after 16 +
  // 5 bytes, so its reserved bytes are 27 to 34.
  for (int i = 6; i < 14; ++i) want[i] = 0, want[21 + i] = 0;  // client reserved bytes are zero
  EXPECT_EQ(Bytes(buf, buf + fill), want);
  EXPECT_EQ(0, memcmp(&a, &aBefore, 16 + 5)) << "the slot itself stays in host form";

  cn::network::FillHead(&a.stHead, 3, 12);  // 28 bytes; 27 left
  EXPECT_FALSE(cn::network::AppendPackage(buf, sizeof buf, &fill, &a.stHead));
  // A refusal leaves fill alone: it still counts just the two packages appended before.
  EXPECT_EQ(fill, 37);
}

TEST(SplitIncoming, DeliversWholePackagesInOrderAndKeepsPartialOnes) {
  Splitter s;
  Bytes p1 = WirePackage(16, 0, 5, 0);  // head only
  Bytes p2 = WirePackage(16, 3, 6, 3, 0x10);
  Bytes p3 = WirePackage(16, 40, -7, 40, 0x20, 0xDEAD);  // wrong checksum: still delivered
  Bytes p4 = WirePackage(16, 100, 8, 100, 0x30);

  cn::network::SplitResult r = s.Feed(Concat({p1, p2, p3}));
  EXPECT_EQ(r.error, NETWORK_ERR_NONE);
  EXPECT_EQ(r.packages, 3);
  EXPECT_EQ(s.fill, 0);

  // A package spread over several reads, the last read also carrying the
  // first 10 bytes of the next one.
  r = s.Feed(Bytes(p4.begin(), p4.begin() + 7));
  // Seven bytes are less than a head, so there is no length to go by yet.
  EXPECT_EQ(r.packages, 0);
  r = s.Feed(Bytes(p4.begin() + 7, p4.begin() + 60));
  EXPECT_EQ(r.packages, 0);
  // Now the head is complete, but only 44 of the 100 body bytes are there; everything waits in buf
  // until the missing 56 arrive.
  EXPECT_EQ(s.fill, 60);
  Bytes tail = Concat({Bytes(p4.begin() + 60, p4.end()), Bytes(p1.begin(), p1.begin() + 10)});
  r = s.Feed(tail);
  EXPECT_EQ(r.packages, 1);
  // 60 kept bytes and 66 new ones make 126. The package takes 116, and the 10 left over must move
  // to the front of buf, where the next Feed appends after them.
  EXPECT_EQ(s.fill, 10);
  EXPECT_EQ(Bytes(s.buf.begin(), s.buf.begin() + 10), Bytes(p1.begin(), p1.begin() + 10));

  static tagCSSvrPkg out;
  struct Want {
    int16_t id;
    uint16_t bodyLen;
    const Bytes* wire;
    uint16_t checksum;
  } wants[] = {{5, 0, &p1, 0x1234}, {6, 3, &p2, 0x1234}, {-7, 40, &p3, 0xDEAD}, {8, 100, &p4, 0x1234}};
  for (const Want& w : wants) {
    ASSERT_TRUE(s.Next(&out));
    EXPECT_EQ(out.stHead.wHeadLen, 16);
    EXPECT_EQ(out.stHead.wBodyLen, w.bodyLen);
    EXPECT_EQ(out.stHead.shMsgID, w.id);
    EXPECT_EQ(out.stHead.wCheckSum, w.checksum);
    const uint8_t reserved[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, memcmp(out.stHead.abyReserved, reserved, 8));
    EXPECT_EQ(0, memcmp(out.abyBody, w.wire->data() + 16, w.bodyLen));
  }
  // The 10 bytes of the unfinished package stay in buf; only whole packages reach the ring.
  EXPECT_FALSE(s.Next(&out));
}

TEST(SplitIncoming, BadLengthsFailAsSoonAsTheHeadIsBuffered) {
  // Each row breaks one length. 0x1000 is 16 with its two bytes swapped, as a head in the wrong
  // byte order would give. The good package in front of the bad head must come through in every
  // row.
  struct Case {
    const char* name;
    uint16_t headLen, bodyLen;
    _NETWORK_ERROR want;
    const char* log;
  } cases[] = {
      {"head 17", 17, 0, NETWORK_ERR_BAD_HEAD_LEN, "NETWORK_ERR_BAD_HEAD_LEN"},
      {"head 0", 0, 10, NETWORK_ERR_BAD_HEAD_LEN, "NETWORK_ERR_BAD_HEAD_LEN"},
      {"head 4096", 0x1000, 0, NETWORK_ERR_BAD_HEAD_LEN, "NETWORK_ERR_BAD_HEAD_LEN"},
      {"body 49153", 16, 49153, NETWORK_ERR_BAD_BODY_LEN, "NETWORK_ERR_BAD_BODY_LEN"},
      {"body 65535", 16, 65535, NETWORK_ERR_BAD_BODY_LEN, "NETWORK_ERR_BAD_BODY_LEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::NetLogReader log;
    Splitter s;
    Bytes good = WirePackage(16, 2, 9, 2);
    Bytes bad = WirePackage(c.headLen, c.bodyLen, 9, 0);
    // 15 bytes of the bad head: nothing judged yet.
    cn::network::SplitResult r = s.Feed(Concat({good, Bytes(bad.begin(), bad.begin() + 15)}));
    // Both lengths lie in the first four bytes, yet they are judged only when all 16 bytes of the
    // head are there.
    EXPECT_EQ(r.error, NETWORK_ERR_NONE);
    EXPECT_EQ(r.packages, 1);
    r = s.Feed(Bytes(bad.begin() + 15, bad.end()));
    // The 16th byte brings the verdict although no body byte has come: a body length that is too
    // large is not waited for.
    EXPECT_EQ(r.error, c.want);
    EXPECT_EQ(r.packages, 0);
    EXPECT_EQ(log.Count(c.log), 1);
    static tagCSSvrPkg out;
    EXPECT_TRUE(s.Next(&out)) << "a package before the bad head is still stored";
    EXPECT_FALSE(s.Next(&out));
  }
}

TEST(SplitIncoming, LargestBodyIsAccepted) {
  Splitter s;
  Bytes big = WirePackage(16, CS_SVR_MAX_BODY_LEN, 4, CS_SVR_MAX_BODY_LEN);
  cn::network::SplitResult r = s.Feed(big);
  EXPECT_EQ(r.error, NETWORK_ERR_NONE);
  EXPECT_EQ(r.packages, 1);
  static tagCSSvrPkg out;
  ASSERT_TRUE(s.Next(&out));
  EXPECT_EQ(out.stHead.wBodyLen, CS_SVR_MAX_BODY_LEN);
  EXPECT_EQ(0, memcmp(out.abyBody, big.data() + 16, CS_SVR_MAX_BODY_LEN));
}

TEST(SplitIncoming, StampsBytes8To11OfMessage1059Only) {
  // The stamp needs bytes 8 to 11, so 12 is the shortest body that gets one, and a body of 11 must
  // stay untouched. Ids 1058 and 1060 check the neighbours on both sides.
  struct Case {
    int16_t id;
    size_t body;
    bool stamped;
  } cases[] = {{1059, 12, true}, {1059, 40, true},  {1059, 11, false},
               {1059, 8, false}, {1058, 40, false}, {1060, 12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << "/" << c.body);
    Splitter s;
    Bytes wire = WirePackage(16, uint16_t(c.body), c.id, c.body, 0x40);
    // The clock is read on both sides of the Feed, so the stamp must lie between the two readings.
    uint32_t before = cn::platform::MultimediaTime();
    s.Feed(wire);
    uint32_t after = cn::platform::MultimediaTime();
    static tagCSSvrPkg out;
    ASSERT_TRUE(s.Next(&out));
    EXPECT_EQ(0, memcmp(out.stHead.abyReserved, wire.data() + 6, 8));
    for (size_t i = 0; i < c.body; ++i) {
      if (c.stamped && i >= 8 && i < 12) continue;
      EXPECT_EQ(out.abyBody[i], wire[16 + i]) << "body byte " << i;
    }
    if (c.stamped) {
      uint32_t stamp = uint32_t(out.abyBody[8]) << 24 | uint32_t(out.abyBody[9]) << 16 |
                       uint32_t(out.abyBody[10]) << 8 | out.abyBody[11];
      // Differences from before hold across the 32-bit wrap: with before 0xFFFFFFFE, stamp 1 and
      // after 3, this compares 3 with 5.
      EXPECT_LE(uint32_t(stamp - before), uint32_t(after - before)) << "big-endian receive time";
    }
  }
}

TEST(SplitIncoming, FullRingKeepsBytesLogsAndResumesInOrder) {
  testsupport::NetLogReader log;
  Splitter s(100);  // room for two 40-byte packages
  Bytes p[4];
  for (int i = 0; i < 4; ++i) p[i] = WirePackage(16, 24, int16_t(20 + i), 24, uint8_t(i * 50));
  cn::network::SplitResult r = s.Feed(Concat({p[0], p[1], p[2], p[3]}));
  EXPECT_EQ(r.error, NETWORK_ERR_NONE);
  EXPECT_EQ(r.packages, 2);
  // A full ring is no error. Of the 160 bytes fed, two packages take 80 of the ring's 100, the
  // third does not fit in the 20 left, and 80 bytes stay in buf.
  EXPECT_TRUE(r.ringFull);
  EXPECT_EQ(s.fill, 80);
  EXPECT_EQ(Bytes(s.buf.begin(), s.buf.begin() + 80), Concat({p[2], p[3]}));
  EXPECT_EQ(log.Count("receive message buffer is not enough!"), 1);

  static tagCSSvrPkg out;
  std::vector<int> ids;
  // Runs until buf is empty and the ring is wholly free again, so packages in either place are
  // drained.
  while (s.fill > 0 || s.ring.GetFreeSize() < 100) {
    if (s.Next(&out)) ids.push_back(out.stHead.shMsgID);
    // Nothing new is fed; the call only retries the kept bytes. Reading 20 makes room for 22,
    // reading 21 for 23, and two more rounds empty the ring.
    r = s.Feed(Bytes());
    EXPECT_EQ(r.error, NETWORK_ERR_NONE);
  }
  EXPECT_EQ(ids, (std::vector<int>{20, 21, 22, 23}));
}

}  // namespace
