// Loopback TCP sockets for the tests' own servers.
#include "tests/support/loopback_socket.h"

#include <chrono>
#include <thread>

namespace testsupport {

namespace {
uint32_t Loopback() { return platform::DottedToAddress("127.0.0.1"); }
}  // namespace

LoopbackListener::LoopbackListener(int backlog) {
  socket_ = platform::SocketListen(Loopback(), 0, backlog);
  if (socket_ == platform::kInvalidSocket) return;
  port_ = platform::SocketLocalPort(socket_);
  // A listener whose port cannot be read is of no use to a test, so it is closed, and listening()
  // then reports the failure.
  if (port_ == 0) CloseSocket(socket_);
}

LoopbackListener::~LoopbackListener() { CloseSocket(socket_); }

platform::Socket LoopbackListener::Accept(int timeoutMs) {
  if (!listening() || !WaitReadable(socket_, timeoutMs)) return platform::kInvalidSocket;
  return platform::SocketAccept(socket_);
}

platform::Socket ConnectLoopback(uint16_t port) {
  platform::Socket s = platform::SocketTcp();
  // CloseSocket sets s to invalid, so the one return below serves both outcomes.
  if (s != platform::kInvalidSocket && platform::SocketConnect(s, Loopback(), port) != 0)
    CloseSocket(s);
  return s;
}

bool LoopbackPair(platform::Socket end[2]) {
  end[0] = end[1] = platform::kInvalidSocket;
  LoopbackListener listener(1);
  if (!listener.listening()) return false;
  // Connecting before accepting works on a single thread because the system completes the
  // handshake into the listener's backlog. The accepted socket is independent of the listener,
  // which closes on return.
  end[1] = ConnectLoopback(listener.port());
  if (end[1] != platform::kInvalidSocket) end[0] = listener.Accept(5000);
  if (end[0] == platform::kInvalidSocket) {
    CloseSocket(end[1]);
    return false;
  }
  return true;
}

bool WaitReadable(platform::Socket s, int timeoutMs) {
  long us = timeoutMs < 0 ? -1 : long(timeoutMs) * 1000;
  // A timeout and an error both come out as false; callers cannot tell them apart.
  return platform::SocketWaitReadable(s, us) == 1;
}

bool SendAll(platform::Socket s, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // The cap keeps the length within an int. A send may also take less than it was offered, so p
    // and n move by r: 3,000,000 bytes go out in at least three sends.
    int chunk = n > (1u << 20) ? (1 << 20) : int(n);
    int r = platform::SocketSend(s, p, chunk);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

void CloseSocket(platform::Socket& s) {
  if (s != platform::kInvalidSocket) platform::SocketClose(s);
  s = platform::kInvalidSocket;
}

uint16_t FreeLoopbackPort() {
  LoopbackListener listener(1);
  // The port is copied out before the listener's destructor releases it. Nothing reserves it
  // afterwards, so another process may take it before the caller does.
  return listener.port();
}

bool WaitForPort(uint16_t port, int timeoutMs) {
  // The deadline is checked after a try, so even a timeout of 0 makes one attempt. The server
  // under test sees each successful probe as a connection that closes at once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    platform::Socket s = ConnectLoopback(port);
    const bool ok = s != platform::kInvalidSocket;
    CloseSocket(s);
    if (ok) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    platform::SleepMs(10);
  }
}

void EchoConnection(platform::Socket s) {
  char buf[65536];
  for (;;) {
    int n = platform::SocketRecv(s, buf, sizeof buf);
    if (n <= 0 || !SendAll(s, buf, size_t(n))) break;
  }
  CloseSocket(s);
}

EchoServer::EchoServer(const char* ip, uint16_t port) {
  listening_ = platform::SocketListen(platform::DottedToAddress(ip), port, 64);
  if (listening_ == platform::kInvalidSocket) return;
  port_ = platform::SocketLocalPort(listening_);
  // The thread gets its own copy of the handle, because the destructor overwrites listening_ while
  // the thread may still be running.
  platform::Socket s = listening_;
  thread_ = new std::thread([s] {
    for (;;) {
      platform::Socket c = platform::SocketAccept(s);
      if (c == platform::kInvalidSocket) return;  // the listening socket was shut down
      // The destructor does not wait for these threads; each ends with its own connection.
      std::thread(EchoConnection, c).detach();
    }
  });
}

EchoServer::~EchoServer() {
  // A shut-down listening socket ends the accept under way (Linux); closing
  // it does on Windows.
  if (listening_ != platform::kInvalidSocket) platform::SocketShutdown(listening_, 2);
  CloseSocket(listening_);
  std::thread* t = static_cast<std::thread*>(thread_);
  // The join must come after the shutdown and close, or it would wait for ever on a blocked
  // accept. The pointer is null when listening failed.
  if (t) {
    t->join();
    delete t;
  }
}

}  // namespace testsupport
