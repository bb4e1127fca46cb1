// The SOCKS handshakes: SOCKS4 CONNECT with an empty user identifier, SOCKS5
// CONNECT with the user name and password sub-negotiation, and the judging of
// the bytes a SOCKS proxy answered with.
#include <cstring>

#include "platform/platform.h"
#include "proxy/proxy.h"

namespace cn::proxy {

bool Socks4ReplyGranted(const uint8_t* reply, int got) {
  return reply && got == 8 && reply[0] == 0x00 && reply[1] == 0x5A;
}

int Socks5ChosenMethod(const uint8_t* reply, int got) {
  if (!reply || got != 2 || reply[0] != 0x05) return -1;
  if (reply[1] == 0x00 || reply[1] == 0x02) return reply[1];
  return -1;
}

bool Socks5AuthAccepted(const uint8_t* reply, int got) {
  return reply && got == 2 && reply[0] == 0x01 && reply[1] == 0x00;
}

bool Socks5ReplySucceeded(const uint8_t* reply, size_t size) {
  return reply && size >= 2 && reply[0] == 0x05 && reply[1] == 0x00;
}

int Socks4Connect(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_socks4& block) {
  if (ConnectBounded(s, block.ip, block.port) != 0) return PROXY_ERR_SOCKS_CONNECT;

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

namespace {
// Length of a fixed 256-byte text field up to its NUL, at most 255.
int FieldLength(const char* field) {
  int n = 0;
  while (n < 255 && field[n] != '\0') ++n;
  return n;
}
}  // namespace

int Socks5ReplyLength(const uint8_t* reply, int got) {
  if (got < 4) return 4;
  switch (reply[3]) {
    case 0x01:
      return 10;
    case 0x04:
      return 22;
    case 0x03:
      return got < 5 ? 5 : 7 + reply[4];
    default:
      return got;  // unknown address type: take it as it came
  }
}

int Socks5BuildAuth(const proxycfg_socks5& block, uint8_t* out) {
  int u = FieldLength(block.user);
  int p = FieldLength(block.password);
  out[0] = 0x01;
  out[1] = static_cast<uint8_t>(u);
  memcpy(out + 2, block.user, static_cast<size_t>(u));
  out[2 + u] = static_cast<uint8_t>(p);
  memcpy(out + 3 + u, block.password, static_cast<size_t>(p));
  return 3 + u + p;
}

int Socks5Connect(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_socks5& block) {
  if (ConnectBounded(s, block.ip, block.port) != 0) return PROXY_ERR_SOCKS_CONNECT;

  uint8_t buf[1024];
  // Both methods are always offered; the proxy decides.
  const uint8_t offer[4] = {0x05, 0x02, 0x00, 0x02};
  if (!SendBlock(s, reinterpret_cast<const char*>(offer), 4)) return PROXY_ERR_SOCKS_SEND;

  memset(buf, 0, sizeof buf);
  int got = 2;
  RecvBlock(s, reinterpret_cast<char*>(buf), got, 0);
  int method = Socks5ChosenMethod(buf, got);
  if (method < 0) return PROXY_ERR_SOCKS_ANSWER;

  if (method == 0x02) {
    int len = Socks5BuildAuth(block, buf);
    bool sent = SendBlock(s, reinterpret_cast<const char*>(buf), len) != 0;
    // The message holds the password: do not leave it on the stack.
    cn::platform::WipeSecret(buf, sizeof buf);
    if (!sent) return PROXY_ERR_SOCKS_AUTH_SEND;
    got = 2;
    RecvBlock(s, reinterpret_cast<char*>(buf), got, 0);
    if (!Socks5AuthAccepted(buf, got)) return PROXY_ERR_SOCKS_STATUS;
  }

  uint8_t request[10] = {0x05, 0x01, 0x00, 0x01};
  memcpy(request + 4, &server.addr, 4);
  memcpy(request + 8, &server.port, 2);
  if (!SendBlock(s, reinterpret_cast<const char*>(request), 10)) return PROXY_ERR_SOCKS_REQUEST;

  // The reply is judged on its first read; then the rest of it is read by
  // its address type, so that server bytes sent right behind it are left for
  // the caller rather than swallowed with it.
  memset(buf, 0, sizeof buf);
  got = 10;
  RecvBlock(s, reinterpret_cast<char*>(buf), got, 0);
  if (!Socks5ReplySucceeded(buf, sizeof buf)) return PROXY_ERR_SOCKS_REPLY;
  for (;;) {
    int need = Socks5ReplyLength(buf, got);
    if (need <= got) break;
    int more = need - got;
    if (!RecvBlock(s, reinterpret_cast<char*>(buf) + got, more, ProxyReadTimeout())) return PROXY_ERR_SOCKS_REPLY;
    got = need;
  }
  // A first read of the version byte alone passed on the zero the buffer
  // held there: the code the proxy really sent decides.
  return Socks5ReplySucceeded(buf, static_cast<size_t>(got)) ? PROXY_OK : PROXY_ERR_SOCKS_REPLY;
}

}  // namespace cn::proxy
