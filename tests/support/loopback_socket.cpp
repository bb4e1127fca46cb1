// Loopback TCP sockets for the tests' own servers.
#include "tests/support/loopback_socket.h"

#include <chrono>
#include <thread>

namespace testsupport {

namespace {
uint32_t Loopback() { return cn::platform::DottedToAddress("127.0.0.1"); }
}  // namespace

LoopbackListener::LoopbackListener(int backlog) {
  socket_ = cn::platform::SocketListen(Loopback(), 0, backlog);
  if (socket_ == cn::platform::kInvalidSocket) return;
  port_ = cn::platform::SocketLocalPort(socket_);
  if (port_ == 0) CloseSocket(socket_);
}

LoopbackListener::~LoopbackListener() { CloseSocket(socket_); }

cn::platform::Socket LoopbackListener::Accept(int timeoutMs) {
  if (!listening() || !WaitReadable(socket_, timeoutMs)) return cn::platform::kInvalidSocket;
  return cn::platform::SocketAccept(socket_);
}

cn::platform::Socket ConnectLoopback(uint16_t port) {
  cn::platform::Socket s = cn::platform::SocketTcp();
  if (s != cn::platform::kInvalidSocket && cn::platform::SocketConnect(s, Loopback(), port) != 0) CloseSocket(s);
  return s;
}

bool LoopbackPair(cn::platform::Socket end[2]) {
  end[0] = end[1] = cn::platform::kInvalidSocket;
  LoopbackListener listener(1);
  if (!listener.listening()) return false;
  end[1] = ConnectLoopback(listener.port());
  if (end[1] != cn::platform::kInvalidSocket) end[0] = listener.Accept(5000);
  if (end[0] == cn::platform::kInvalidSocket) {
    CloseSocket(end[1]);
    return false;
  }
  return true;
}

bool WaitReadable(cn::platform::Socket s, int timeoutMs) {
  long us = timeoutMs < 0 ? -1 : long(timeoutMs) * 1000;
  return cn::platform::SocketWaitReadable(s, us) == 1;
}

bool SendAll(cn::platform::Socket s, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    int chunk = n > (1u << 20) ? (1 << 20) : int(n);
    int r = cn::platform::SocketSend(s, p, chunk);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

void CloseSocket(cn::platform::Socket& s) {
  if (s != cn::platform::kInvalidSocket) cn::platform::SocketClose(s);
  s = cn::platform::kInvalidSocket;
}

uint16_t FreeLoopbackPort() {
  LoopbackListener listener(1);
  // The port is copied out before the listener's destructor releases it. Nothing reserves it
  // afterwards, so another process may take it before the caller does.
  return listener.port();
}

bool WaitForPort(uint16_t port, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    cn::platform::Socket s = ConnectLoopback(port);
    const bool ok = s != cn::platform::kInvalidSocket;
    CloseSocket(s);
    if (ok) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    cn::platform::SleepMs(10);
  }
}

void EchoConnection(cn::platform::Socket s) {
  char buf[65536];
  for (;;) {
    int n = cn::platform::SocketRecv(s, buf, sizeof buf);
    if (n <= 0 || !SendAll(s, buf, size_t(n))) break;
  }
  CloseSocket(s);
}

EchoServer::EchoServer(const char* ip, uint16_t port) {
  listening_ = cn::platform::SocketListen(cn::platform::DottedToAddress(ip), port, 64);
  if (listening_ == cn::platform::kInvalidSocket) return;
  port_ = cn::platform::SocketLocalPort(listening_);
  cn::platform::Socket s = listening_;
  thread_ = new std::thread([s] {
    for (;;) {
      cn::platform::Socket c = cn::platform::SocketAccept(s);
      if (c == cn::platform::kInvalidSocket) return;  // the listening socket was shut down
      std::thread(EchoConnection, c).detach();
    }
  });
}

EchoServer::~EchoServer() {
  // A shut-down listening socket ends the accept under way (Linux); closing
  // it does on Windows.
  if (listening_ != cn::platform::kInvalidSocket) cn::platform::SocketShutdown(listening_, 2);
  CloseSocket(listening_);
  std::thread* t = static_cast<std::thread*>(thread_);
  if (t) {
    t->join();
    delete t;
  }
}

}  // namespace testsupport
