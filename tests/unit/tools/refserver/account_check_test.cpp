// The account service's request check and reply layout against the fixed
// vectors of the independent generator: the server must accept the
// generator's request and lay out the generator's reply body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/cipher.h"
#include "login_vectors.inc"
#include "tools/refserver/account_request.h"

namespace {

using cn::tool::refserver::AccountEntry;
using cn::tool::refserver::RequestCheck;

std::vector<AccountEntry> Accounts() {
  AccountEntry a;
  a.number = loginvec::kAccount;
  cn::tool::refserver::PasswordKeyOf(loginvec::kPassword, a.passwordKey);
  AccountEntry b;
  b.number = 777777;
  cn::tool::refserver::PasswordKeyOf("other", b.passwordKey);
  return {b, a};
}

TEST(AccountCheckTest, VectorRequestAndItsAlterations) {
  typedef std::vector<unsigned char> Req;
  const Req good(loginvec::kRequest, loginvec::kRequest + 62);
  auto with = [&](int at, unsigned char v) {
    Req r = good;
    r[at] = v;
    return r;
  };
  std::vector<AccountEntry> wrong = Accounts();
  cn::tool::refserver::PasswordKeyOf(loginvec::kWrongPassword, wrong[1].passwordKey);
  const std::vector<AccountEntry> right = Accounts();
  const unsigned char otherKey[16] = {'x'};
  const struct {
    const char* name;
    Req req;
    const std::vector<AccountEntry>* accounts;
    const unsigned char* bodyKey;
    RequestCheck expected;
  } cases[] = {
      {"vector", good, &right, nullptr, cn::tool::refserver::kRequestAccepted},
      {"vector, body key required", good, &right, loginvec::kBodyKey, cn::tool::refserver::kRequestAccepted},
      {"wrong password", good, &wrong, nullptr, cn::tool::refserver::kRequestWrongPassword},
      {"unknown account", with(12, 0x41), &right, nullptr, cn::tool::refserver::kRequestUnknownAccount},
      {"length field", with(1, 61), &right, nullptr, cn::tool::refserver::kRequestBadLength},
      {"start marker", with(2, 0x01), &right, nullptr, cn::tool::refserver::kRequestBadMarker},
      {"middle marker", with(4, 0x08), &right, nullptr, cn::tool::refserver::kRequestBadMarker},
      {"end marker", with(61, 0x04), &right, nullptr, cn::tool::refserver::kRequestBadMarker},
      {"command", with(6, 0x38), &right, nullptr, cn::tool::refserver::kRequestBadCommand},
      {"other body key", good, &right, otherKey, cn::tool::refserver::kRequestBadBodyKey},
      {"body key byte", with(13, 'v'), &right, nullptr, cn::tool::refserver::kRequestBadBody},
      {"body byte", with(40, 0x00), &right, nullptr, cn::tool::refserver::kRequestBadBody},
  };
  for (const auto& c : cases) {
    cn::tool::refserver::RequestInfo info;
    EXPECT_EQ(cn::tool::refserver::CheckLoginRequest(c.req.data(), static_cast<int>(c.req.size()), *c.accounts,
                                                     c.bodyKey, &info),
              c.expected)
        << c.name;
  }
  cn::tool::refserver::RequestInfo info;
  ASSERT_EQ(cn::tool::refserver::CheckLoginRequest(good.data(), 62, right, nullptr, &info),
            cn::tool::refserver::kRequestAccepted);
  EXPECT_EQ(info.sequence, loginvec::kSequence);
  EXPECT_EQ(info.account, loginvec::kAccount);
}

TEST(AccountCheckTest, ReplyBodyLayoutMatchesTheVector) {
  SKIVUserData rec;
  memset(&rec, 0, sizeof rec);
  memcpy(rec.abyOpaque16, loginvec::kOpaque16, 16);
  memcpy(rec.abyOpaque12, loginvec::kOpaque12, 12);
  rec.dwValue = loginvec::kDwValue;
  rec.byText1Len = static_cast<uint8_t>(strlen(loginvec::kText1));
  memcpy(rec.szText1, loginvec::kText1, rec.byText1Len);
  rec.wValue = static_cast<uint16_t>(loginvec::kWValue);
  rec.byValue1 = static_cast<uint8_t>(loginvec::kByValue1);
  rec.byValue2 = static_cast<uint8_t>(loginvec::kByValue2);
  rec.byText2Len = static_cast<uint8_t>(strlen(loginvec::kText2));
  memcpy(rec.szText2, loginvec::kText2, rec.byText2Len);

  const int n = static_cast<int>(sizeof loginvec::kReplyAccepted);
  unsigned char plain[256];
  int plainLen = sizeof plain;
  ASSERT_EQ(cn::crypto::PaddedDecrypt(loginvec::kReplyAccepted + 9, n - 10, loginvec::kPasswordKey, plain, plainLen),
            1);
  // The vector carries 2 bytes after the second text, which readers ignore.
  std::vector<unsigned char> expected(plain, plain + plainLen - 2);
  EXPECT_EQ(cn::tool::refserver::ReplyPlaintext(0, rec), expected);

  // The whole reply: head, body under the key, closing byte.
  std::vector<unsigned char> reply = cn::tool::refserver::BuildLoginReply(0x0037, loginvec::kSequence, expected,
                                                                          loginvec::kPasswordKey);
  ASSERT_EQ(reply.size(), 10 + static_cast<size_t>(cn::crypto::PaddedLength(static_cast<int>(expected.size()))));
  EXPECT_TRUE(std::equal(reply.begin() + 2, reply.begin() + 9, loginvec::kReplyAccepted + 2));
  EXPECT_EQ((reply[0] << 8) | reply[1], static_cast<int>(reply.size()));
  EXPECT_EQ(reply.back(), 0x03);
  unsigned char back[256];
  int backLen = sizeof back;
  ASSERT_EQ(cn::crypto::PaddedDecrypt(reply.data() + 9, static_cast<int>(reply.size()) - 10, loginvec::kPasswordKey,
                                      back, backLen),
            1);
  EXPECT_EQ(std::vector<unsigned char>(back, back + backLen), expected);
}

}  // namespace
