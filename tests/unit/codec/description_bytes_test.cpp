// Descriptions written byte by byte by the test support writer, not by the
// compiler: loading, library search, the index, and walks over them.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/net_msg.h"
#include "tests/support/description_bytes.h"

namespace {

using descbytes::Build;
using descbytes::Built;
using descbytes::Field;
using descbytes::Lib;
using descbytes::Msg;
using descbytes::Num;
using descbytes::PutLE32;
using descbytes::Type;

// The library comes before the version here, the other way round from InitFromMemory, so that most
// callers can leave the version out.
bool Load(CNetMsg& c, const std::vector<uint8_t>& b, int lib, int version = 0) {
  return c.InitFromMemory(b.data(), static_cast<int>(b.size()), version, lib);
}

// Two libraries over one body type {short, int}.
Built TwoLibraries() {
  Type body;
  // The short is at 0 and the int at 4 with a two-byte gap between them: 8 host bytes, but 6 on
  // the wire.
  body.hostSize = 8;
  body.fields = {Num(0, 2, 1, 4), Num(4, 4, 1, 6)};
  // Both libraries point at type 0; their different message ids, 5 and 7, let a test tell which
  // one was loaded.
  return Build({body}, {Lib{1, {Msg(5, 0)}}, Lib{2, {Msg(7, 0)}}});
}

TEST(DescriptionBytes, HeadChecks) {
  struct {
    const char* name;
    int totalDelta;
    int format;
    bool ok;
  } cases[] = {{"as_written", 0, 103, true},
               {"total_size_one_less", -1, 103, false},
               {"total_size_one_more", 1, 103, false},
               {"format_102", 0, 102, false}};
  for (const auto& c : cases) {
    Built d = TwoLibraries();
    // The total is rewritten in the first case too, with a delta of 0, which shows that the
    // patching itself does not cause the refusals.
    PutLE32(d.bytes, 8, static_cast<int32_t>(d.bytes.size()) + c.totalDelta);
    descbytes::PutLE16(d.bytes, 2, static_cast<uint16_t>(c.format));
    CNetMsg codec;
    EXPECT_EQ(Load(codec, d.bytes, 2), c.ok) << c.name;
  }
}

TEST(DescriptionBytes, LibrarySearch) {
  const Built d = TwoLibraries();
  for (int lib : {1, 2, 3, 0, -1}) {
    CNetMsg codec;
    const bool ok = Load(codec, d.bytes, lib);
    EXPECT_EQ(ok, lib == 1 || lib == 2) << lib;
    if (ok) {
      // The index has one slot for each id from 0 up to the highest: 6 for message 5, 8 for
      // message 7.
      EXPECT_EQ(codec.GetIndexSize(), lib == 1 ? 6 : 8);
    }
  }
}

TEST(DescriptionBytes, WalksTheWrittenRecords) {
  const Built d = TwoLibraries();
  CNetMsg codec;
  ASSERT_TRUE(Load(codec, d.bytes, 2));
  // The host values are little-endian, 0x1234 and 0x01020304; both must come out with their bytes
  // reversed.
  const char host[8] = {0x34, 0x12, 0, 0, 0x04, 0x03, 0x02, 0x01};
  char out[16];
  // The length goes in as the room of the buffer and comes back as the bytes written, so it is set
  // anew before each call.
  int n = sizeof out;
  ASSERT_TRUE(codec.Pack(7, host, 8, out, n));
  ASSERT_EQ(n, 6);
  EXPECT_EQ(0, std::memcmp(out, "\x12\x34\x01\x02\x03\x04", 6));
  char back[8] = {};
  int m = sizeof back;
  ASSERT_TRUE(codec.Unpack(7, out, n, back, m));
  EXPECT_EQ(m, 8);
  EXPECT_EQ(0, std::memcmp(back + 4, host + 4, 4));
}

TEST(DescriptionBytes, IndexOf1201SlotsWithEmptySlots) {
  Type body;
  body.hostSize = 4;
  body.fields = {Num(0, 4)};
  // A type of -1 gives a message record without a body: it loads, but its slot stays empty.
  Field noBody = Msg(1100, -1);
  Built d = Build({body}, {Lib{1, {Msg(0, 0), Msg(3, 0), noBody, Msg(1200, 0)}}});
  CNetMsg codec;
  ASSERT_TRUE(Load(codec, d.bytes, 1));
  EXPECT_EQ(codec.GetIndexSize(), 1201);
  const char host[4] = {1, 2, 3, 4};
  char out[8];
  for (int id : {3, 1200}) {
    int n = sizeof out;
    EXPECT_TRUE(codec.Pack(id, host, 4, out, n)) << id;
    EXPECT_EQ(n, 4);
  }
  // Five ways to miss: id 0, which is refused even with a body; a record without a body; the first
  // id past the index; a negative id; and a gap between 0 and 3.
  for (int id : {0, 1100, 1201, -1, 2}) {
    int n = sizeof out;
    EXPECT_FALSE(codec.Pack(id, host, 4, out, n)) << id;
    EXPECT_EQ(n, 0);
    int m = 4;
    char h[4];
    // Four bytes would be a full body for this type, so the id is what gets refused.
    EXPECT_FALSE(codec.Unpack(id, "\0\0\0\0", 4, h, m)) << id;
    EXPECT_EQ(m, 0);
  }
}

TEST(DescriptionBytes, RepeatedIdsLoadAndTheLastRecordWithABodyFillsTheSlot) {
  Type four;  // {int}
  four.hostSize = 4;
  four.fields = {Num(0, 4)};
  Type two;  // {short}
  two.hostSize = 2;
  two.fields = {Num(0, 2, 1, 4)};
  // Id 4 ends with the short, its later record. Id 7 keeps the int, because the later record has
  // no body and does not clear the slot.
  Built d = Build({four, two}, {Lib{1, {Msg(0, 0), Msg(0, -1), Msg(4, 0), Msg(4, 1), Msg(7, 0), Msg(7, -1)}}});
  CNetMsg codec;
  ASSERT_TRUE(Load(codec, d.bytes, 1));
  EXPECT_EQ(codec.GetIndexSize(), 8);
  const char host[4] = {0x11, 0x22, 0x33, 0x44};
  struct {
    int id;
    bool ok;
    int wire;  // bytes Pack writes and Unpack consumes
  } cases[] = {{0, false, 0}, {4, true, 2}, {7, true, 4}};
  for (const auto& c : cases) {
    char out[8];
    int n = sizeof out;
    EXPECT_EQ(codec.Pack(c.id, host, 4, out, n), c.ok) << c.id;
    EXPECT_EQ(n, c.wire) << c.id;
    char back[4] = {};
    int m = sizeof back;
    // n is now what Pack wrote, so the refused id 0 is tried with an empty body.
    EXPECT_EQ(codec.Unpack(c.id, out, n, back, m), c.ok) << c.id;
    EXPECT_EQ(m, c.wire) << c.id;
    // Neither type has gaps, so the wire length is also the host length; for id 4 two bytes are
    // compared.
    EXPECT_EQ(0, std::memcmp(back, host, static_cast<size_t>(c.wire))) << c.id;
  }
}

TEST(DescriptionBytes, ReleaseOnEmptyCodec) {
  CNetMsg codec;
  codec.Release();
  codec.Release();
  char out[4];
  int n = 4;
  // A codec with nothing loaded refuses the call like an unknown id.
  EXPECT_FALSE(codec.Pack(1, "x", 1, out, n));
  EXPECT_EQ(codec.GetDescription(), nullptr);
}

TEST(DescriptionBytes, UnionCaseSearchAboveSixteenCases) {
  // A union of 20 cases with ids 10, 20, ... 200 (binary search) and one of
  // 3 cases with a gap (linear search).
  for (int nCases : {20, 3}) {
    Type leaf;
    leaf.hostSize = 1;
    leaf.fields = {Num(0, 1, 1, 3)};
    Type u;
    u.kind = 0;
    u.hostSize = 1;
    for (int i = 0; i < nCases; ++i) {
      Field f;
      f.id = 10 * (i + 1);
      f.type = 0;
      f.code = 1;
      f.elemSize = 1;
      u.fields.push_back(f);
    }
    Type m;
    // The selector takes the first four bytes and the union starts at 4. No field covers the
    // selector, so it is not encoded.
    m.hostSize = 8;
    Field uf;
    uf.code = 0;
    uf.type = 1;
    uf.hostOffset = 4;
    uf.elemSize = 1;
    uf.selectorOffset = 0;
    uf.selectorWidth = 4;
    m.fields = {uf};
    Built d = Build({leaf, u, m}, {Lib{1, {Msg(9, 2)}}});
    CNetMsg codec;
    ASSERT_TRUE(Load(codec, d.bytes, 1));
    // The selectors are the first id, one at 30, the last, one between two ids, two below the
    // range and one above it.
    for (int sel : {10, 30, nCases * 10, 15, 0, -10, nCases * 10 + 10}) {
      char host[8] = {};
      std::memcpy(host, &sel, 4);
      host[4] = 0x5a;
      char out[4];
      int n = sizeof out;
      ASSERT_TRUE(codec.Pack(9, host, 8, out, n));
      // A selector without a case is no failure: Pack succeeds and writes nothing. The lower bound
      // is needed because -10 also divides by 10.
      EXPECT_EQ(n, sel % 10 == 0 && sel >= 10 && sel <= nCases * 10 ? 1 : 0) << nCases << " " << sel;
    }
  }
}

}  // namespace
