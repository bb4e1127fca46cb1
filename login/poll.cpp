// The poll step of the login socket: at most one receive and one send per
// call, and retransmission of the request while the server stays silent.
#include <cstring>

#include "login/login_wire.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

namespace {
const long kPollTimeoutUs = 1000;
const int64_t kResendSeconds = 2;
}  // namespace

bool CLoginSocket::Update() {
  if (static_cast<cn::platform::Socket>(m_hSocket) == cn::platform::kInvalidSocket)
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_NOT_CONNECTED, 0,
                                  "polling: no connection to the account server (Connect failed or was not called)");
  bool readable = false;
  bool writable = false;
  const int ready = cn::platform::SocketWaitReadWrite(static_cast<cn::platform::Socket>(m_hSocket), kPollTimeoutUs,
                                                      &readable, &writable);
  m_bReadable = readable;
  m_bWritable = writable;
  if (ready == cn::platform::kSocketError) {
    const int code = cn::platform::SocketLastError();
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_RECV, code, "polling: socket error %d: %s",
                                  code, cn::proxy::SocketErrorText(code));
  }
  if (ready == 0) return true;
  if (CanRead() && !ReadFromSvr()) return false;
  // ReadFromSvr closes the socket when the server closed; it has returned
  // false then, so the socket is still held here.
  if (CanWrite() && !WriteToSvr()) return false;
  if (m_nRecvLen <= 0) ResendData();
  return true;
}

bool CLoginSocket::ReadFromSvr() {
  const int room = kBufferSize - m_nRecvLen;
  if (room <= 0) return true;  // the buffer keeps what it has
  const int n = cn::platform::SocketRecv(static_cast<cn::platform::Socket>(m_hSocket), m_abyRecvBuf + m_nRecvLen, room);
  if (n < 0) {
    const int code = cn::platform::SocketLastError();
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_RECV, code,
                                  "reading the reply: socket error %d: %s", code, cn::proxy::SocketErrorText(code));
  }
  if (n == 0) {
    Close();
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_CLOSED, 0,
                                  "reading the reply: the server closed the connection (%d bytes of a reply received)",
                                  m_nRecvLen);
  }
  m_nRecvLen += (n > room ? room : n);
  // A reply to another request never stands in front of this one's.
  m_nRecvLen = cn::login::SkipForeignReplies(m_abyRecvBuf, m_nRecvLen, m_dwLoginSeq);
  return true;
}

bool CLoginSocket::WriteToSvr() {
  if (m_nSendLen <= 0) return true;
  const int n = cn::platform::SocketSend(static_cast<cn::platform::Socket>(m_hSocket), m_abySendBuf, m_nSendLen);
  if (n < 0) {
    const int code = cn::platform::SocketLastError();
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_SEND, code,
                                  "sending the request: socket error %d: %s", code, cn::proxy::SocketErrorText(code));
  }
  const int sent = n > m_nSendLen ? m_nSendLen : n;
  memmove(m_abySendBuf, m_abySendBuf + sent, static_cast<size_t>(m_nSendLen - sent));
  m_nSendLen -= sent;
  return true;
}

void CLoginSocket::ResendData() {
  if (m_nResendLen <= 0 || m_nSendLen + m_nResendLen >= kBufferSize) return;
  const int64_t now = cn::platform::Seconds();
  if (now - m_tLastSend < kResendSeconds) return;
  m_tLastSend = now;
  memcpy(m_abySendBuf + m_nSendLen, m_abyResendBuf, static_cast<size_t>(m_nResendLen));
  m_nSendLen += m_nResendLen;
}
