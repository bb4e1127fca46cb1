// The login socket's life: construction, Init, Connect, Close, and the static
// sequence counter.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/log_limit.h"
#include "login/login_wire.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

// Prepares a login socket for one attempt at a time and hands out login sequence numbers. Init
// resets the per-attempt state and stores the host, port and proxy record; Connect then resolves
// that host and opens the connection through ProxyConnect, leaving the handle in m_hSocket for the
// poll step. Close gives the handle up, and the destructor calls it before wiping the key and
// proxy record.
uint32_t CLoginSocket::s_dwLoginSeq = 0;

namespace {
cn::platform::Socket AsSocket(uintptr_t h) { return static_cast<cn::platform::Socket>(h); }
}  // namespace

CLoginSocket::CLoginSocket()
    : m_wPort(0),
      m_hSocket(cn::platform::kInvalidSocket),
      m_bReadable(false),
      m_bWritable(false),
      m_nSendLen(0),
      m_nRecvLen(0),
      m_nResendLen(0),
      m_nAccount(0),
      m_dwLoginSeq(0),
      m_bValid(false),
      m_tLastSend(0),
      m_pProxy(nullptr) {
  memset(m_szHost, 0, sizeof m_szHost);
  memset(m_abySendBuf, 0, sizeof m_abySendBuf);
  memset(m_abyRecvBuf, 0, sizeof m_abyRecvBuf);
  memset(m_abyResendBuf, 0, sizeof m_abyResendBuf);
  memset(m_abyPasswordKey, 0, sizeof m_abyPasswordKey);
  memset(&m_UserData, 0, sizeof m_UserData);
  // No exception may leave the module: without memory the login socket works
  // on as a direct-connection client (Connect then passes a cleared record)
  // that keeps no reason for a failure (its log lines are still written).
  cn::login::SLoginState* state = new (std::nothrow) cn::login::SLoginState;
  if (state) {
    memset(state, 0, sizeof *state);
    m_pProxy = &state->proxy;
  }
}

CLoginSocket::~CLoginSocket() {
  Close();
  cn::platform::WipeSecret(m_abyPasswordKey, sizeof m_abyPasswordKey);
  if (m_pProxy) cn::platform::WipeSecret(m_pProxy, sizeof *m_pProxy);  // may hold proxy credentials
  delete cn::login::StateOf(m_pProxy);
  m_pProxy = nullptr;
}

void CLoginSocket::Init(const char* host, unsigned short port, const proxycfg* cfg) {
  memset(m_szHost, 0, sizeof m_szHost);
  if (host) {
    size_t n = 0;
    while (n < sizeof m_szHost - 1 && host[n] != '\0') ++n;
    memcpy(m_szHost, host, n);
  }
  m_wPort = port;
  m_hSocket = cn::platform::kInvalidSocket;  // a new or closed login socket has none to close
  m_bReadable = false;
  m_bWritable = false;
  memset(m_abySendBuf, 0, sizeof m_abySendBuf);
  memset(m_abyRecvBuf, 0, sizeof m_abyRecvBuf);
  memset(m_abyResendBuf, 0, sizeof m_abyResendBuf);
  m_nSendLen = 0;
  m_nRecvLen = 0;
  m_nResendLen = 0;
  m_nAccount = 0;
  cn::platform::WipeSecret(m_abyPasswordKey, sizeof m_abyPasswordKey);
  m_dwLoginSeq = 0;
  m_bValid = false;
  memset(&m_UserData, 0, sizeof m_UserData);
  m_tLastSend = 0;
  if (m_pProxy) {
    if (cfg)
      memcpy(m_pProxy, cfg, sizeof *m_pProxy);
    else
      memset(m_pProxy, 0, sizeof *m_pProxy);
    cn::login::SLoginState* state = cn::login::StateOf(m_pProxy);
    state->lastErr = LOGIN_ERR_NONE;
    state->lastNetErr = 0;
    state->verdictLogged = false;
  }
}

namespace {
// The failure lines by kind (LOGIN_ERR_*), each limited to one a second with
// its count: a game that polls a broken login every frame meets its failure
// at every call.
cn::kernel::LogLimit g_failureLogs[32];
}  // namespace

namespace cn::login {

bool NoteFailure(proxycfg* proxy, const char* host, unsigned port, int err, int netErr, const char* fmt, ...) {
  if (proxy) {
    StateOf(proxy)->lastErr = err;
    StateOf(proxy)->lastNetErr = netErr;
  }
  char what[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(what, sizeof what, fmt, args);
  va_end(args);
  cn::kernel::LogLimit* kind = &g_failureLogs[err >= 0 && err < 32 ? err : 0];
  cn::kernel::WriteLogLimited(kind, "login to %s:%u failed at %s", host, port, what);
  return false;
}

}  // namespace cn::login

int CLoginSocket::GetLastErr() const { return m_pProxy ? cn::login::StateOf(m_pProxy)->lastErr : LOGIN_ERR_NONE; }
int CLoginSocket::GetLastNetErr() const { return m_pProxy ? cn::login::StateOf(m_pProxy)->lastNetErr : 0; }

const char* LoginErrorText(int code) {
  switch (code) {
    case LOGIN_ERR_NONE:
      return "no error";
    case LOGIN_ERR_RESOLVE:
      return "the account server's host name does not resolve to an address";
    case LOGIN_ERR_CONNECT:
      return "the account server was not reached (GetLastNetErr() and the log name the step)";
    case LOGIN_ERR_ACCOUNT:
      return "the account number is below 10001: no request was sent";
    case LOGIN_ERR_PASSWORD:
      return "no password was given, or its form is not LOGIN_PASSWORD_TEXT, _MD5 or _KEY: no request was sent";
    case LOGIN_ERR_SEND_FULL:
      return "the send buffer has no room for the request: no request was queued";
    case LOGIN_ERR_NOT_CONNECTED:
      return "no connection to the account server (Connect failed or was not called)";
    case LOGIN_ERR_SEND:
      return "the request could not be sent (GetLastNetErr() holds the socket error)";
    case LOGIN_ERR_RECV:
      return "the reply could not be read (GetLastNetErr() holds the socket error)";
    case LOGIN_ERR_CLOSED:
      return "the account server closed the connection before its reply";
    case LOGIN_ERR_REFUSED:
      return "the account server refused the account or password";
    case LOGIN_ERR_MALFORMED:
      return "the account server's reply cannot be read as an answer to this login";
    default:
      return "unknown error code";
  }
}

bool CLoginSocket::Connect() {
  const char* dotted = cn::proxy::ResolveHost(m_szHost);
  if (!dotted)
    return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_RESOLVE, 0,
                                  "resolving the host name: the name does not resolve to an address");
  cn::proxy::SockAddrIn addr = cn::proxy::MakeSockAddrIn(cn::platform::DottedToAddress(dotted), m_wPort);
  proxycfg direct;
  const proxycfg* cfg = m_pProxy;
  if (!cfg) {
    memset(&direct, 0, sizeof direct);
    cfg = &direct;
  }
  cn::platform::Socket s = AsSocket(m_hSocket);
  const int32_t r = cn::proxy::ProxyConnect(s, &addr, static_cast<int>(sizeof addr), cfg);
  m_hSocket = static_cast<uintptr_t>(s);
  if (r >= 0) return true;
  const cn::proxy::ProxyFailure why = cn::proxy::LastProxyFailure();
  // As the connection: a direct connect's own socket error, else the proxy's code.
  const bool plain = r == cn::proxy::PROXY_ERR_DIRECT || r == cn::proxy::PROXY_ERR_NO_SOCKET;
  char what[400];
  cn::proxy::DescribeProxyFailure(r, cfg, why, what, sizeof what);
  return cn::login::NoteFailure(m_pProxy, m_szHost, m_wPort, LOGIN_ERR_CONNECT,
                                plain && why.socketError != 0 ? why.socketError : r, "%s", what);
}

void CLoginSocket::Close() {
  if (AsSocket(m_hSocket) == cn::platform::kInvalidSocket) return;
  cn::platform::SocketShutdown(AsSocket(m_hSocket), 2);
  cn::platform::SocketClose(AsSocket(m_hSocket));
  m_hSocket = cn::platform::kInvalidSocket;
}

unsigned long CLoginSocket::GetLocalIP() {
  char name[128];
  if (!cn::platform::LocalHostName(name, sizeof name)) return 0;
  uint32_t ip = 0;
  if (!cn::platform::ResolveHostName(name, &ip)) return 0;
  return ip;
}

unsigned long CLoginSocket::GetNextSeq() {
  uint32_t next = s_dwLoginSeq + 1;
  // Numbers run from 1 to 0x7FFFFFFE: after 0x7FFFFFFE the sum is 0x7FFFFFFF, so 1 follows and 0
  // is never returned.
  if (next >= 0x7FFFFFFFu) next = 1;
  s_dwLoginSeq = next;
  return next;
}
