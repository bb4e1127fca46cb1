// Building and queueing the login request. The password never travels: the
// proof is an encryption of nothing under the password key, and it is sent
// inside a body encrypted under the body key.
#include <cstring>

#include "crypto/cipher.h"
#include "login/login_wire.h"
#include "platform/platform.h"

bool CLoginSocket::EncodeLoginKIVData(int& len, unsigned char* request, unsigned char* key, int account,
                                      const unsigned char* password, int form, unsigned long seq) {
  if (account < cn::login::kMinAccount)
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_ACCOUNT, 0,
                                  "building the request: account number %d is below 10001, the first account", account);
  if (!password)
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_PASSWORD, 0,
                                  "building the request: no password was given");
  if (!request || !key || !cn::login::MakePasswordKey(password, form, key))
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_PASSWORD, 0,
                                  "building the request: password form %d is not 0 (text), 1 (MD5) or 2 (key)", form);
  if (form == LOGIN_PASSWORD_TEXT) {
    // The account service takes the first 16 characters (a server may rely
    // on it): a longer password is cut, which the game's player should know.
    unsigned int n = 0;
    while (n < 17 && password[n] != 0) ++n;
    if (n > 16)
      WriteLogOnce("login: the password is longer than 16 characters; only its first 16 count (the rest is ignored)");
  }

  unsigned char inner[cn::login::kInnerLength];
  inner[0] = cn::login::kBodyTag;
  const unsigned char nothing = 0;
  int proofLen = 0;
  cn::crypto::PaddedEncrypt(&nothing, 0, key, inner + 1, proofLen);  // 16 bytes

  unsigned char bodyKey[16];
  GetBodyKey(bodyKey);
  unsigned char* p = request;
  cn::platform::StoreBe16(p + 0, static_cast<uint16_t>(cn::login::kRequestLength));
  p[2] = cn::login::kStartMarker;
  p[3] = cn::login::kMarker2;
  p[4] = cn::login::kMarker3;
  cn::platform::StoreBe16(p + 5, cn::login::kCommandLogin);
  cn::platform::StoreBe16(p + 7, static_cast<uint16_t>(seq & 0xFFFFu));
  cn::platform::StoreBe32(p + 9, static_cast<uint32_t>(account));
  memcpy(p + 13, bodyKey, 16);
  int bodyLen = 0;
  cn::crypto::PaddedEncrypt(inner, 1 + proofLen, bodyKey, p + cn::login::kRequestBodyOffset, bodyLen);
  len = cn::login::kRequestBodyOffset + bodyLen + 1;
  p[len - 1] = cn::login::kEndMarker;
  cn::platform::WipeSecret(inner, sizeof inner);
  return true;
}

bool CLoginSocket::LoginKIV(int account, const unsigned char* password, int form) {
  unsigned long seq = GetNextSeq();
  unsigned char request[cn::login::kRequestLength];
  unsigned char key[16];
  int len = 0;
  if (!EncodeLoginKIVData(len, request, key, account, password, form, seq)) {
    cn::platform::WipeSecret(key, sizeof key);
    return false;
  }
  m_bValid = false;
  m_dwLoginSeq = static_cast<uint32_t>(seq);
  // A new login starts from an empty receive buffer: what came before
  // answered an earlier request, and a late reply to one that arrives from
  // now on is skipped by its sequence.
  cn::platform::WipeSecret(m_abyRecvBuf, static_cast<size_t>(m_nRecvLen > 0 ? m_nRecvLen : 0));
  m_nRecvLen = 0;
  m_nAccount = account;
  memcpy(m_abyPasswordKey, key, sizeof m_abyPasswordKey);
  cn::platform::WipeSecret(key, sizeof key);
  if (m_nSendLen + len > kBufferSize)
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_SEND_FULL, 0,
                                  "queueing the request: the send buffer holds %d of its %d bytes", m_nSendLen,
                                  kBufferSize);
  if (m_pProxy) cn::login::StateOf(m_pProxy)->verdictLogged = false;
  memcpy(m_abySendBuf + m_nSendLen, request, static_cast<size_t>(len));
  m_nSendLen += len;
  memcpy(m_abyResendBuf, request, static_cast<size_t>(len));
  m_nResendLen = len;
  m_tLastSend = cn::platform::Seconds();
  return true;
}
