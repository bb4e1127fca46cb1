#pragma once
// Small helpers of the proxy tests.
#include <cstring>
#include <string>

#include "cn/proxycfg.h"
#include "proxy/proxy.h"

namespace proxytest {

inline cn::proxy::SockAddrIn Loopback(uint16_t port, const char* ip = "127.0.0.1") {
  return cn::proxy::MakeSockAddrIn(cn::platform::DottedToAddress(ip), port);
}

// A proxycfg of the given type whose selected block points at 127.0.0.1:port.
inline proxycfg Config(int16_t type, uint16_t port, const char* user = "", const char* password = "",
                       const char* domain = "") {
  proxycfg cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.type = type;
  uint32_t ip = cn::platform::DottedToAddress("127.0.0.1");
  cfg.socks5.ip = cfg.socks4.ip = cfg.tunnel.ip = ip;
  cfg.socks5.port = cfg.socks4.port = cfg.tunnel.port = port;
  snprintf(cfg.socks5.user, sizeof cfg.socks5.user, "%s", user);
  snprintf(cfg.socks5.password, sizeof cfg.socks5.password, "%s", password);
  snprintf(cfg.tunnel.user, sizeof cfg.tunnel.user, "%s", user);
  snprintf(cfg.tunnel.password, sizeof cfg.tunnel.password, "%s", password);
  snprintf(cfg.tunnel.domain, sizeof cfg.tunnel.domain, "%s", domain);
  return cfg;
}

// True when s is connected to a peer.
inline bool Connected(cn::platform::Socket s) { return cn::platform::SocketPeerAddress(s) != 0; }

// Sends text through s and reads it back; the text that came back.
inline std::string EchoThrough(cn::platform::Socket s, const std::string& text) {
  if (cn::platform::SocketSend(s, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
    return "<send failed>";
  std::string back;
  while (back.size() < text.size()) {
    if (cn::platform::SocketWaitReadable(s, 5000000) != 1) return back + "<timed out>";
    char buf[256];
    int n = cn::platform::SocketRecv(s, buf, sizeof buf);
    if (n <= 0) return back + "<closed>";
    back.append(buf, static_cast<size_t>(n));
  }
  return back;
}

}  // namespace proxytest
