// Judging the account server's reply. The bytes received are judged as they
// stand and never consumed, so repeated calls give the same result until more
// bytes arrive. Every length in the reply is checked before it is used.
#include <cstring>

#include "crypto/cipher.h"
#include "login/login_wire.h"
#include "platform/platform.h"

namespace cn::login {

namespace {
int Fail(int* reason, int why) {
  if (reason) *reason = why;
  return LOGIN_RESULT_FAILED;
}
int Verdict(int* reason, int result) {
  if (reason) *reason = LOGIN_FAIL_NONE;
  return result;
}
}  // namespace

int DecodeReplyBody(const unsigned char* plain, int len, SKIVUserData* out, int* reason) {
  // Tag, status, the two opaque blocks, the number and the first length byte.
  if (len < 2 || plain[0] != kBodyTag) return Fail(reason, LOGIN_FAIL_MALFORMED);
  // A body that opens under the password key and carries the tag is the
  // server's own answer to this login: a non-zero status is its refusal.
  if (plain[1] != 0) return Fail(reason, LOGIN_FAIL_REFUSED);
  if (len < 35) return Fail(reason, LOGIN_FAIL_MALFORMED);
  SKIVUserData rec;
  memset(&rec, 0, sizeof rec);
  memcpy(rec.abyOpaque16, plain + 2, 16);
  memcpy(rec.abyOpaque12, plain + 18, 12);
  rec.dwValue = cn::platform::LoadBe32(plain + 30);
  const int t1 = plain[34];
  if (t1 > static_cast<int>(sizeof rec.szText1) || len < 40 + t1) return Fail(reason, LOGIN_FAIL_MALFORMED);
  rec.byText1Len = static_cast<uint8_t>(t1);
  memcpy(rec.szText1, plain + 35, static_cast<size_t>(t1));
  rec.wValue = cn::platform::LoadBe16(plain + 35 + t1);
  rec.byValue1 = plain[37 + t1];
  rec.byValue2 = plain[38 + t1];
  const int t2 = plain[39 + t1];
  if (t2 > static_cast<int>(sizeof rec.szText2) || len < 40 + t1 + t2) return Fail(reason, LOGIN_FAIL_MALFORMED);
  rec.byText2Len = static_cast<uint8_t>(t2);
  memcpy(rec.szText2, plain + 40 + t1, static_cast<size_t>(t2));
  *out = rec;
  return Verdict(reason, LOGIN_RESULT_ACCEPTED);
}

int ForeignReplyLength(const unsigned char* buf, int recvLen, uint32_t seq) {
  if (recvLen < kReplyHeadLength || cn::platform::LoadBe16(buf + 7) == (seq & 0xFFFFu)) return 0;
  const int total = static_cast<int16_t>(cn::platform::LoadBe16(buf));
  if (total < kReplyMinLength || total > CLoginSocket::kBufferSize) return 0;
  return total;
}

int SkipForeignReplies(unsigned char* buf, int recvLen, uint32_t seq) {
  for (;;) {
    const int total = ForeignReplyLength(buf, recvLen, seq);
    if (total == 0 || total > recvLen) return recvLen;
    memmove(buf, buf + total, static_cast<size_t>(recvLen - total));
    recvLen -= total;
    cn::platform::WipeSecret(buf + recvLen, static_cast<size_t>(total));
  }
}

int JudgeReply(const unsigned char* buf, int recvLen, uint32_t seq, const unsigned char key[16], SKIVUserData* out,
               int* reason) {
  // The reply comes over a stream and may arrive in pieces (a slow link, a
  // proxy): it is judged once the bytes received decide it, and until then
  // the login is still waiting. First the head, which names the length.
  if (recvLen < kReplyHeadLength) return Verdict(reason, LOGIN_RESULT_PENDING);
  if (cn::platform::LoadBe16(buf + 7) != (seq & 0xFFFFu)) {
    // A reply to another request (a late one to an earlier login, or one
    // the server got wrong) that names a length it can be skipped by is
    // skipped once it is whole (SkipForeignReplies); until then the login
    // waits. Only one that cannot be skipped answers "foreign".
    return Verdict(reason, ForeignReplyLength(buf, recvLen, seq) != 0 ? LOGIN_RESULT_PENDING : LOGIN_RESULT_FOREIGN);
  }
  if (cn::platform::LoadBe16(buf + 5) != kCommandLogin) return Fail(reason, LOGIN_FAIL_MALFORMED);
  const int total = static_cast<int16_t>(cn::platform::LoadBe16(buf));
  // The body runs from the head to the closing byte; it must lie inside the
  // receive buffer and be a whole ciphertext (16 bytes or more, whole blocks).
  // A head that breaks this is wrong however many bytes follow it.
  if (total < kReplyMinLength) return Fail(reason, LOGIN_FAIL_MALFORMED);
  const int bodyLen = total - kReplyMinLength;
  if (bodyLen > CLoginSocket::kBufferSize - kReplyHeadLength) return Fail(reason, LOGIN_FAIL_MALFORMED);
  if (bodyLen < 16 || bodyLen % 8 != 0) return Fail(reason, LOGIN_FAIL_MALFORMED);
  // Then the rest of it, closing byte included.
  if (recvLen < total) return Verdict(reason, LOGIN_RESULT_PENDING);
  unsigned char plain[CLoginSocket::kBufferSize];
  int plainLen = static_cast<int>(sizeof plain);
  if (!cn::crypto::PaddedDecrypt(buf + kReplyHeadLength, bodyLen, key, plain, plainLen)) {
    // A whole ciphertext that does not open under this password's key was
    // sealed under another one: the server, which cannot know the key the
    // client used, answers a wrong password (or an unknown account) so.
    return Fail(reason, LOGIN_FAIL_REFUSED);
  }
  return DecodeReplyBody(plain, plainLen, out, reason);
}

}  // namespace cn::login

int CLoginSocket::GetResult() {
  SKIVUserData rec;
  const int r = cn::login::JudgeReply(m_abyRecvBuf, m_nRecvLen, m_dwLoginSeq, m_abyPasswordKey, &rec);
  if (r == LOGIN_RESULT_ACCEPTED) {
    m_UserData = rec;
    m_bValid = true;
  } else if (r == LOGIN_RESULT_FAILED) {
    m_bValid = false;
    // Judged again on every call: the refusal is noted and logged once per
    // request.
    cn::login::SLoginState* state = m_pProxy ? cn::login::StateOf(m_pProxy) : nullptr;
    if (!state || !state->verdictLogged) {
      if (state) state->verdictLogged = true;
      const bool refused = GetFailReason() == LOGIN_FAIL_REFUSED;
      cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, refused ? LOGIN_ERR_REFUSED : LOGIN_ERR_MALFORMED, 0,
                             "the reply to account %d: %s", static_cast<int>(m_nAccount),
                             refused ? "the server refused the account or password"
                                     : "the reply is malformed (another command, a length out of range, or a body "
                                       "that does not decode)");
    }
  }
  return r;
}

// The reason is not kept: a login socket's size is part of the game's build
// (the game constructs it), so the reason is judged again from the bytes
// received, the sequence and the key, exactly as GetResult judges them.
int CLoginSocket::GetFailReason() const {
  SKIVUserData rec;
  int reason = LOGIN_FAIL_NONE;
  cn::login::JudgeReply(m_abyRecvBuf, m_nRecvLen, m_dwLoginSeq, m_abyPasswordKey, &rec, &reason);
  return reason;
}

SKIVUserData* CLoginSocket::GetKIVUsrData() { return m_bValid ? &m_UserData : nullptr; }
