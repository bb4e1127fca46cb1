// How the client judges replies that arrive over a real socket: the accepted
// reply with every field of the record, and each reply it must refuse without
// copying past a field or buffer.
#include <algorithm>
#include <chrono>

#include "crypto/cipher.h"
#include "login_fixture.h"
#include "login_vectors.inc"

namespace logintest {
namespace {

// Sends replies from the loopback peer and checks what the login makes of them: result, fail
// reason and record. Begin opens a new connection, sends a login request and hands back the
// sequence read from it; Answer writes a sequence into a reply, sends it and polls for a result.
// Replies are either stored vectors or built in two steps, Plain for the clear body and Crafted
// for encryption and framing. Begin must come before Answer, since a reply with another sequence
// is judged foreign.
typedef std::vector<unsigned char> Bytes_t;

class ReplyTest : public LoginPeerTest {
 protected:
  // Starts a fresh login (new Init and connection) and returns its sequence.
  unsigned Begin() {
    peer.CloseConnection();
    login.Close();
    login.Init(const_cast<char*>("127.0.0.1"), peer.port(), nullptr);
    EXPECT_TRUE(login.Connect());
    EXPECT_TRUE(peer.Accept());
    std::vector<unsigned char> req = Request(loginvec::kAccount, Bytes(loginvec::kPassword), 0);
    return req.size() == 62 ? static_cast<unsigned>((req[7] << 8) | req[8]) : 0;
  }
  int Answer(Bytes_t reply, unsigned seq) {
    if (reply.size() >= 9) {
      reply[7] = static_cast<unsigned char>(seq >> 8);
      reply[8] = static_cast<unsigned char>(seq);
    }
    return SendAsIs(reply);
  }
  int SendAsIs(const Bytes_t& bytes) {
    EXPECT_TRUE(peer.Send(bytes));
    return PollForResult();
  }
};

Bytes_t Vector(const unsigned char* p, size_t n) { return Bytes_t(p, p + n); }

// A reply whose body is plain encrypted under key (by default the vectors'
// password key).
Bytes_t Crafted(const Bytes_t& plain, const unsigned char* key = loginvec::kPasswordKey) {
  Bytes_t body(static_cast<size_t>(cn::crypto::PaddedLength(static_cast<int>(plain.size()))));
  int len = 0;
  cn::crypto::PaddedEncrypt(plain.data(), static_cast<int>(plain.size()), key, body.data(), len);
  const int total = 10 + len;
  const unsigned char head[9] = {
      static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total), 2, 0x0A, 9, 0x00, 0x37, 0, 0};
  Bytes_t r(head, head + sizeof head);
  r.resize(sizeof head + static_cast<size_t>(len) + 1);
  std::copy(body.begin(), body.begin() + len, r.begin() + sizeof head);
  r.back() = 3;
  return r;
}

// A decrypted reply body with texts t1 and t2 (lengths as given on the wire).
Bytes_t Plain(uint8_t status, int t1Len, const Bytes_t& t1, int t2Len, const Bytes_t& t2) {
  // Offsets are fixed up to the first text: 2 bytes, 28 filler bytes, a 4-byte value and the
  // length at 34, with the text from 35. What follows moves with that text, so 5 bytes of it put
  // 0x1234 at offset 40.
  Bytes_t p = {0x14, status};
  for (int i = 0; i < 28; ++i) p.push_back(static_cast<unsigned char>(i));
  p.insert(p.end(), {0, 0, 0, 9, static_cast<unsigned char>(t1Len)});
  p.insert(p.end(), t1.begin(), t1.end());
  p.insert(p.end(), {0x12, 0x34, 5, 6, static_cast<unsigned char>(t2Len)});
  p.insert(p.end(), t2.begin(), t2.end());
  return p;
}

TEST_F(ReplyTest, AcceptedReplyFillsEveryFieldOfTheRecord) {
  EXPECT_EQ(login.GetKIVUsrData(), nullptr);
  const unsigned seq = Begin();
  EXPECT_EQ(login.GetResult(), LOGIN_RESULT_PENDING);
  ASSERT_EQ(Answer(Vector(loginvec::kReplyAccepted, sizeof loginvec::kReplyAccepted), seq), LOGIN_RESULT_ACCEPTED);
  const SKIVUserData* rec = login.GetKIVUsrData();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(0, memcmp(rec->abyOpaque16, loginvec::kOpaque16, 16));
  EXPECT_EQ(0, memcmp(rec->abyOpaque12, loginvec::kOpaque12, 12));
  EXPECT_EQ(static_cast<unsigned>(rec->dwValue), loginvec::kDwValue);
  ASSERT_EQ(rec->byText1Len, strlen(loginvec::kText1));
  char text1[128] = {};
  memcpy(text1, loginvec::kText1, strlen(loginvec::kText1));
  EXPECT_EQ(0, memcmp(rec->szText1, text1, 128)) << "text padded with zeros to 128 bytes";
  EXPECT_EQ(static_cast<unsigned>(rec->wValue), loginvec::kWValue) << "read at body offset 40";
  EXPECT_EQ(rec->byValue1, loginvec::kByValue1);
  EXPECT_EQ(rec->byValue2, loginvec::kByValue2);
  ASSERT_EQ(rec->byText2Len, strlen(loginvec::kText2));
  char text2[32] = {};
  memcpy(text2, loginvec::kText2, strlen(loginvec::kText2));
  EXPECT_EQ(0, memcmp(rec->szText2, text2, 32));

  SKIVUserData first = *rec;
  EXPECT_EQ(login.GetResult(), LOGIN_RESULT_ACCEPTED);
  EXPECT_EQ(0, memcmp(login.GetKIVUsrData(), &first, sizeof first));
}

TEST_F(ReplyTest, TextsThatFillTheirFieldsExactlyAreAccepted) {
  const unsigned seq = Begin();
  // A length of 128 goes out as 0x80, which a signed 8-bit read would turn into -128. Both fields
  // are filled to the last byte, so no terminating zero fits and only the length tells where the
  // text ends.
  Bytes_t t1(128, 'a'), t2(32, 'b');
  ASSERT_EQ(Answer(Crafted(Plain(0, 128, t1, 32, t2)), seq), LOGIN_RESULT_ACCEPTED);
  const SKIVUserData* rec = login.GetKIVUsrData();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(0, memcmp(rec->szText1, t1.data(), 128));
  EXPECT_EQ(0, memcmp(rec->szText2, t2.data(), 32));
  EXPECT_EQ(static_cast<unsigned>(rec->wValue), 0x1234u);
  EXPECT_EQ(rec->byText2Len, 32);
}

TEST_F(ReplyTest, RefusedForeignShortAndMalformedRepliesAndWhyTheyFail) {
  Bytes_t ok = Vector(loginvec::kReplyAccepted, sizeof loginvec::kReplyAccepted);
  auto withHead = [&](int at, unsigned char a, unsigned char b) {
    Bytes_t r = ok;
    r[at] = a;
    r[at + 1] = b;
    return r;
  };
  const Bytes_t t5(5, 'x'), t4(4, 'y');
  Bytes_t bodyShort = Plain(0, 5, t5, 4, t4);
  bodyShort.resize(bodyShort.size() - 2);  // second text cut short
  const unsigned char otherKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  Bytes_t wellFormed = Plain(0, 5, t5, 4, t4);
  const int kRefused = LOGIN_FAIL_REFUSED, kMalformed = LOGIN_FAIL_MALFORMED;
  const struct {
    const char* name;
    Bytes_t reply;
    bool foreignSeq;
    int expected;
    int reason;
  } cases[] = {
      {"status 1", Vector(loginvec::kReplyRefused, sizeof loginvec::kReplyRefused), false, LOGIN_RESULT_FAILED,
       kRefused},
      {"status 1, no record behind it", Crafted({0x14, 0x01}), false, LOGIN_RESULT_FAILED, kRefused},
      {"sealed under another key (a wrong password)", Crafted(wellFormed, otherKey), false, LOGIN_RESULT_FAILED,
       kRefused},
      // A reply to another request is skipped by its length: the login waits
      // for its own. One whose length cannot be skipped by stays "foreign".
      {"another sequence", ok, true, LOGIN_RESULT_PENDING, LOGIN_FAIL_NONE},
      {"another sequence, length field 9", withHead(0, 0x00, 0x09), true, LOGIN_RESULT_FOREIGN, LOGIN_FAIL_NONE},
      // Not a whole head yet: the rest may still come.
      {"8 bytes", Bytes_t(ok.begin(), ok.begin() + 8), false, LOGIN_RESULT_PENDING, LOGIN_FAIL_NONE},
      {"command 0x0038", withHead(5, 0x00, 0x38), false, LOGIN_RESULT_FAILED, kMalformed},
      {"length field 9", withHead(0, 0x00, 0x09), false, LOGIN_RESULT_FAILED, kMalformed},
      {"length field negative", withHead(0, 0xFF, 0xF0), false, LOGIN_RESULT_FAILED, kMalformed},
      {"body past the receive buffer", withHead(0, 0x08, 0x08), false, LOGIN_RESULT_FAILED, kMalformed},
      {"body of 12 bytes, no ciphertext", withHead(0, 0x00, 22), false, LOGIN_RESULT_FAILED, kMalformed},
      {"body of 8 bytes, no ciphertext", withHead(0, 0x00, 18), false, LOGIN_RESULT_FAILED, kMalformed},
      {"first text of 129 bytes", Crafted(Plain(0, 129, Bytes_t(129, 'a'), 0, {})), false, LOGIN_RESULT_FAILED,
       kMalformed},
      {"second text of 33 bytes", Crafted(Plain(0, 5, t5, 33, Bytes_t(33, 'b'))), false, LOGIN_RESULT_FAILED,
       kMalformed},
      {"body ends inside the second text", Crafted(bodyShort), false, LOGIN_RESULT_FAILED, kMalformed},
      {"body ends after the status", Crafted({0x14, 0x00, 1, 2, 3}), false, LOGIN_RESULT_FAILED, kMalformed},
      {"wrong tag", Crafted(Bytes_t{0x15, 0x00}), false, LOGIN_RESULT_FAILED, kMalformed},
      // A whole ciphertext that does not open cannot be told from one sealed
      // under another key: it reads as a refusal.
      {"altered body",
       [&] {
         Bytes_t r = ok;
         r[20] ^= 0x40;
         return r;
       }(),
       false, LOGIN_RESULT_FAILED, kRefused},
  };
  for (const auto& c : cases) {
    const unsigned seq = Begin();
    const int r = Answer(c.reply, c.foreignSeq ? (seq + 1) & 0xFFFF : seq);
    EXPECT_EQ(r, c.expected) << c.name;
    EXPECT_EQ(login.GetResult(), c.expected) << c.name << ", judged again";
    EXPECT_EQ(login.GetKIVUsrData(), nullptr) << c.name;
    EXPECT_EQ(login.GetFailReason(), c.reason) << c.name;
  }
}

// Replies to other requests in front of this login's reply, as a hostile or
// confused account server sends them (whole, split across reads, or the late
// reply to an earlier LoginKIV on the same socket): each is skipped by its
// length and the reply to the current request is judged.
TEST_F(ReplyTest, RepliesToOtherRequestsAreSkippedAndTheCurrentOneJudged) {
  const Bytes_t ok = Vector(loginvec::kReplyAccepted, sizeof loginvec::kReplyAccepted);
  const Bytes_t refused = Vector(loginvec::kReplyRefused, sizeof loginvec::kReplyRefused);
  auto withSeq = [](Bytes_t r, unsigned seq) {
    r[7] = static_cast<unsigned char>(seq >> 8);
    r[8] = static_cast<unsigned char>(seq);
    return r;
  };
  auto cat = [](Bytes_t a, const Bytes_t& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  enum Kind { kOneSend, kSplitForeign, kSecondLogin, kSecondLoginAfterVerdict };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {
      {"a foreign reply, then the right one, in one read", kOneSend},
      {"a foreign reply cut in two reads, then the right one", kSplitForeign},
      {"a second LoginKIV, then the late reply to the first and the second's", kSecondLogin},
      {"a second LoginKIV after the first was judged", kSecondLoginAfterVerdict},
  };
  for (const auto& c : cases) {
    const unsigned seq = Begin();
    int r = -1;
    if (c.kind == kOneSend) {
      r = SendAsIs(cat(withSeq(refused, seq + 7), withSeq(ok, seq)));
    } else if (c.kind == kSplitForeign) {
      const Bytes_t foreign = withSeq(ok, seq - 1);
      ASSERT_TRUE(peer.Send(Bytes_t(foreign.begin(), foreign.begin() + 20)));
      EXPECT_EQ(PollForResult(50), LOGIN_RESULT_PENDING) << c.name;
      r = SendAsIs(cat(Bytes_t(foreign.begin() + 20, foreign.end()), withSeq(ok, seq)));
    } else {
      if (c.kind == kSecondLoginAfterVerdict) {
        ASSERT_EQ(Answer(refused, seq), LOGIN_RESULT_FAILED) << c.name;
      }
      std::vector<unsigned char> second = Request(loginvec::kAccount, Bytes(loginvec::kPassword), 0);
      ASSERT_EQ(second.size(), 62u);
      const unsigned seq2 = static_cast<unsigned>((second[7] << 8) | second[8]);
      EXPECT_EQ(login.GetResult(), LOGIN_RESULT_PENDING) << c.name << ": nothing judged yet";
      const Bytes_t late = c.kind == kSecondLogin ? withSeq(refused, seq) : Bytes_t{};
      r = SendAsIs(cat(late, withSeq(ok, seq2)));
    }
    EXPECT_EQ(r, LOGIN_RESULT_ACCEPTED) << c.name;
    EXPECT_NE(login.GetKIVUsrData(), nullptr) << c.name;
    EXPECT_EQ(login.GetFailReason(), LOGIN_FAIL_NONE) << c.name;
  }
}

// A reply that arrives in two pieces: until the second arrives the login is
// still waiting, and then it is judged as if it had come whole.
TEST_F(ReplyTest, ReplySplitAcrossReadsIsJudgedWhenWhole) {
  const Bytes_t ok = Vector(loginvec::kReplyAccepted, sizeof loginvec::kReplyAccepted);
  const unsigned char otherKey[16] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219};
  const Bytes_t refused = Crafted(Plain(0, 3, Bytes_t(3, 'r'), 1, Bytes_t(1, 's')), otherKey);
  const struct {
    const char* name;
    const Bytes_t& reply;
    size_t cut;  // bytes of the first piece
    int gapMs;   // before the second piece
    int result;
    int reason;
  } cases[] = {
      {"20 bytes, the rest 300 ms later", ok, 20, 300, LOGIN_RESULT_ACCEPTED, LOGIN_FAIL_NONE},
      {"one byte first", ok, 1, 30, LOGIN_RESULT_ACCEPTED, LOGIN_FAIL_NONE},
      {"head but one byte", ok, 8, 30, LOGIN_RESULT_ACCEPTED, LOGIN_FAIL_NONE},
      {"the head alone", ok, 9, 30, LOGIN_RESULT_ACCEPTED, LOGIN_FAIL_NONE},
      {"all but the closing byte", ok, ok.size() - 1, 30, LOGIN_RESULT_ACCEPTED, LOGIN_FAIL_NONE},
      {"a refusal, 20 bytes first", refused, 20, 30, LOGIN_RESULT_FAILED, LOGIN_FAIL_REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned seq = Begin();
    Bytes_t reply = c.reply;
    reply[7] = static_cast<unsigned char>(seq >> 8);
    reply[8] = static_cast<unsigned char>(seq);
    ASSERT_TRUE(peer.Send(reply.data(), c.cut));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.gapMs);
    int steps = 0;
    while (std::chrono::steady_clock::now() < until) {
      ASSERT_TRUE(login.Update());
      ASSERT_EQ(login.GetResult(), LOGIN_RESULT_PENDING) << "after " << steps << " steps";
      ASSERT_EQ(login.GetFailReason(), LOGIN_FAIL_NONE);
      ++steps;
    }
    ASSERT_TRUE(peer.Send(reply.data() + c.cut, reply.size() - c.cut));
    EXPECT_EQ(PollForResult(), c.result);
    EXPECT_EQ(login.GetFailReason(), c.reason);
    EXPECT_EQ(login.GetKIVUsrData() != nullptr, c.result == LOGIN_RESULT_ACCEPTED);
  }
}

TEST_F(ReplyTest, NoFailReasonWhileWaitingOrAfterAnAcceptedReply) {
  const unsigned seq = Begin();
  EXPECT_EQ(login.GetFailReason(), LOGIN_FAIL_NONE) << "nothing received";
  ASSERT_EQ(Answer(Vector(loginvec::kReplyAccepted, sizeof loginvec::kReplyAccepted), seq), LOGIN_RESULT_ACCEPTED);
  EXPECT_EQ(login.GetFailReason(), LOGIN_FAIL_NONE);
  EXPECT_NE(login.GetKIVUsrData(), nullptr) << "judging the reason changes nothing";
  EXPECT_EQ(login.GetResult(), LOGIN_RESULT_ACCEPTED);
}

}  // namespace
}  // namespace logintest
