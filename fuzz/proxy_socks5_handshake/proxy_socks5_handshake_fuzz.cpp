// The whole SOCKS5 handshake against a fuzzed proxy on a loopback socket:
// the client connects to a listener of this process whose peer thread sends
// the fuzzer's bytes in the chunks the input gives, each either at once or
// after the next thing the client sent. The handshake must end with one of
// its result codes, within its read bounds, whatever the proxy sends.
//
// Input: byte 0 the user name length, byte 1 the password length (each
// modulo 32), those texts, then chunks: a byte (bit 7: wait for the client
// first; bits 0-6: length), then that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "proxy/proxy.h"

using cn::proxy::MakeSockAddrIn;
using cn::proxy::PROXY_ERR_SOCKS_CONNECT;
using cn::proxy::PROXY_ERR_SOCKS_REPLY;
using cn::proxy::PROXY_OK;
using cn::proxy::SetProxyConnectTimeout;
using cn::proxy::SetProxyReadTimeout;
using cn::proxy::SockAddrIn;
using cn::proxy::Socks5Connect;

namespace {

struct Chunk {
  bool afterClient;
  std::vector<uint8_t> bytes;
};

cn::platform::Socket Listener(uint16_t* port) {
  static cn::platform::Socket s = cn::platform::SocketListen(cn::platform::DottedToAddress("127.0.0.1"), 0, 4);
  static uint16_t p = s == cn::platform::kInvalidSocket ? 0 : cn::platform::SocketLocalPort(s);
  *port = p;
  return s;
}

// The proxy's side: sends the chunks, then ends its half and reads until the
// client is gone.
void Peer(cn::platform::Socket listener, const std::vector<Chunk>* chunks) {
  cn::platform::Socket c = cn::platform::SocketAccept(listener);
  if (c == cn::platform::kInvalidSocket) return;
  char sink[2048];
  for (const Chunk& ch : *chunks) {
    if (ch.afterClient && cn::platform::SocketWaitReadable(c, 50 * 1000) == 1 &&
        cn::platform::SocketRecv(c, sink, sizeof sink) <= 0)
      break;
    if (!ch.bytes.empty() && cn::platform::SocketSend(c, ch.bytes.data(), static_cast<int>(ch.bytes.size())) !=
                                 static_cast<int>(ch.bytes.size()))
      break;
  }
  cn::platform::SocketShutdown(c, 1);
  for (int i = 0; i < 100; ++i) {
    if (cn::platform::SocketWaitReadable(c, 20 * 1000) != 1) continue;
    if (cn::platform::SocketRecv(c, sink, sizeof sink) <= 0) break;
  }
  cn::platform::SocketClose(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    SetProxyReadTimeout(100);
    SetProxyConnectTimeout(1000);
    return true;
  }();
  (void)once;
  if (size < 2 || size > 4096) return 0;
  uint16_t port = 0;
  cn::platform::Socket listener = Listener(&port);
  if (listener == cn::platform::kInvalidSocket) abort();

  proxycfg_socks5 block;
  memset(&block, 0, sizeof block);
  block.ip = cn::platform::DottedToAddress("127.0.0.1");
  block.port = port;
  size_t pos = 2;
  const size_t userLen = data[0] % 32, passLen = data[1] % 32;
  if (pos + userLen + passLen > size) return 0;
  memcpy(block.user, data + pos, userLen);
  pos += userLen;
  memcpy(block.password, data + pos, passLen);
  pos += passLen;
  std::vector<Chunk> chunks;
  while (pos < size) {
    Chunk ch;
    ch.afterClient = (data[pos] & 0x80) != 0;
    size_t n = data[pos] & 0x7F;
    ++pos;
    if (n > size - pos) n = size - pos;
    ch.bytes.assign(data + pos, data + pos + n);
    pos += n;
    chunks.push_back(std::move(ch));
  }

  std::thread peer(Peer, listener, &chunks);
  cn::platform::Socket s = cn::platform::SocketTcp();
  const SockAddrIn server = MakeSockAddrIn(cn::platform::DottedToAddress("127.0.0.2"), 4242);
  const int r = Socks5Connect(s, server, block);
  if (r != PROXY_OK && (r > PROXY_ERR_SOCKS_REPLY || r < PROXY_ERR_SOCKS_CONNECT)) __builtin_trap();
  if (r == PROXY_ERR_SOCKS_CONNECT) abort();  // the listener is ours: a connect cannot fail
  cn::platform::SocketClose(s);
  peer.join();
  return 0;
}
