// The login request as it leaves the client: layout, password forms, the
// proof and refusals. The expected bytes come from login_vectors.inc, made by
// an independent generator.
#include "crypto/cipher.h"
#include "crypto/random_bytes.h"
#include "crypto/test_hooks.h"
#include "login_fixture.h"
#include "login_vectors.inc"

namespace logintest {
namespace {

class RequestTest : public LoginPeerTest {
 protected:
  void SetUp() override {
    CLoginSocket::GetBodyKey(savedKey_);
    CLoginSocket::SetBodyKey(loginvec::kBodyKey);
    LoginPeerTest::SetUp();
  }
  void TearDown() override {
    CLoginSocket::SetBodyKey(savedKey_);
    LoginPeerTest::TearDown();
  }
  unsigned char savedKey_[16];
};

// Decrypts the request body under the body key it carries; gives the inner
// plaintext (empty when it does not decrypt).
std::vector<unsigned char> Inner(const std::vector<unsigned char>& req) {
  unsigned char out[64];
  int len = sizeof out;
  if (req.size() != 62 || !cn::crypto::PaddedDecrypt(req.data() + 29, 32, req.data() + 13, out, len)) return {};
  return std::vector<unsigned char>(out, out + len);
}

// Whether the 16-byte proof decrypts under key to no data at all.
bool ProofVerifies(const std::vector<unsigned char>& inner, const unsigned char* key) {
  unsigned char out[16];
  int len = sizeof out;
  return inner.size() == 17 && cn::crypto::PaddedDecrypt(inner.data() + 1, 16, key, out, len) == 1 && len == 0;
}

TEST_F(RequestTest, LayoutMatchesTheFixedVectorExceptSequenceAndRandomBody) {
  const unsigned long before = CLoginSocket::GetNextSeq();
  std::vector<unsigned char> req = Request(loginvec::kAccount, Bytes(loginvec::kPassword), 0);
  ASSERT_EQ(req.size(), 62u);
  const unsigned seq = static_cast<unsigned>((before + 1) & 0xFFFF);
  EXPECT_EQ(req[7], seq >> 8);
  EXPECT_EQ(req[8], seq & 0xFF);
  for (int i = 0; i < 62; ++i) {
    if ((i >= 7 && i <= 8) || (i >= 29 && i <= 60)) continue;  // sequence; random body
    EXPECT_EQ(req[i], loginvec::kRequest[i]) << "offset " << i;
  }
  std::vector<unsigned char> inner = Inner(req);
  ASSERT_EQ(inner.size(), 17u);
  EXPECT_EQ(inner[0], 0x14);
  EXPECT_TRUE(ProofVerifies(inner, loginvec::kPasswordKey));
  unsigned char wrongKey[16];
  memcpy(wrongKey, loginvec::kPasswordKey, 16);
  wrongKey[15] ^= 1;
  EXPECT_FALSE(ProofVerifies(inner, wrongKey));
}

// Serves the vector's "random" bytes in the order the client draws them: the
// proof's header, fill and salt, then the body's.
struct FixedRandom {
  const unsigned char* next;
  const unsigned char* end;
  static void Draw(unsigned char* out, int n, void* ctx) {
    FixedRandom* self = static_cast<FixedRandom*>(ctx);
    for (int i = 0; i < n; ++i) out[i] = self->next < self->end ? *self->next++ : 0;
  }
};

TEST_F(RequestTest, WholeRequestMatchesTheVectorUnderFixedRandomBytes) {
  FixedRandom rnd{loginvec::kRequestRandom, loginvec::kRequestRandom + sizeof loginvec::kRequestRandom};
  const unsigned seq = static_cast<unsigned>((CLoginSocket::GetNextSeq() + 1) & 0xFFFF);
  cn::crypto::SetRandomSourceForTest(&FixedRandom::Draw, &rnd);
  std::vector<unsigned char> req = Request(loginvec::kAccount, Bytes(loginvec::kPassword), 0);
  cn::crypto::SetRandomSourceForTest(nullptr, nullptr);
  EXPECT_EQ(rnd.next, rnd.end) << "the client drew a different number of random bytes";
  ASSERT_EQ(req.size(), 62u);
  // The sequence is the process's own counter; every other byte, the
  // encrypted body included, is the vector's.
  EXPECT_EQ(req[7], seq >> 8);
  EXPECT_EQ(req[8], seq & 0xFF);
  for (int i = 0; i < 62; ++i) {
    if (i == 7 || i == 8) continue;
    EXPECT_EQ(req[i], loginvec::kRequest[i]) << "offset " << i;
  }
}

TEST_F(RequestTest, EveryPasswordFormGivesItsPasswordKey) {
  static const unsigned char kEmpty[1] = {0};
  const struct {
    const char* name;
    const unsigned char* data;
    int form;
    const unsigned char* key;
  } cases[] = {
      {"text", Bytes(loginvec::kPassword), LOGIN_PASSWORD_TEXT, loginvec::kPasswordKey},
      {"digest", loginvec::kPasswordMd5, LOGIN_PASSWORD_MD5, loginvec::kPasswordKey},
      {"key", loginvec::kPasswordKey, LOGIN_PASSWORD_KEY, loginvec::kPasswordKey},
      {"20 chars count as 16", Bytes(loginvec::kLongPassword), LOGIN_PASSWORD_TEXT, loginvec::kLongPasswordKey},
      {"empty text", kEmpty, LOGIN_PASSWORD_TEXT, loginvec::kEmptyPasswordKey},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> req = Request(loginvec::kAccount, c.data, c.form);
    EXPECT_TRUE(ProofVerifies(Inner(req), c.key)) << c.name;
  }
}

TEST_F(RequestTest, TwoRequestsDifferInSequenceProofAndBody) {
  std::vector<unsigned char> a = Request(10001, Bytes("pw"), 0);
  std::vector<unsigned char> b = Request(10001, Bytes("pw"), 0);
  ASSERT_EQ(a.size(), 62u);
  ASSERT_EQ(b.size(), 62u);
  EXPECT_NE(std::vector<unsigned char>(a.begin() + 7, a.begin() + 9),
            std::vector<unsigned char>(b.begin() + 7, b.begin() + 9));
  EXPECT_NE(std::vector<unsigned char>(a.begin() + 29, a.begin() + 61),
            std::vector<unsigned char>(b.begin() + 29, b.begin() + 61));
  EXPECT_NE(Inner(a), Inner(b));
}

TEST_F(RequestTest, BadAccountFormOrPasswordQueuesNothing) {
  const struct {
    int account;
    const unsigned char* pw;
    int form;
  } refused[] = {
      {10000, Bytes("pw"), 0},  {-5, Bytes("pw"), 0}, {10001, Bytes("pw"), 3},
      {10001, Bytes("pw"), -1}, {10001, nullptr, 0},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(login.LoginKIV(c.account, c.pw, c.form)) << c.account << " form " << c.form;
  Poll(5);
  peer.Drain(20);
  EXPECT_TRUE(peer.received().empty());
  EXPECT_TRUE(login.LoginKIV(10001, Bytes("pw"), 0));
}

TEST_F(RequestTest, RequestThatDoesNotFitTheSendBufferIsRefused) {
  // 33 requests of 62 bytes fill 2,046 of the 2,048 bytes.
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(login.LoginKIV(10001, Bytes("pw"), 0)) << i;
  EXPECT_FALSE(login.LoginKIV(10001, Bytes("pw"), 0));
}

}  // namespace
}  // namespace logintest
