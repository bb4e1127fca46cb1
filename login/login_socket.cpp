// The login socket's life: construction, Init, Connect, Close, and the static
// sequence counter.
#include <cstring>
#include <new>

#include "login/login_wire.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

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
  // on as a direct-connection client (Connect then passes a cleared record).
  m_pProxy = new (std::nothrow) proxycfg;
  if (m_pProxy) memset(m_pProxy, 0, sizeof *m_pProxy);
}

CLoginSocket::~CLoginSocket() {
  Close();
  cn::platform::WipeSecret(m_abyPasswordKey, sizeof m_abyPasswordKey);
  if (m_pProxy) cn::platform::WipeSecret(m_pProxy, sizeof *m_pProxy);  // may hold proxy credentials
  delete m_pProxy;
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
  }
}

bool CLoginSocket::Connect() {
  const char* dotted = cn::proxy::ResolveHost(m_szHost);
  if (!dotted) return false;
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
  return r >= 0;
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
  if (next >= 0x7FFFFFFFu) next = 1;
  s_dwLoginSeq = next;
  return next;
}
