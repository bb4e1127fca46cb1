// Damaged descriptions give a false Init or a failed walk, never a stray read;
// damaged bodies fail Unpack. Run under the sanitizers to see the "never".
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "codec/net_msg.h"
#include "tests/support/description_bytes.h"

namespace {

using namespace descbytes;

// {uchar count; struct S {ushort} items[count, max 4] with a 2-byte size}
Built Rich() {
  // S is type 0 and the body type 1, the order handed to Build at the end. The damage functions
  // below reach them as typeOffsets[0] and typeOffsets[1], so swapping the two would aim the
  // patches at the wrong records.
  Type s;
  s.hostSize = 2;
  s.fields = {Num(0, 2, 1, 5)};
  Type m;
  // The 10 host bytes are the count at 0, one unused byte, and four 2-byte items at 2 to 9.
  m.hostSize = 10;
  Field c = Num(0, 1, 1, 3);
  Field items;
  items.code = 1;
  items.type = 0;
  items.hostOffset = 2;
  items.count = 4;
  items.elemSize = 2;
  items.countOffset = 0;
  items.countWidth = 1;
  items.sizeWidth = 2;
  // A negative place reserves that many bytes in front of each item for its size: 2 reserved for a
  // 2-byte size. The case reserve_smaller_than_width patches this to -1, which no longer holds the
  // size.
  items.sizePlace = -2;
  m.fields = {c, items};
  return Build({s, m}, {Lib{1, {Msg(4, 1)}}});
}

// Each case breaks one thing in a description that loads when undamaged (BadBody below loads the
// same bytes), so a false result comes from that one change.
TEST(BadDescription, RejectedAtInit) {
  struct Case {
    const char* name;
    // Gets the whole Built, because a patch needs the recorded offsets as well as the bytes.
    // dirOffset, tableOffset, typeOffsets and libOffsets count from byte 112, hence the added 112;
    // the result of FieldAt is used as it stands.
    std::function<void(Built&)> damage;
  };
  const int body = 0;  // index of the body type in Rich's library record
  (void)body;
  const Case cases[] = {
      {"truncated_by_one", [](Built& d) { d.bytes.pop_back(); }},
      {"truncated_head_only",
       [](Built& d) {
         d.bytes.resize(112);
         // The total size at byte 8 must follow the cut. A total that disagrees with the buffer is
         // refused on its own, and that would hide the check this case is after.
         PutLE32(d.bytes, 8, 112);
       }},
      {"directory_past_end", [](Built& d) { PutLE32(d.bytes, 64, 1 << 20); }},
      {"huge_library_count", [](Built& d) { PutLE32(d.bytes, 44, 0x7fffffff); }},
      {"slot_past_table", [](Built& d) { PutLE32(d.bytes, 112 + d.dirOffset + 4, 1000); }},
      {"library_record_past_end", [](Built& d) { PutLE32(d.bytes, 112 + d.tableOffset, 1 << 24); }},
      {"own_offset_wrong", [](Built& d) { PutLE32(d.bytes, 112 + d.typeOffsets[1] + 28, 0); }},
      {"huge_field_count", [](Built& d) { PutLE32(d.bytes, 112 + d.typeOffsets[1] + 36, 0x01000000); }},
      {"negative_field_count", [](Built& d) { PutLE32(d.bytes, 112 + d.typeOffsets[1] + 36, -1); }},
      {"message_type_past_end", [](Built& d) { PutLE32(d.bytes, FieldAt(d.libOffsets[0], 0) + 4, 999999); }},
      {"child_type_offset_into_middle", [](Built& d) { PutLE32(d.bytes, FieldAt(d.typeOffsets[1], 1) + 4, 4); }},
      {"element_size_three", [](Built& d) { PutLE32(d.bytes, FieldAt(d.typeOffsets[0], 0) + 36, 3); }},
      {"negative_count", [](Built& d) { PutLE32(d.bytes, FieldAt(d.typeOffsets[1], 0) + 32, -5); }},
      {"negative_host_offset", [](Built& d) { PutLE32(d.bytes, FieldAt(d.typeOffsets[1], 0) + 28, -4); }},
      {"reserve_smaller_than_width", [](Built& d) { PutLE32(d.bytes, FieldAt(d.typeOffsets[1], 1) + 64, -1); }},
      {"library_without_messages", [](Built& d) { PutLE32(d.bytes, 112 + d.libOffsets[0] + 36, 0); }},
      {"negative_message_id", [](Built& d) { PutLE32(d.bytes, FieldAt(d.libOffsets[0], 0), -3); }},
      {"message_id_too_large", [](Built& d) { PutLE32(d.bytes, FieldAt(d.libOffsets[0], 0), 0x40000000); }},
  };
  for (const Case& c : cases) {
    // A fresh description per case, so that damage does not pile up from one case to the next.
    Built d = Rich();
    c.damage(d);
    CNetMsg codec;
    EXPECT_FALSE(codec.InitFromMemory(d.bytes.data(), static_cast<int>(d.bytes.size()), 0, 1)) << c.name;
  }
}

TEST(BadDescription, UnsortedLibraryAndUnionRejected) {
  Type t;
  t.hostSize = 1;
  t.fields = {Num(0, 1, 1, 3)};
  // Ids 9 then 3 go down, and that is what gets refused. Equal neighbours are accepted, as the
  // repeated-id test over the byte-written descriptions shows.
  Built lib = Build({t}, {Lib{1, {Msg(9, 0), Msg(3, 0)}}});
  CNetMsg a;
  EXPECT_FALSE(a.InitFromMemory(lib.bytes.data(), static_cast<int>(lib.bytes.size()), 0, 1));
  Type u;
  // Kind 0 makes this type a union, whose fields are its cases and carry the case ids.
  u.kind = 0;
  u.hostSize = 1;
  Field c1 = Num(0, 1, 1, 3), c2 = Num(0, 1, 1, 3);
  // Case ids 5 then 2 break the same ascending order that message ids must keep.
  c1.id = 5;
  c2.id = 2;
  u.fields = {c1, c2};
  Type m;
  m.hostSize = 2;
  Field uf;
  uf.code = 0;
  uf.type = 1;
  uf.hostOffset = 1;
  uf.selectorWidth = 1;
  m.fields = {uf};
  Built un = Build({t, u, m}, {Lib{1, {Msg(4, 2)}}});
  CNetMsg b;
  EXPECT_FALSE(b.InitFromMemory(un.bytes.data(), static_cast<int>(un.bytes.size()), 0, 1));
}

TEST(BadDescription, CycleEndsAtTheDepthLimit) {
  // A structure that holds itself: loads, and every walk fails cleanly.
  Type t;
  t.hostSize = 2;
  Field self;
  self.code = 1;
  self.type = 0;
  self.elemSize = 2;
  t.fields = {Num(0, 1, 1, 3), self};
  // With offset 0 each level looks at the same two host bytes, so the host record never runs out
  // and cannot be what ends the walk.
  t.fields[1].hostOffset = 0;
  Built d = Build({t}, {Lib{1, {Msg(2, 0)}}});
  CNetMsg codec;
  ASSERT_TRUE(codec.InitFromMemory(d.bytes.data(), static_cast<int>(d.bytes.size()), 0, 1));
  // Each level adds one byte to the body, and the limit lies a little above 30 levels, so 256
  // bytes here and 64 below leave room enough for the depth to be the reason of the failure.
  char host[2] = {1, 0}, out[256];
  int n = sizeof out;
  EXPECT_FALSE(codec.Pack(2, host, 2, out, n));
  std::vector<char> wire(64, 1), back(64);
  int m = 64;
  EXPECT_FALSE(codec.Unpack(2, wire.data(), 64, back.data(), m));
}

TEST(BadDescription, EmptyInstancesWithHugeCountStop) {
  // Two billion instances of a type without fields or host size: the walk
  // ends with a failure instead of spinning.
  Type e;
  e.hostSize = 0;
  Type m;
  m.hostSize = 4;
  Field many;
  many.code = 1;
  many.type = 0;
  many.count = 0x7fffffff;
  // With no host size and no wire bytes, an instance moves neither cursor, so no buffer end can
  // stop the loop. A few empty instances are legal: the edge case table encodes three of them.
  many.elemSize = 0;
  m.fields = {many};
  Built d = Build({e, m}, {Lib{1, {Msg(2, 1)}}});
  CNetMsg codec;
  // The count alone is no reason to refuse the description; the failure belongs to the walk.
  ASSERT_TRUE(codec.InitFromMemory(d.bytes.data(), static_cast<int>(d.bytes.size()), 0, 1));
  char host[4] = {}, out[16];
  int n = sizeof out;
  EXPECT_FALSE(codec.Pack(2, host, 4, out, n));
  int m2 = 4;
  EXPECT_FALSE(codec.Unpack(2, out, 0, host, m2));
}

// The body is the count byte, then for each item a 2-byte big-endian size and the ushort. In
// size_past_body the prefix claims 9 bytes where 2 are left; in count_above_max the count 5
// exceeds the 4 items the host record holds.
TEST(BadBody, RichMessage) {
  const Built d = Rich();
  CNetMsg codec;
  ASSERT_TRUE(codec.InitFromMemory(d.bytes.data(), static_cast<int>(d.bytes.size()), 0, 1));
  struct {
    const char* name;
    std::vector<unsigned char> wire;
    bool ok;
  } cases[] = {
      {"two_items", {2, 0, 2, 0x12, 0x34, 0, 2, 0x56, 0x78}, true},
      {"no_items", {0}, true},
      {"count_above_max", {5, 0, 2, 0, 1}, false},
      {"size_past_body", {1, 0, 9, 0x12, 0x34}, false},
      {"size_prefix_cut", {1, 0}, false},
      {"item_shorter_than_its_fields", {1, 0, 1, 0x12, 0x34}, true},  // size 1: skips back inside the item
      {"empty_body", {}, false},
  };
  for (const auto& c : cases) {
    // Exactly the host size of the body, so that four items fit and a fifth would not.
    std::vector<char> host(10, 0);
    int n = 10;
    const bool ok = codec.Unpack(4, reinterpret_cast<const char*>(c.wire.data()), static_cast<int>(c.wire.size()),
                                 host.data(), n);
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

}  // namespace
