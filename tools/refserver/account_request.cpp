// Request check and reply layout of the account service.
#include "tools/refserver/account_request.h"

#include <cstring>

#include "crypto/cipher.h"
#include "crypto/md5.h"
#include "platform/platform.h"

namespace cn::tool::refserver {

namespace {
using cn::platform::LoadBe16;

// Numbers appended in network order.
void PutBe16(std::vector<unsigned char>& v, uint16_t x) {
  unsigned char b[2];
  cn::platform::StoreBe16(b, x);
  v.insert(v.end(), b, b + 2);
}
void PutBe32(std::vector<unsigned char>& v, uint32_t x) {
  unsigned char b[4];
  cn::platform::StoreBe32(b, x);
  v.insert(v.end(), b, b + 4);
}
}  // namespace

const char* RequestCheckName(RequestCheck c) {
  switch (c) {
    case kRequestAccepted:
      return "accepted";
    case kRequestWrongPassword:
      return "wrong password";
    case kRequestUnknownAccount:
      return "unknown account";
    case kRequestBadLength:
      return "bad length";
    case kRequestBadMarker:
      return "bad marker";
    case kRequestBadCommand:
      return "bad command";
    case kRequestBadBodyKey:
      return "bad body key";
    case kRequestBadBody:
      return "bad body";
  }
  return "?";
}

RequestCheck CheckLoginRequest(const unsigned char* req, int len, const std::vector<AccountEntry>& accounts,
                               const unsigned char* requiredBodyKey, RequestInfo* info) {
  if (len != kLoginRequestLength || LoadBe16(req) != kLoginRequestLength) return kRequestBadLength;
  if (req[2] != 0x02 || req[3] != 0x0A || req[4] != 0x09 || req[61] != 0x03) return kRequestBadMarker;
  if (LoadBe16(req + 5) != 0x0037) return kRequestBadCommand;
  info->sequence = LoadBe16(req + 7);
  info->account = static_cast<int32_t>(cn::platform::LoadBe32(req + 9));
  const unsigned char* bodyKey = req + 13;
  if (requiredBodyKey && memcmp(bodyKey, requiredBodyKey, 16) != 0) return kRequestBadBodyKey;

  unsigned char inner[32];
  int innerLen = static_cast<int>(sizeof inner);
  if (!cn::crypto::PaddedDecrypt(req + 29, 32, bodyKey, inner, innerLen)) return kRequestBadBody;
  if (innerLen != 17 || inner[0] != 0x14) return kRequestBadBody;

  for (const AccountEntry& a : accounts) {
    if (a.number != info->account) continue;
    info->entry = &a;
    // The proof is the padded encryption of no data under the password key.
    unsigned char empty[16];
    int emptyLen = static_cast<int>(sizeof empty);
    if (cn::crypto::PaddedDecrypt(inner + 1, 16, a.passwordKey, empty, emptyLen) && emptyLen == 0)
      return kRequestAccepted;
    return kRequestWrongPassword;
  }
  return kRequestUnknownAccount;
}

std::vector<unsigned char> ReplyPlaintext(uint8_t status, const SKIVUserData& rec) {
  std::vector<unsigned char> v;
  v.push_back(0x14);
  v.push_back(status);
  v.insert(v.end(), rec.abyOpaque16, rec.abyOpaque16 + 16);
  v.insert(v.end(), rec.abyOpaque12, rec.abyOpaque12 + 12);
  PutBe32(v, rec.dwValue);
  // The limited length is both written and used for the copy, so the two agree: a stored 200
  // becomes 128. The second text is treated the same way with 32.
  const uint8_t t1 = rec.byText1Len <= 128 ? rec.byText1Len : 128;
  v.push_back(t1);
  v.insert(v.end(), rec.szText1, rec.szText1 + t1);
  PutBe16(v, rec.wValue);
  v.push_back(rec.byValue1);
  v.push_back(rec.byValue2);
  const uint8_t t2 = rec.byText2Len <= 32 ? rec.byText2Len : 32;
  v.push_back(t2);
  v.insert(v.end(), rec.szText2, rec.szText2 + t2);
  return v;
}

std::vector<unsigned char> BuildLoginReply(uint16_t command, uint16_t sequence, const std::vector<unsigned char>& plain,
                                           const unsigned char key[16]) {
  const int n = static_cast<int>(plain.size());
  std::vector<unsigned char> body(static_cast<size_t>(cn::crypto::PaddedLength(n)));
  int bodyLen = 0;
  const unsigned char nothing = 0;
  cn::crypto::PaddedEncrypt(plain.empty() ? &nothing : plain.data(), n, key, body.data(), bodyLen);
  body.resize(static_cast<size_t>(bodyLen));
  std::vector<unsigned char> v;
  PutBe16(v, static_cast<uint16_t>(10 + bodyLen));
  v.push_back(0x02);
  v.push_back(0x0A);
  v.push_back(0x09);
  PutBe16(v, command);
  PutBe16(v, sequence);
  v.insert(v.end(), body.begin(), body.end());
  v.push_back(0x03);
  return v;
}

void PasswordKeyOf(const char* password, unsigned char key[16]) {
  // Only the first 16 characters of a password count in this protocol.
  size_t n = strlen(password);
  if (n > 16) n = 16;
  unsigned char once[16];
  cn::crypto::Md5Digest(once, reinterpret_cast<const unsigned char*>(password), static_cast<unsigned int>(n));
  cn::crypto::Md5Digest(key, once, 16);
  cn::platform::WipeSecret(once, sizeof once);
}

}  // namespace cn::tool::refserver
