// SOCKS4 CONNECT with an empty user identifier.
#include <cstring>

#include "proxy/socks.h"
#include "proxy/wait.h"

int Socks4Connect(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_socks4& block) {
  if (proxy::ConnectBounded(s, block.ip, block.port) != 0) return PROXY_ERR_SOCKS_CONNECT;

  uint8_t buf[1024];
  buf[0] = 0x04;
  buf[1] = 0x01;
  memcpy(buf + 2, &server.port, 2);
  memcpy(buf + 4, &server.addr, 4);
  buf[8] = 0x00;
  if (!SendBlock(s, reinterpret_cast<const char*>(buf), 9)) return PROXY_ERR_SOCKS_SEND;

  // One read: a reply split over two reads fails, as the proxy is judged on
  // what its first read brought.
  memset(buf, 0, sizeof buf);
  int got = 8;
  RecvBlock(s, reinterpret_cast<char*>(buf), got, 0);
  return Socks4ReplyGranted(buf, got) ? PROXY_OK : PROXY_ERR_SOCKS_ANSWER;
}
