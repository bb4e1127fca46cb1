// Connecting the worker's socket to the game server, and the connect deadline.
#include <cstring>

#include "cn/network.h"
#include "kernel.h"
#include "network/connection.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

using cn::network::Connection;

void CNetwork::LogConnectFailure(int32_t result) {
  const cn::proxy::ProxyFailure why = cn::proxy::LastProxyFailure();
  // A direct connection's own socket error says more than "refused or failed";
  // through a proxy the proxy's code names the step.
  const bool direct = result == cn::proxy::PROXY_ERR_DIRECT || result == cn::proxy::PROXY_ERR_NO_SOCKET;
  Connection::RecordNetError(*this, direct && why.socketError != 0 ? why.socketError : result);
  char what[400];
  cn::proxy::DescribeProxyFailure(result, m_pProxyCfg, why, what, sizeof what);
  WriteLog("connect to %s:%u failed at %s", m_szServerAddr, static_cast<unsigned>(m_wPort), what);
}

void CNetwork::LogConnectClosed() {
  WriteLog("connect to %s:%u given up: the connection was closed while connecting", m_szServerAddr,
           static_cast<unsigned>(m_wPort));
}

bool CNetwork::SocketOptionFailed(const char* option) {
  const int code = cn::platform::SocketLastError();
  Connection::RecordNetError(*this, code);
  WriteLog("connect to %s:%u failed at setting %s: socket error %d: %s", m_szServerAddr, static_cast<unsigned>(m_wPort),
           option, code, cn::proxy::SocketErrorText(code));
  return false;
}

bool CNetwork::CloseRequested(void* self) { return static_cast<CNetwork*>(self)->GetState() == NETWORK_STATE_CLOSING; }

bool CNetwork::Connect() {
  const char* dotted = cn::proxy::ResolveHost(m_szServerAddr);
  if (CloseRequested(this)) {
    // Closed during a slow name lookup: the connect is not made.
    LogConnectClosed();
    return false;
  }
  if (!dotted) {
    Connection::RecordError(*this, NETWORK_ERR_CONNECT_FAILED);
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
    // A connect given up because the game closed the connection says
    // nothing about the server: no socket error is kept and no failure is
    // logged, only the close.
    if (CloseRequested(this))
      LogConnectClosed();
    else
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

bool CNetwork::IsOnConnTimeOut() {
  // The tick wraps every 49.7 days: the deadline has passed when the tick is
  // ahead of it by less than half the tick's range, read as a signed
  // difference. (A plain "deadline < tick" holds a deadline set just before
  // the wrap as not passed for another 49.7 days.)
  return static_cast<int32_t>(m_dwTick.load(std::memory_order_relaxed) - m_dwConnDeadline) > 0;
}
