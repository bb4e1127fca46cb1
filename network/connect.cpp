// Connecting the worker's socket to the game server, and the connect deadline.
#include "cn/network.h"
#include "kernel.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

bool CNetwork::CloseRequested(void* self) {
  return static_cast<CNetwork*>(self)->GetState() == NETWORK_STATE_CLOSING;
}

bool CNetwork::Connect() {
  const char* dotted = ResolveHost(m_szServerAddr);
  if (!dotted) {
    RecordError(NETWORK_ERR_CONNECT_FAILED);
    return false;
  }
  SockAddrIn addr = MakeSockAddrIn(platform::DottedToAddress(dotted), m_wPort);
  platform::Socket sock = m_hSocket;
  // Every wait inside (the TCP connect, each handshake read) is made in short
  // slices and gives up once the game's thread has asked for a close, so the
  // worker always reaches its closing step in time.
  int32_t result = ProxyConnect(sock, &addr, sizeof addr, m_pProxyCfg, &CNetwork::CloseRequested, this);
  m_hSocket = sock;
  if (result < 0) return false;
  if (platform::SocketSetNoDelay(sock, true) != 0) {
    RecordNetError(platform::SocketLastError());
    return false;
  }
  if (platform::SocketSetRecvBufferSize(sock, NETWORK_SOCKET_RECV_BUFFER) != 0) {
    RecordNetError(platform::SocketLastError());
    return false;
  }
  // The transfer step waits for readiness itself; a non-blocking socket
  // makes a send take what fits and return, so the worker never sits in a
  // send that a slow server holds back.
  if (platform::SocketSetNonBlocking(sock, true) != 0) {
    RecordNetError(platform::SocketLastError());
    return false;
  }
  return true;
}

void CNetwork::Disconnect() {
  if (m_hSocket == platform::kInvalidSocket) return;
  platform::SocketShutdown(m_hSocket, 2);
  platform::SocketClose(m_hSocket);
  m_hSocket = platform::kInvalidSocket;
}

void CNetwork::SetConnTimeOut(unsigned long ms) {
  m_dwConnDeadline = m_dwTick.load(std::memory_order_relaxed) + static_cast<uint32_t>(ms);
}

bool CNetwork::IsOnConnTimeOut() {
  return m_dwConnDeadline < m_dwTick.load(std::memory_order_relaxed);
}
