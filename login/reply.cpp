// Judging the account server's reply. The bytes received are judged as they
// stand and never consumed, so repeated calls give the same result until more
// bytes arrive. Every length in the reply is checked before it is used.
#include <cstring>

#include "crypto/cipher.h"
#include "login/login_wire.h"
#include "platform/platform.h"

namespace login {

int DecodeReplyBody(const unsigned char* plain, int len, SKIVUserData* out) {
  // Tag, status, the two opaque blocks, the number and the first length byte.
  if (len < 35 || plain[0] != kBodyTag || plain[1] != 0) return LOGIN_RESULT_FAILED;
  SKIVUserData rec;
  memset(&rec, 0, sizeof rec);
  memcpy(rec.abyOpaque16, plain + 2, 16);
  memcpy(rec.abyOpaque12, plain + 18, 12);
  rec.dwValue = platform::LoadBe32(plain + 30);
  const int t1 = plain[34];
  if (t1 > static_cast<int>(sizeof rec.szText1) || len < 40 + t1) return LOGIN_RESULT_FAILED;
  rec.byText1Len = static_cast<uint8_t>(t1);
  memcpy(rec.szText1, plain + 35, static_cast<size_t>(t1));
  rec.wValue = platform::LoadBe16(plain + 35 + t1);
  rec.byValue1 = plain[37 + t1];
  rec.byValue2 = plain[38 + t1];
  const int t2 = plain[39 + t1];
  if (t2 > static_cast<int>(sizeof rec.szText2) || len < 40 + t1 + t2) return LOGIN_RESULT_FAILED;
  rec.byText2Len = static_cast<uint8_t>(t2);
  memcpy(rec.szText2, plain + 40 + t1, static_cast<size_t>(t2));
  *out = rec;
  return LOGIN_RESULT_ACCEPTED;
}

int JudgeReply(const unsigned char* buf, int recvLen, uint32_t seq, const unsigned char key[16],
               SKIVUserData* out) {
  if (recvLen <= 0) return LOGIN_RESULT_PENDING;
  if (recvLen < kReplyHeadLength) return LOGIN_RESULT_FAILED;
  if (platform::LoadBe16(buf + 7) != (seq & 0xFFFFu)) return LOGIN_RESULT_FOREIGN;
  if (platform::LoadBe16(buf + 5) != kCommandLogin) return LOGIN_RESULT_FAILED;
  const int total = static_cast<int16_t>(platform::LoadBe16(buf));
  // The body runs from the head to the closing byte; it must lie inside the
  // receive buffer. Bytes of it not received yet are taken as the buffer holds
  // them, and then do not decrypt.
  if (total < kReplyMinLength) return LOGIN_RESULT_FAILED;
  const int bodyLen = total - kReplyMinLength;
  if (bodyLen > CLoginSocket::kBufferSize - kReplyHeadLength) return LOGIN_RESULT_FAILED;
  unsigned char plain[CLoginSocket::kBufferSize];
  int plainLen = static_cast<int>(sizeof plain);
  if (!PaddedDecrypt(buf + kReplyHeadLength, bodyLen, key, plain, plainLen))
    return LOGIN_RESULT_FAILED;
  return DecodeReplyBody(plain, plainLen, out);
}

}  // namespace login

int CLoginSocket::GetResult() {
  SKIVUserData rec;
  const int r = login::JudgeReply(m_abyRecvBuf, m_nRecvLen, m_dwLoginSeq, m_abyPasswordKey, &rec);
  if (r == LOGIN_RESULT_ACCEPTED) {
    m_UserData = rec;
    m_bValid = true;
  } else if (r == LOGIN_RESULT_FAILED) {
    m_bValid = false;
  }
  return r;
}

SKIVUserData* CLoginSocket::GetKIVUsrData() { return m_bValid ? &m_UserData : nullptr; }
