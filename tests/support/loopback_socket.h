#pragma once
// Loopback TCP sockets for the tests' own servers, on the platform seam's
// socket calls (so the same helpers serve every system the tests run on).
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace testsupport {

// A socket listening on 127.0.0.1 at a free port, closed by the destructor.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 8);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool listening() const { return socket_ != cn::platform::kInvalidSocket; }
  uint16_t port() const { return port_; }
  cn::platform::Socket socket() const { return socket_; }
  // The next connection, waiting up to timeoutMs for it (-1: for ever);
  // kInvalidSocket when none came. The caller closes it.
  cn::platform::Socket Accept(int timeoutMs);

 private:
  cn::platform::Socket socket_ = cn::platform::kInvalidSocket;
  uint16_t port_ = 0;
};

// A blocking socket connected to 127.0.0.1:port; kInvalidSocket on failure.
cn::platform::Socket ConnectLoopback(uint16_t port);

// Two connected ends of one loopback TCP connection: end[0] accepted, end[1]
// the connecting one. False (both invalid) on failure.
bool LoopbackPair(cn::platform::Socket end[2]);

// True when s has bytes (or the end of the stream) to read within timeoutMs
// (-1: wait for ever).
bool WaitReadable(cn::platform::Socket s, int timeoutMs);

// Sends all n bytes; false when a send fails.
bool SendAll(cn::platform::Socket s, const void* data, size_t n);

// Closes s unless it is invalid, and makes it invalid.
void CloseSocket(cn::platform::Socket& s);

// A free TCP port on 127.0.0.1 (bound once and released, so it is free now);
// 0 when none could be had.
uint16_t FreeLoopbackPort();

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(uint16_t port, int timeoutMs);

// Sends back whatever arrives on the connected socket s until the peer
// closes or a send fails, then closes s.
void EchoConnection(cn::platform::Socket s);

// A TCP echo server on its own thread, to show that a tunnel carries bytes
// both ways: on 127.0.0.1 at a free port, or on a chosen loopback address and
// port (e.g. 127.0.0.9:443, as a server behind a proxy that only tunnels to
// port 443).
class EchoServer {
 public:
  EchoServer() : EchoServer("127.0.0.1", 0) {}
  EchoServer(const char* ip, uint16_t port);
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  bool ok() const { return listening_ != cn::platform::kInvalidSocket; }
  uint16_t port() const { return port_; }

 private:
  cn::platform::Socket listening_ = cn::platform::kInvalidSocket;
  uint16_t port_ = 0;
  void* thread_ = nullptr;
};

}  // namespace testsupport
