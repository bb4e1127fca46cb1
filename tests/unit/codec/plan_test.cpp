// Pack and Unpack run plans built at Init (runs of fused fields, arrays walked
// in place); the plain walks over the field records are the reference. Plan
// and walk must agree on success, length and every byte, for every
// description shape the plans treat specially, for records and bodies that
// fail or pass at any point, and for every cut of the buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/net_msg.h"
#include "codec/reference/plain_walk.h"
#include "tests/support/description_bytes.h"
#include "tools/protoc/protoc_cli.h"

namespace {

using descbytes::Build;
using descbytes::Field;
using descbytes::Lib;
using descbytes::Msg;
using descbytes::Num;
using descbytes::Type;

struct Outcome {
  bool ok;
  std::string bytes;
  bool operator==(const Outcome& o) const { return ok == o.ok && bytes == o.bytes; }
};

// Exactly sized copies, so a stray access of either encoder lands outside an
// allocation under the address sanitizer.
Outcome ByPlan(CNetMsg& c, int id, const std::vector<char>& host, int hostLen, int cap) {
  std::vector<char> h(host.begin(), host.begin() + hostLen), out(cap);
  int n = cap;
  const bool ok = c.Pack(id, h.data(), hostLen, out.data(), n);
  if (!ok) {
    EXPECT_EQ(n, 0);
  }
  return {ok, ok ? std::string(out.data(), n) : std::string()};
}

Outcome ByWalk(CNetMsg& c, int id, const std::vector<char>& host, int hostLen, int cap) {
  std::vector<char> h(host.begin(), host.begin() + hostLen), out(cap);
  int n = 0;
  const bool ok = cn::codec::PackRecord(c.FindMessage(id), out.data(), cap, h.data(), hostLen, c.GetVersion(), &n) == 0;
  return {ok, ok ? std::string(out.data(), n) : std::string()};
}

// The decoder's outcome: success, the host length produced and the whole host
// buffer, which starts as the same fill for both, so bytes no field writes
// must match too. On failure the buffer may hold a partly decoded record,
// which is not compared.
Outcome DecodeOutcome(bool ok, int n, const std::vector<char>& host) {
  if (!ok) return {false, std::string()};
  return {true, std::to_string(n) + ":" + std::string(host.begin(), host.end())};
}

Outcome UnpackByPlan(CNetMsg& c, int id, const std::string& body, int cap) {
  std::vector<char> b(body.begin(), body.end()), h(cap, '\x5a');
  int n = cap;
  const bool ok = c.Unpack(id, b.data(), static_cast<int>(b.size()), h.data(), n);
  if (!ok) {
    EXPECT_EQ(n, 0);
  }
  return DecodeOutcome(ok, n, h);
}

Outcome UnpackByWalk(CNetMsg& c, int id, const std::string& body, int cap) {
  std::vector<char> b(body.begin(), body.end()), h(cap, '\x5a');
  int n = 0;
  const bool ok = cn::codec::UnpackRecord(c.FindMessage(id), h.data(), cap, b.data(), static_cast<int>(b.size()),
                                          c.GetVersion(), &n) == 0;
  return DecodeOutcome(ok, n, h);
}

std::string Hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) (s += d[c >> 4]) += d[c & 15];
  return s;
}

// Host bytes that make deep walks likely: many zeros (string ends, small
// counts), many small values (counts, selectors), some of anything.
std::vector<char> RandomHost(std::mt19937& rng, int n) {
  std::vector<char> h(n);
  for (char& c : h) {
    const unsigned r = rng() % 10;
    c = static_cast<char>(r < 3 ? 0 : (r < 7 ? 1 + rng() % 3 : rng() % 256));
  }
  return h;
}

struct Case {
  const char* name;
  std::function<bool(CNetMsg&)> load;  // loads a description serving message 100
  bool canEncode = true;               // false: every walk must fail
};

bool FromSchema(CNetMsg& c, const std::string& types, int version) {
  const std::string text = "<protocol name='t' prefixes='off'>" + types +
                           "<library id='1'><message id='100' type='M'/></library></protocol>";
  std::vector<char> desc;
  std::string error;
  if (!cn::tool::protoc::CompileSchemaText(text, "plan.xml", -1, &desc, nullptr, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return c.InitFromMemory(desc.data(), static_cast<int>(desc.size()), version, 1);
}

bool FromBytes(CNetMsg& c, const std::vector<Type>& types, int body, int version = 0) {
  const descbytes::Built d = Build(types, {Lib{1, {Msg(100, body)}}});
  return c.InitFromMemory(d.bytes.data(), static_cast<int>(d.bytes.size()), version, 1);
}

Field StructField(int type, int hostOffset, int count, int elemSize) {
  Field f;
  f.code = 1;
  f.type = type;
  f.hostOffset = hostOffset;
  f.count = count;
  f.elemSize = elemSize;
  return f;
}

const char kScene[] =
    "<struct name='P'><field name='x' type='float'/><field name='y' type='float'/><field name='z' type='float'/></struct>"
    "<struct name='I'><field name='id' type='uint'/><field name='st' type='uint'/><field name='lb' type='string' size='16'/></struct>"
    "<struct name='D'><field name='t' type='uint'/><field name='a' type='int'/></struct>"
    "<struct name='N'><field name='tx' type='string' size='32'/></struct>"
    "<union name='E'><case id='1' name='d' type='D'/><case id='2' name='n' type='N'/></union>"
    "<struct name='M'><field name='actor' type='uint'/><field name='from' type='P'/><field name='to' type='P'/>"
    "<field name='t0' type='longlong'/><field name='gold' type='double'/><field name='cnt' type='ushort'/>"
    "<field name='items' type='I' count='cnt' max='16'/><field name='title' type='string' size='64'/>"
    "<field name='kind' type='uchar'/><field name='ev' type='E' selector='kind' sizewidth='2'/></struct>";

const Case kCases[] = {
    {"scene_nested_array_strings_union", [](CNetMsg& c) { return FromSchema(c, kScene, 0); }},
    {"counted_array_of_fixed_structures_last",
     [](CNetMsg& c) {
       return FromSchema(
           c,
           "<struct name='T'><field name='a' type='ushort'/><field name='b' type='uint'/>"
           "<field name='c' type='uchar' count='3'/></struct>"
           "<struct name='M'><field name='n' type='uchar'/><field name='t' type='T' count='n' max='6'/></struct>",
           0);
     }},
    {"versions_left_out_inside_runs",
     [](CNetMsg& c) {
       return FromSchema(c,
                         "<struct name='S'><field name='a' type='ushort'/><field name='b' type='int' version='17'/>"
                         "<field name='c' type='ushort'/></struct>"
                         "<struct name='M'><field name='x' type='uchar'/><field name='s' type='S' version='18'/>"
                         "<field name='t' type='S'/><field name='txt' type='string' size='8' version='20'/>"
                         "<field name='y' type='uint'/><field name='z' type='double' version='17'/></struct>",
                         16);
     }},
    {"counted_fields_left_out_by_version",
     [](CNetMsg& c) {
       // The decoder reads and checks a count before it clears a field that
       // is newer than the cut-off; the encoder skips such a field at once.
       return FromSchema(c,
                         "<struct name='T'><field name='a' type='ushort'/><field name='b' type='uchar'/></struct>"
                         "<struct name='M'><field name='n' type='uchar'/><field name='x' type='ushort'/>"
                         "<field name='a' type='ushort' count='n' max='4' version='17'/><field name='y' type='uint'/>"
                         "<field name='t' type='T' count='n' max='3' version='18'/>"
                         "<field name='s' type='string' size='6' count='n' version='17'/><field name='z' type='uchar'/>"
                         "</struct>",
                         16);
     }},
    {"nested_counts_inside_and_beyond_fusion",
     [](CNetMsg& c) {
       return FromSchema(
           c,
           "<struct name='A'><field name='v' type='ushort'/><field name='w' type='uchar'/></struct>"
           "<struct name='B'><field name='a' type='A' count='3'/><field name='k' type='uint'/></struct>"
           "<struct name='C'><field name='b' type='B'/></struct><struct name='D'><field name='c' type='C'/></struct>"
           "<struct name='F'><field name='d' type='D'/></struct><struct name='G'><field name='f' type='F'/></struct>"
           "<struct name='M'><field name='b4' type='B' count='4'/><field name='b5' type='B' count='5'/>"
           "<field name='g' type='G'/><field name='s' type='string' size='4'/></struct>",
           0);
     }},
    {"counted_records_laid_out_as_pieces",
     [](CNetMsg& c) {
       // Records under a count of at most 3 (counts 0 to 3 and above it come
       // up): pairs and single 4-byte numbers, 2-byte ones, 1- and 8-byte
       // ones copied as they are, texts of arrays below 8, of 8 to 16 and
       // above 16 bytes (often without a NUL in their whole array).
       return FromSchema(
           c,
           "<struct name='P'><field name='x' type='float'/><field name='y' type='float'/>"
           "<field name='z' type='float'/></struct>"
           "<struct name='R'><field name='id' type='uint'/><field name='st' type='uint'/>"
           "<field name='sl' type='ushort'/><field name='lb' type='string' size='5'/><field name='p' type='P'/>"
           "<field name='b' type='uchar'/><field name='big' type='longlong'/><field name='s2' type='short' count='5'/>"
           "<field name='tl' type='string' size='9'/><field name='w' type='int' count='3'/>"
           "<field name='tx' type='string' size='20'/></struct>"
           "<struct name='M'><field name='n' type='uchar'/><field name='r' type='R' count='n' max='3'/>"
           "<field name='t' type='string' size='12'/></struct>",
           0);
     }},
    {"records_with_long_runs_and_full_lists",
     [](CNetMsg& c) {
       // More numbers than one piece lists, raw bytes and runs longer than
       // a block, gaps in the host layout between fields.
       return FromSchema(
           c,
           "<struct name='R'><field name='a' type='uint' count='9'/><field name='h' type='ushort' count='6'/>"
           "<field name='c' type='uchar'/><field name='d' type='uint'/><field name='e' type='double'/>"
           "<field name='r' type='char' count='70'/><field name='l' type='uint' count='20'/>"
           "<field name='s' type='ushort' count='40'/><field name='x' type='string' size='16'/></struct>"
           "<struct name='M'><field name='n' type='ushort'/><field name='r' type='R' count='n' max='2'/></struct>",
           0);
     }},
    {"versions_cut_fields_of_counted_records",
     [](CNetMsg& c) {
       return FromSchema(
           c,
           "<struct name='R'><field name='a' type='uint'/><field name='b' type='ushort' version='17'/>"
           "<field name='c' type='uint'/><field name='t' type='string' size='6' version='18'/>"
           "<field name='d' type='int' count='2'/><field name='e' type='uchar' count='3' version='17'/></struct>"
           "<struct name='M'><field name='n' type='uchar'/><field name='r' type='R' count='n' max='4'/>"
           "<field name='z' type='uint' version='20'/></struct>",
           16);
     }},
    {"counted_records_ending_in_an_open_text",
     [](CNetMsg& c) {
       // Written as bytes: the schema compiler keeps such a text to a
       // message body, but a description file may hold it anywhere.
       Type r;
       r.hostSize = 6;
       Field open = Num(4, 1, 0, 18);
       r.fields = {Num(0, 4, 1, 6), open};
       Type m;
       m.hostSize = 20;
       Field many = StructField(0, 2, 3, 6);
       many.countOffset = 0;
       many.countWidth = 1;
       m.fields = {Num(0, 1, 1, 3), many};
       return FromBytes(c, {r, m}, 1);
     }},
    {"counted_numbers_and_strings",
     [](CNetMsg& c) {
       return FromSchema(
           c,
           "<struct name='M'><field name='n1' type='uchar'/><field name='n2' type='ushort'/>"
           "<field name='n4' type='int'/><field name='a1' type='char' count='n1' max='6'/>"
           "<field name='a2' type='short' count='n2' max='4'/><field name='a4' type='float' count='n4' max='3'/>"
           "<field name='a8' type='longlong' count='n1' max='5'/><field name='s' type='string' size='6' count='n1'/>"
           "<field name='open' type='string' size='0'/></struct>",
           0);
     }},
    {"arrays_with_size_fields_and_places",
     [](CNetMsg& c) {
       return FromSchema(
           c,
           "<struct name='T'><field name='a' type='uchar'/><field name='s' type='string' size='5'/></struct>"
           "<struct name='S'><field name='len' type='ushort'/><field name='t' type='T' count='2' sizewidth='2' sizeplace='0'/>"
           "<field name='u' type='T' sizewidth='1' sizeplace='-3'/></struct>"
           "<struct name='M'><field name='n' type='uchar'/><field name='s' type='S' count='n' max='3' sizewidth='4'/>"
           "<field name='t' type='T' count='n' max='3'/></struct>",
           0);
     }},
    {"array_of_unions_and_many_cases",
     [](CNetMsg& c) {
       std::string cases;
       for (int i = 0; i < 18; ++i)
         cases += "<case id='" + std::to_string(i * 2 + 1) + "' name='c" + std::to_string(i) + "' type='" +
                  (i % 2 ? "A" : "B") + "'/>";
       return FromSchema(
           c,
           "<struct name='A'><field name='v' type='ushort'/></struct>"
           "<struct name='B'><field name='s' type='string' size='3'/><field name='w' type='uchar'/></struct>"
           "<union name='U'><case id='default' name='d' type='A'/><case id='1' name='a' type='A'/>"
           "<case id='2' name='b' type='B'/></union><union name='V'>" +
               cases +
               "</union>"
               "<struct name='M'><field name='k' type='uchar'/><field name='u' type='U' selector='k' count='3'/>"
               "<field name='j' type='uchar'/><field name='v' type='V' selector='j' sizewidth='1'/>"
               "<field name='z' type='uchar'/></struct>",
           0);
     }},
    {"union_field_over_a_structure_type",
     [](CNetMsg& c) {
       // The case chosen in a structure type starts the walk at that field and
       // goes on through the later fields.
       Type s;
       s.hostSize = 8;
       s.fields = {Num(0, 2, 1, 4), Num(2, 1, 1, 3), Num(4, 4, 1, 6)};
       s.fields[0].id = 1;
       s.fields[1].id = 2;
       s.fields[2].id = 3;
       Type m;
       m.hostSize = 26;
       Field u = StructField(0, 2, 2, 8);
       u.code = 0;
       u.selectorOffset = 0;
       u.selectorWidth = 1;
       m.fields = {Num(0, 1, 1, 3), u, Num(18, 8, 1, 10)};
       return FromBytes(c, {s, m}, 1);
     }},
    {"structure_field_over_a_union_type",
     [](CNetMsg& c) {
       Type u;
       u.kind = 0;
       u.hostSize = 4;
       u.fields = {Num(0, 4, 1, 6), Num(0, 2, 1, 4)};
       u.fields[1].id = 1;
       Type m;
       m.hostSize = 14;
       m.fields = {Num(0, 2, 1, 4), StructField(0, 2, 3, 4)};
       return FromBytes(c, {u, m}, 1);
     }},
    {"message_of_union_kind",
     [](CNetMsg& c) {
       Type u;
       u.kind = 0;
       u.hostSize = 8;
       u.fields = {Num(0, 4, 2, 7), Num(0, 1, 1, 3)};
       return FromBytes(c, {u}, 0);
     }},
    {"zero_counts_empty_types_and_huge_reserve",
     [](CNetMsg& c) {
       Type e;  // no fields, no host size
       Type z;  // a number of count 0 and an empty type fused four times
       z.hostSize = 2;
       z.fields = {Num(0, 4, 0, 6), StructField(0, 0, 4, 0), Num(0, 2, 1, 5)};
       Type m;
       m.hostSize = 12;
       Field reserve = StructField(1, 2, 2, 2);
       reserve.sizeWidth = 1;
       reserve.sizePlace = -40;
       // Six empty instances are more than fusion takes: a field step whose
       // type has no plan steps at all.
       // A union type without cases, walked by a structure field: its
       // instances encode nothing.
       Type none;
       none.kind = 0;
       m.fields = {Num(0, 1, 1, 3),         StructField(0, 1, 0, 0), reserve,
                   StructField(1, 6, 1, 2), StructField(0, 8, 3, 0), StructField(0, 8, 6, 0),
                   StructField(2, 8, 2, 0), Num(8, 4, 1, 6)};
       return FromBytes(c, {e, z, none, m}, 3);
     }},
    {"self_holding_type_ends_at_the_depth_limit",
     [](CNetMsg& c) {
       Type t;
       t.hostSize = 2;
       t.fields = {Num(0, 1, 1, 3), StructField(0, 1, 1, 2)};
       return FromBytes(c, {t}, 0);
     },
     false},
};

class PackPlan : public ::testing::TestWithParam<Case> {};

TEST_P(PackPlan, AgreesWithThePlainWalk) {
  const Case& k = GetParam();
  CNetMsg codec;
  ASSERT_TRUE(k.load(codec));
  // Some room past the record, for a text that may run to the end of the host.
  const int hostLen = codec.FindMessage(100)->nHostSize + 16;
  std::mt19937 rng(12345);
  int nOk = 0, nFail = 0, nCutChecked = 0;
  auto same = [&](const Outcome& plan, const Outcome& walk) {
    (plan.ok ? nOk : nFail)++;
    return plan.ok == walk.ok && plan.bytes == walk.bytes;
  };
  for (int round = 0; round < 400; ++round) {
    const std::vector<char> host = RandomHost(rng, hostLen);
    const Outcome plan = ByPlan(codec, 100, host, hostLen, 16384);
    const Outcome walk = ByWalk(codec, 100, host, hostLen, 16384);
    ASSERT_TRUE(same(plan, walk)) << k.name << " round " << round << ": " << plan.ok << " " << Hex(plan.bytes) << " / "
                                  << walk.ok << " " << Hex(walk.bytes);
    // The first few records that encode: every cut of the output room and of
    // the host record fails or succeeds alike.
    if (!plan.ok || nCutChecked >= 4) continue;
    ++nCutChecked;
    const int wire = static_cast<int>(plan.bytes.size());
    for (int cap = 0; cap <= wire + 1; ++cap)
      ASSERT_TRUE(same(ByPlan(codec, 100, host, hostLen, cap), ByWalk(codec, 100, host, hostLen, cap)))
          << k.name << " output room " << cap;
    for (int len = 0; len <= hostLen; ++len)
      ASSERT_TRUE(same(ByPlan(codec, 100, host, len, 16384), ByWalk(codec, 100, host, len, 16384)))
          << k.name << " host length " << len;
  }
  // The records reach both outcomes, unless the description allows only failure.
  if (k.canEncode)
    EXPECT_GT(nOk, 0) << k.name;
  else
    EXPECT_EQ(nOk, 0) << k.name;
  EXPECT_GT(nFail, 0) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Codec, PackPlan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Bodies for the decoder: the encoding of a random record (so that walks go
// deep), then with bytes changed, cut or added; also bytes of no record.
std::string RandomBody(std::mt19937& rng, CNetMsg& c, int hostLen) {
  std::string body;
  for (int tries = 0; tries < 8 && body.empty(); ++tries) {
    const Outcome o = ByWalk(c, 100, RandomHost(rng, hostLen), hostLen, 16384);
    if (o.ok) body = o.bytes;
  }
  switch (rng() % 5) {
    case 0:  // as encoded
      break;
    case 1:  // some bytes changed, often to small values (lengths, sizes, counts)
      for (int k = 1 + rng() % 3; k > 0 && !body.empty(); --k)
        body[rng() % body.size()] = static_cast<char>(rng() % 3 ? rng() % 8 : rng() % 256);
      break;
    case 2:  // cut short
      if (!body.empty()) body.resize(rng() % body.size());
      break;
    case 3:  // bytes after the record
      for (int k = 1 + rng() % 8; k > 0; --k) body += static_cast<char>(rng() % 4);
      break;
    default: {  // bytes of no record
      const std::vector<char> h = RandomHost(rng, 1 + rng() % (hostLen + 8));
      body.assign(h.begin(), h.end());
      break;
    }
  }
  return body;
}

class UnpackPlan : public ::testing::TestWithParam<Case> {};

TEST_P(UnpackPlan, AgreesWithThePlainWalk) {
  const Case& k = GetParam();
  CNetMsg codec;
  ASSERT_TRUE(k.load(codec));
  // Some room past the record, for a text that may run to the end of the host.
  const int hostCap = codec.FindMessage(100)->nHostSize + 16;
  std::mt19937 rng(54321);
  int nOk = 0, nFail = 0, nCutChecked = 0;
  auto same = [&](const Outcome& plan, const Outcome& walk) {
    (plan.ok ? nOk : nFail)++;
    return plan == walk;
  };
  for (int round = 0; round < 600; ++round) {
    const std::string body = RandomBody(rng, codec, hostCap);
    const Outcome plan = UnpackByPlan(codec, 100, body, hostCap);
    const Outcome walk = UnpackByWalk(codec, 100, body, hostCap);
    ASSERT_TRUE(same(plan, walk)) << k.name << " round " << round << ": body " << Hex(body) << " plan " << plan.ok
                                  << " walk " << walk.ok;
    // The first few bodies that decode: every cut of the body and of the host
    // buffer fails or succeeds alike.
    if (!plan.ok || nCutChecked >= 4) continue;
    ++nCutChecked;
    for (size_t len = 0; len <= body.size(); ++len)
      ASSERT_TRUE(same(UnpackByPlan(codec, 100, body.substr(0, len), hostCap),
                       UnpackByWalk(codec, 100, body.substr(0, len), hostCap)))
          << k.name << " body length " << len << " of " << Hex(body);
    for (int cap = 0; cap <= hostCap; ++cap)
      ASSERT_TRUE(same(UnpackByPlan(codec, 100, body, cap), UnpackByWalk(codec, 100, body, cap)))
          << k.name << " host room " << cap << " body " << Hex(body);
  }
  if (k.canEncode)
    EXPECT_GT(nOk, 0) << k.name;
  else
    EXPECT_EQ(nOk, 0) << k.name;
  EXPECT_GT(nFail, 0) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Codec, UnpackPlan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Structures nested levels deep below the message: the fused runs must meet
// the depth limit of 32 frames exactly where the walk does.
TEST(PackPlanDepth, FusedNestingMeetsTheLimitWhereTheWalkDoes) {
  for (int levels = 26; levels <= 34; ++levels) {
    std::string s = "<struct name='L0'><field name='v' type='uchar'/></struct>";
    for (int i = 1; i <= levels; ++i)
      s += "<struct name='L" + std::to_string(i) + "'><field name='w' type='uchar'/><field name='c' type='L" +
           std::to_string(i - 1) + "'/></struct>";
    s += "<struct name='M'><field name='c' type='L" + std::to_string(levels) + "'/></struct>";
    CNetMsg codec;
    ASSERT_TRUE(FromSchema(codec, s, 0));
    const std::vector<char> host(levels + 1, 7);
    const Outcome plan = ByPlan(codec, 100, host, levels + 1, 256);
    EXPECT_TRUE(plan == ByWalk(codec, 100, host, levels + 1, 256)) << levels;
    // The message frame and levels + 1 structure frames.
    EXPECT_EQ(plan.ok, levels + 2 <= 32) << levels;
    if (plan.ok) {
      EXPECT_EQ(plan.bytes, std::string(levels + 1, '\x07')) << levels;
    }
  }
}

// Message 100 of the allowance tests: a 4-byte count, then that many
// instances of a type that reads and writes nothing or nearly nothing, under
// the cut-off 16. Fused: a number of count 0, a 1-byte number newer than the
// cut-off (cleared by the decoder, one byte) and a nested structure of one
// number of count 0, a run of 5 steps; else a type without fields.
bool LoadManyInstances(CNetMsg& codec, bool fused) {
  Type leaf;
  leaf.fields = {Num(0, 2, 0, 5)};
  Type inner;
  if (fused) {
    Field newer = Num(0, 1, 1, 3);
    newer.version = 17;
    inner.fields = {Num(0, 4, 0, 6), newer, StructField(0, 0, 1, 0)};
  }
  Type m;
  m.hostSize = 4;
  Field many = StructField(1, 4, 0, 0);
  many.countOffset = 0;
  many.countWidth = 4;
  m.fields = {Num(0, 4, 1, 6), many};
  return FromBytes(codec, {leaf, inner, m}, 2, 16);
}

// The step allowance ends walks over instances that encode nothing. A run
// stands for the walk's steps of its fields (left-out fields, fused nested
// structures with their push and pop included), so the plan must reach the
// allowance at the very step the walk does: counts and rooms are swept
// together across the boundary, one step at a time.
TEST(PackPlanAllowance, RunsCountTheStepsOfTheWalk) {
  struct {
    const char* name;
    bool fused;      // instances of a type that fuses into one run of 5 steps
    int firstCount;  // window of instance counts swept
  } cases[] = {{"fused_instances", true, 860}, {"empty_instances", false, 4440}};
  for (const auto& c : cases) {
    CNetMsg codec;
    ASSERT_TRUE(LoadManyInstances(codec, c.fused));
    int nOk = 0, nFail = 0;
    for (int cap = 20; cap < 28; ++cap) {
      for (int32_t n = c.firstCount; n < c.firstCount + 80; ++n) {
        std::vector<char> host(4);
        std::memcpy(host.data(), &n, 4);
        const Outcome plan = ByPlan(codec, 100, host, 4, cap);
        ASSERT_TRUE(plan == ByWalk(codec, 100, host, 4, cap)) << c.name << " room " << cap << " count " << n;
        (plan.ok ? nOk : nFail)++;
      }
    }
    EXPECT_GT(nOk, 0) << c.name;
    EXPECT_GT(nFail, 0) << c.name;
  }
}

// The decoder's runs count the walk's steps as the encoder's do: a body whose
// count asks for thousands of instances that decode nothing must end at the
// allowance on the very step the walk does. Counts and host rooms are swept
// together across the boundary.
TEST(UnpackPlanAllowance, RunsCountTheStepsOfTheWalk) {
  struct {
    const char* name;
    bool fused;      // instances of a type that fuses into one run of 5 steps
    int firstCount;  // window of instance counts swept
  } cases[] = {{"fused_instances", true, 830}, {"empty_instances", false, 4170}};
  for (const auto& c : cases) {
    CNetMsg codec;
    ASSERT_TRUE(LoadManyInstances(codec, c.fused));
    int nOk = 0, nFail = 0;
    for (int cap = 5; cap < 13; ++cap) {
      for (int32_t n = c.firstCount; n < c.firstCount + 120; ++n) {
        std::string body(4, '\0');
        for (int i = 0; i < 4; ++i) body[i] = static_cast<char>(static_cast<uint32_t>(n) >> (24 - 8 * i));
        const Outcome plan = UnpackByPlan(codec, 100, body, cap);
        ASSERT_TRUE(plan == UnpackByWalk(codec, 100, body, cap)) << c.name << " room " << cap << " count " << n;
        (plan.ok ? nOk : nFail)++;
      }
    }
    EXPECT_GT(nOk, 0) << c.name;
    EXPECT_GT(nFail, 0) << c.name;
  }
}

}  // namespace
