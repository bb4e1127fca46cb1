// Connecting the worker's socket to the game server, and the connect deadline.
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "cn/network.h"
#include "kernel.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

namespace {

// The socket library's text for a code (the system's own words).
std::string SocketErrorText(int code) {
  try {
    return std::system_category().message(code);
  } catch (...) {
    return std::string();
  }
}

// The step of the way to the server at which ProxyConnect failed.
void NameStep(int32_t result, const proxycfg* cfg, const cn::proxy::ProxyFailure& why, char* out, size_t size) {
  const int type = cfg ? static_cast<int>(cfg->type) : static_cast<int>(PROXY_TYPE_DIRECT);
  const char* socks = type == PROXY_TYPE_SOCKS4 ? "SOCKS4" : "SOCKS5";
  switch (result) {
    case cn::proxy::PROXY_ERR_DIRECT:
      snprintf(out, size, "connect");
      break;
    case cn::proxy::PROXY_ERR_SOCKS_CONNECT:
      snprintf(out, size, "connect to the %s proxy", socks);
      break;
    case cn::proxy::PROXY_ERR_SOCKS_SEND:
    case cn::proxy::PROXY_ERR_SOCKS_ANSWER:
    case cn::proxy::PROXY_ERR_SOCKS_REQUEST:
    case cn::proxy::PROXY_ERR_SOCKS_REPLY:
      snprintf(out, size, "%s handshake", socks);
      break;
    case cn::proxy::PROXY_ERR_SOCKS_AUTH_SEND:
    case cn::proxy::PROXY_ERR_SOCKS_STATUS:
      snprintf(out, size, "SOCKS5 authentication");
      break;
    case cn::proxy::PROXY_ERR_HTTP_TUNNEL:
      if (why.httpStatus > 0)
        snprintf(out, size, "HTTP status %d", why.httpStatus);
      else
        snprintf(out, size, "HTTP tunnel");
      break;
    default:
      snprintf(out, size, "socket");
      break;
  }
}

// What went wrong at that step: NetworkErrorText without the step it starts
// with, and for the code SOCKS4 and SOCKS5 share, the half of the type used.
const char* StepDetail(int32_t result, const proxycfg* cfg) {
  if (result == cn::proxy::PROXY_ERR_SOCKS_ANSWER)
    return cfg && cfg->type == PROXY_TYPE_SOCKS4 ? "the proxy refused the request"
                                                 : "the proxy accepts none of the offered methods";
  // The proxy texts lead with their step ("SOCKS5 authentication: ...",
  // "HTTP tunnel: ..."), which the line names already.
  const char* text = NetworkErrorText(result);
  const char* colon = strstr(text, ": ");
  return colon && (strncmp(text, "SOCKS", 5) == 0 || strncmp(text, "HTTP", 4) == 0) ? colon + 2 : text;
}

}  // namespace

void CNetwork::LogConnectFailure(int32_t result) {
  const cn::proxy::ProxyFailure why = cn::proxy::LastProxyFailure();
  // A direct connection's own socket error says more than "refused or failed";
  // through a proxy the proxy's code names the step.
  const bool direct = result == cn::proxy::PROXY_ERR_DIRECT || result == cn::proxy::PROXY_ERR_NO_SOCKET;
  RecordNetError(direct && why.socketError != 0 ? why.socketError : result);
  char step[64];
  NameStep(result, m_pProxyCfg, why, step, sizeof step);
  char detail[160] = "";
  if (why.socketError != 0)
    snprintf(detail, sizeof detail, ", socket error %d: %s", why.socketError, SocketErrorText(why.socketError).c_str());
  else if (why.timedOut)
    snprintf(detail, sizeof detail, ", no answer within the connect time-out");
  WriteLog("connect to %s:%u failed at %s: %s (proxy result %d%s)", m_szServerAddr, static_cast<unsigned>(m_wPort),
           step, StepDetail(result, m_pProxyCfg), static_cast<int>(result), detail);
}

bool CNetwork::SocketOptionFailed(const char* option) {
  const int code = cn::platform::SocketLastError();
  RecordNetError(code);
  WriteLog("connect to %s:%u failed at setting %s: socket error %d: %s", m_szServerAddr, static_cast<unsigned>(m_wPort),
           option, code, SocketErrorText(code).c_str());
  return false;
}

bool CNetwork::CloseRequested(void* self) { return static_cast<CNetwork*>(self)->GetState() == NETWORK_STATE_CLOSING; }

bool CNetwork::Connect() {
  const char* dotted = cn::proxy::ResolveHost(m_szServerAddr);
  if (!dotted) {
    RecordError(NETWORK_ERR_CONNECT_FAILED);
    WriteLog("connect to %s:%u failed at resolving the host name: the name does not resolve to an address",
             m_szServerAddr, static_cast<unsigned>(m_wPort));
    return false;
  }
  cn::proxy::SockAddrIn addr = cn::proxy::MakeSockAddrIn(cn::platform::DottedToAddress(dotted), m_wPort);
  cn::platform::Socket sock = m_hSocket;
  // Every wait inside (the TCP connect, each handshake read) is made in short
  // slices and gives up once the game's thread has asked for a close, so the
  // worker always reaches its closing step in time.
  int32_t result = cn::proxy::ProxyConnect(sock, &addr, sizeof addr, m_pProxyCfg, &CNetwork::CloseRequested, this);
  m_hSocket = sock;
  if (result < 0) {
    LogConnectFailure(result);
    return false;
  }
  if (cn::platform::SocketSetNoDelay(sock, true) != 0) return SocketOptionFailed("TCP_NODELAY");
  if (cn::platform::SocketSetRecvBufferSize(sock, NETWORK_SOCKET_RECV_BUFFER) != 0)
    return SocketOptionFailed("the receive buffer size");
  // The transfer step waits for readiness itself; a non-blocking socket
  // makes a send take what fits and return, so the worker never sits in a
  // send that a slow server holds back.
  if (cn::platform::SocketSetNonBlocking(sock, true) != 0) return SocketOptionFailed("non-blocking mode");
  return true;
}

void CNetwork::Disconnect() {
  if (m_hSocket == cn::platform::kInvalidSocket) return;
  cn::platform::SocketShutdown(m_hSocket, 2);
  cn::platform::SocketClose(m_hSocket);
  m_hSocket = cn::platform::kInvalidSocket;
}

void CNetwork::SetConnTimeOut(unsigned long ms) {
  m_dwConnDeadline = m_dwTick.load(std::memory_order_relaxed) + static_cast<uint32_t>(ms);
}

bool CNetwork::IsOnConnTimeOut() { return m_dwConnDeadline < m_dwTick.load(std::memory_order_relaxed); }
