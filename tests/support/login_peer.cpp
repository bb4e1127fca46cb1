// The bare loopback peer of the login tests.
#include "tests/support/login_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace testsupport {

LoginPeer::LoginPeer() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return;
  }
  listenFd_ = fd;
  port_ = ntohs(a.sin_port);
}

LoginPeer::~LoginPeer() {
  CloseConnection();
  if (listenFd_ >= 0) close(listenFd_);
}

bool LoginPeer::Accept(int timeoutMs) {
  pollfd p = {listenFd_, POLLIN, 0};
  if (listenFd_ < 0 || poll(&p, 1, timeoutMs) != 1) return false;
  connFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  return connFd_ >= 0;
}

void LoginPeer::Drain(int waitMs) {
  if (connFd_ < 0) return;
  int wait = waitMs;
  for (;;) {
    pollfd p = {connFd_, POLLIN, 0};
    if (poll(&p, 1, wait) != 1) return;
    unsigned char buf[4096];
    ssize_t n = recv(connFd_, buf, sizeof buf, 0);
    if (n <= 0) return;
    received_.insert(received_.end(), buf, buf + n);
    wait = 0;  // after the first bytes, take only what is already queued
  }
}

bool LoginPeer::ReadAtLeast(size_t n, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received_.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    size_t before = received_.size();
    Drain(static_cast<int>(left));
    if (received_.size() == before) return false;
  }
  return true;
}

bool LoginPeer::Send(const std::vector<unsigned char>& bytes) {
  return Send(bytes.data(), bytes.size());
}

bool LoginPeer::Send(const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = send(connFd_, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void LoginPeer::CloseConnection() {
  if (connFd_ >= 0) close(connFd_);
  connFd_ = -1;
}

}  // namespace testsupport
