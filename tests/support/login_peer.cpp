// The bare loopback peer of the login tests, on the shared loopback sockets.
#include "tests/support/login_peer.h"

#include <chrono>

namespace testsupport {

LoginPeer::LoginPeer() = default;

LoginPeer::~LoginPeer() { CloseConnection(); }

bool LoginPeer::Accept(int timeoutMs) {
  conn_ = listener_.Accept(timeoutMs);
  return conn_ != cn::platform::kInvalidSocket;
}

void LoginPeer::Drain(int waitMs) {
  if (conn_ == cn::platform::kInvalidSocket) return;
  int wait = waitMs;
  for (;;) {
    if (!WaitReadable(conn_, wait)) return;
    unsigned char buf[4096];
    int n = cn::platform::SocketRecv(conn_, buf, sizeof buf);
    if (n <= 0) return;
    received_.insert(received_.end(), buf, buf + n);
    wait = 0;  // after the first bytes, take only what is already queued
  }
}

bool LoginPeer::ReadAtLeast(size_t n, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received_.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    size_t before = received_.size();
    Drain(static_cast<int>(left));
    if (received_.size() == before) return false;
  }
  return true;
}

bool LoginPeer::Send(const std::vector<unsigned char>& bytes) { return Send(bytes.data(), bytes.size()); }

bool LoginPeer::Send(const unsigned char* p, size_t n) {
  return conn_ != cn::platform::kInvalidSocket && SendAll(conn_, p, n);
}

// CloseSocket also resets conn_ to invalid, so a second call, or the destructor after it, does
// nothing, and Send and Drain then see that there is no connection. The bytes in received_ stay.
void LoginPeer::CloseConnection() { CloseSocket(conn_); }

}  // namespace testsupport
