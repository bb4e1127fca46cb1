// The server's own framing (splitting the client's stream, heads it writes)
// and the reply script parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/protoc/protoc_cli.h"
#include "tools/refserver/json_records.h"
#include "tools/refserver/script.h"
#include "tools/refserver/server_framing.h"

namespace {

using cn::tool::refserver::Splitter;
using Bytes = std::vector<uint8_t>;

Bytes Head(uint16_t headLen, uint16_t bodyLen, uint16_t id) {
  return {static_cast<uint8_t>(headLen >> 8),
          static_cast<uint8_t>(headLen),
          static_cast<uint8_t>(bodyLen >> 8),
          static_cast<uint8_t>(bodyLen),
          static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id),
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          0};
}

Bytes Cat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct SplitCase {
  const char* name;
  std::vector<Bytes> chunks;  // appended one after another
  std::vector<uint16_t> ids;  // packages expected, in order
  Splitter::Result last;      // what the splitter says after them
};

TEST(ServerSplitter, SplitsAndChecksTheClientsStream) {
  Bytes a = Cat({Head(16, 3, 1100), {1, 2, 3}});
  Bytes b = Head(16, 0, 1101);
  Bytes c = Cat({Head(16, 1, 1102), {9}});
  Bytes longest = Cat({Head(16, 16384, 1103), Bytes(16384, 0)});
  const SplitCase cases[] = {
      {"head only, nothing after", {b}, {1101}, Splitter::kNeedMore},
      {"three in one read", {Cat({a, b, c})}, {1100, 1101, 1102}, Splitter::kNeedMore},
      {"one over several reads",
       {Bytes(a.begin(), a.begin() + 5), Bytes(a.begin() + 5, a.end() - 1), Bytes(a.end() - 1, a.end())},
       {1100},
       Splitter::kNeedMore},
      {"whole then 10 bytes of the next", {Cat({a, Bytes(c.begin(), c.begin() + 10)})}, {1100}, Splitter::kNeedMore},
      {"longest client body", {longest}, {1103}, Splitter::kNeedMore},
      {"head length 17 at 16 bytes", {Head(17, 0, 1)}, {}, Splitter::kBadHeadLen},
      {"body 16385 before its body", {Head(16, 16385, 1)}, {}, Splitter::kBadBodyLen},
      {"bad head after a good one", {a, Head(15, 0, 1)}, {1100}, Splitter::kBadHeadLen},
      {"15 bytes are not yet a head", {Bytes(15, 0xFF)}, {}, Splitter::kNeedMore},
  };
  for (const SplitCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    Splitter s;
    std::vector<uint16_t> got;
    Splitter::Result r = Splitter::kNeedMore;
    for (const Bytes& chunk : sc.chunks) {
      s.Append(chunk.data(), chunk.size());
      cn::tool::refserver::WireHead h;
      Bytes body;
      while ((r = s.Next(&h, &body)) == Splitter::kPackage) {
        EXPECT_EQ(body.size(), h.bodyLen);
        got.push_back(static_cast<uint16_t>(h.id));
      }
      if (r != Splitter::kNeedMore) break;
    }
    EXPECT_EQ(got, sc.ids);
    EXPECT_EQ(r, sc.last);
  }
}

TEST(ServerFraming, WritesHeadsAsTheClientChecksThem) {
  // The ping head of the wire description, checksum 0x0019.
  Bytes out;
  const uint8_t body[8] = {0, 0, 0, 0, 1, 2, 3, 4};
  cn::tool::refserver::AppendPackage(out, 1, body, 8);
  Bytes expected = {0x00, 0x10, 0x00, 0x08, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x19, 0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(out, expected);
  // Reserved bytes count as little-endian words, as they lie in the client.
  cn::tool::refserver::WireHead h = cn::tool::refserver::MakeHead(1, 8);
  h.reserved[0] = 0x01;
  h.reserved[7] = 0x80;
  EXPECT_EQ(cn::tool::refserver::ClientChecksum(h), 0x0019 ^ 0x0001 ^ 0x8000);
}

TEST(ReplyScript, ParsesRules) {
  cn::tool::refserver::Script s;
  std::string err;
  ASSERT_TRUE(
      cn::tool::refserver::ParseScript("on connect send 1022 0a0b0c0d times 5 seq 0\n"
                                       "  # a comment line\n"
                                       "on 7 reply 8 zeros:3\n"
                                       "on 7 reply 9 body:ff\n"
                                       "on 7 echo as 10   # trailing comment\n"
                                       "on any drop\n"
                                       "on -2 close\n",
                                       &s, &err))
      << err;
  ASSERT_EQ(s.onConnect.size(), 1u);
  EXPECT_EQ(s.onConnect[0].id, 1022);
  EXPECT_EQ(s.onConnect[0].times, 5u);
  EXPECT_EQ(s.onConnect[0].seqOffset, 0);
  EXPECT_EQ(s.onConnect[0].bytes, (Bytes{10, 11, 12, 13}));
  const auto& r7 = s.RulesFor(7);
  ASSERT_EQ(r7.size(), 3u);
  EXPECT_EQ(r7[0].bytes, Bytes(3, 0));
  EXPECT_FALSE(r7[0].rawBody);
  EXPECT_TRUE(r7[1].rawBody);
  EXPECT_EQ(r7[2].kind, cn::tool::refserver::Action::kEcho);
  EXPECT_EQ(r7[2].id, 10);
  ASSERT_EQ(s.RulesFor(1234).size(), 1u);
  EXPECT_EQ(s.RulesFor(1234)[0].kind, cn::tool::refserver::Action::kDrop);
  ASSERT_EQ(s.RulesFor(-2).size(), 1u);
  EXPECT_EQ(s.RulesFor(-2)[0].kind, cn::tool::refserver::Action::kClose);
}

TEST(ReplyScript, RejectsBadLinesWithTheirNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"on 5 reply 6 abc\n", "line 1: bad hex record: an odd number of hex digits"},
      {"on 5 reply 6 body:0x\n", "line 1: bad hex body: 'x' at character 2 is not a hex digit"},
      {"\n\non 5 jump\n", "line 3: unknown action \"jump\""},
      {"on 70000 echo\n", "line 1: bad message id \"70000\""},
      {"on connect echo\n", "line 1: expected \"on connect send <id> <record>\""},
      {"on 5 reply 6 0102 seq 0\n", "line 1: seq offset does not fit the record"},
      {"on 5 reply 6 01 times 0\n", "line 1: expected \"times N\" or \"seq OFFSET\" at \"times\""},
      {"send 5 00\n", "line 1: a rule starts with \"on <id>|any|connect\""},
      {"on 5 reply 6 zeros:49153\n", "line 1: zeros: needs a count 0..49152"},
      {"on 5 echo as\n", "line 1: expected \"echo\" or \"echo as <id>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cn::tool::refserver::Script s;
    std::string err;
    EXPECT_FALSE(cn::tool::refserver::ParseScript(c.text, &s, &err));
    EXPECT_EQ(err, c.error);
  }
}

TEST(ReplyScript, NoScriptEchoesEverything) {
  cn::tool::refserver::Script s = cn::tool::refserver::EchoScript();
  ASSERT_EQ(s.RulesFor(1100).size(), 1u);
  EXPECT_EQ(s.RulesFor(1100)[0].kind, cn::tool::refserver::Action::kEcho);
  EXPECT_EQ(s.RulesFor(1100)[0].id, 0) << "the echo keeps the received id";
}

// A small schema whose host records are easy to predict: a number, a
// string with spaces and '#', and a counted array.
const char kJsonSchema[] = R"(<?xml version="1.0"?>
<protocol name="scripttest">
  <struct name="SNote"><field name="dwSeq" type="uint"/><field name="szText" type="string" size="12"/></struct>
  <struct name="SList"><field name="byCount" type="uchar"/>
    <field name="awItems" type="ushort" count="byCount" max="4"/></struct>
  <library id="1" name="server">
    <message id="1" name="pong" type="SNote"/>
    <message id="2001" name="note" type="SNote"/>
    <message id="2002" name="list" type="SList"/>
  </library>
  <library id="2" name="client">
    <message id="1" name="ping" type="SNote"/>
    <message id="2001" name="note" type="SNote"/>
  </library>
</protocol>
)";

class JsonScript : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<char> desc;
    std::string err;
    ASSERT_TRUE(cn::tool::protoc::CompileSchemaText(kJsonSchema, "scripttest.xml", 0, &desc, nullptr, &err)) << err;
    ASSERT_TRUE(records_.Load(std::vector<uint8_t>(desc.begin(), desc.end()), 16, &err)) << err;
    json_ = [this](int16_t id, const std::string& j, std::vector<uint8_t>* record, std::string* why) {
      return records_.Record(id, j, record, why);
    };
  }
  cn::tool::refserver::JsonRecords records_;
  cn::tool::refserver::JsonToRecord json_;
};

// SNote: dwSeq (4 bytes, host order) then szText[12].
Bytes Note(uint32_t seq, const std::string& text) {
  Bytes b(16, 0);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(seq >> (8 * i));
  std::copy(text.begin(), text.end(), b.begin() + 4);
  return b;
}

TEST_F(JsonScript, JsonRecordsBecomeTheHostRecordsTheClientReads) {
  cn::tool::refserver::Script s;
  std::string err;
  ASSERT_TRUE(
      cn::tool::refserver::ParseScript("on connect send 2001 { \"dwSeq\": 7, \"szText\": \"a #1 {x}\" } times 2 seq 0\n"
                                       "on 2001 reply 2002 {\"byCount\":2,\"awItems\":[513,65535]}  # two items\n"
                                       "on 2001 reply 2001 {\"szText\":\"say \\\"hi\\\"\"}\n",
                                       &s, &err, json_))
      << err;
  ASSERT_EQ(s.onConnect.size(), 1u);
  EXPECT_EQ(s.onConnect[0].bytes, Note(7, "a #1 {x}"));
  EXPECT_EQ(s.onConnect[0].times, 2u);
  EXPECT_EQ(s.onConnect[0].seqOffset, 0);
  EXPECT_FALSE(s.onConnect[0].rawBody) << "the record is encoded and encrypted like any other";
  const auto& r = s.RulesFor(2001);
  ASSERT_EQ(r.size(), 2u);
  // SList: byCount, a pad byte, then the ushorts in host order, as far as
  // the count reaches (the decoder's length, the one the client gets).
  EXPECT_EQ(r[0].bytes, (Bytes{2, 0, 0x01, 0x02, 0xff, 0xff}));
  EXPECT_EQ(r[1].bytes, Note(0, "say \"hi\""));
}

TEST_F(JsonScript, BadJsonRecordsNameTheirLineAndWhy) {
  const struct {
    const char* text;
    const char* error;  // the start of the message
  } cases[] = {
      {"on 1 drop\non 2001 reply 2001 {\"dwSeq\": 1\n", "line 2: a JSON record without its closing '}'"},
      {"on 2001 reply 2001 {\"szText\": \"}\n", "line 1: a JSON record without its closing '}'"},
      {"on 2001 reply 2001 {\"nope\": 1}\n", "line 1: JSON record of message 2001: 'nope' is not a field"},
      {"on 2001 reply 2001 {\"szText\": \"thirteen char\"}\n", "line 1: JSON record of message 2001: text of"},
      {"on 2001 reply 4242 {}\n", "line 1: JSON record of message 4242: "},
      {"on 2001 reply 2001 {\"dwSeq\": 1} seq 20\n", "line 1: seq offset does not fit the record"},
      {"on 2001 reply 2001 {\"dwSeq\": 1}x\n", "line 1: expected \"times N\" or \"seq OFFSET\" at \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cn::tool::refserver::Script s;
    std::string err;
    EXPECT_FALSE(cn::tool::refserver::ParseScript(c.text, &s, &err, json_));
    EXPECT_EQ(err.compare(0, strlen(c.error), c.error), 0) << err;
  }
}

TEST(ReplyScript, JsonRecordWithoutADescriptionIsRefused) {
  cn::tool::refserver::Script s;
  std::string err;
  EXPECT_FALSE(cn::tool::refserver::ParseScript("on connect send 2001 {\"dwSeq\": 1}\n", &s, &err));
  EXPECT_EQ(err, "line 1: a JSON record needs the description (--proto)");
}

}  // namespace
