#pragma once
// Shared steps of the real-peer tests.
#include <gtest/gtest.h>

#include "proxy/proxy.h"
#include "tests/support/process.h"
#include "tests/support/proxy_peers.h"
#include "tests/unit/proxy/proxy_test_util.h"

#define REQUIRE_PEER(peer)                               \
  do {                                                   \
    if ((peer)->absent()) GTEST_SKIP() << (peer)->why(); \
    ASSERT_TRUE((peer)->running()) << (peer)->why();     \
  } while (0)

namespace peertest {

// Connects through the proxy of cfg to 127.0.0.1:serverPort; the result code,
// and when it is 0, whether a text came back through the tunnel unchanged.
inline int32_t ConnectAndEcho(const proxycfg& cfg, uint16_t serverPort, bool* echoed,
                              const char* serverIp = "127.0.0.1") {
  cn::proxy::SockAddrIn server = proxytest::Loopback(serverPort, serverIp);
  cn::platform::Socket s = cn::platform::kInvalidSocket;
  int32_t r = cn::proxy::ProxyConnect(s, &server, sizeof server, &cfg);
  *echoed = r == 0 && proxytest::EchoThrough(s, "ping through the proxy") == "ping through the proxy";
  cn::platform::SocketClose(s);
  return r;
}

// Which HTTP tunnel attempt won (0: none), and whether the tunnel echoes.
inline int TunnelAttempt(const proxycfg& cfg, uint16_t serverPort, bool* echoed, const char* serverIp = "127.0.0.1") {
  cn::proxy::SockAddrIn server = proxytest::Loopback(serverPort, serverIp);
  cn::platform::Socket s = cn::platform::SocketTcp();
  int won = cn::proxy::HttpTunnelConnect(s, server, cfg.tunnel);
  *echoed = won > 0 && proxytest::EchoThrough(s, "tunnel bytes") == "tunnel bytes";
  cn::platform::SocketClose(s);
  return won;
}

}  // namespace peertest
