// The bare loopback peer of the login tests, on Windows sockets.
#include "tests/support/login_peer.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstring>

namespace testsupport {

namespace {
// Widens a stored int back to the handle type. The -1 that marks no connection becomes
// INVALID_SOCKET, so a socket call made on it fails.
SOCKET S(int fd) { return static_cast<SOCKET>(fd); }

// A select for readability; true when ready within waitMs.
bool Readable(int fd, int waitMs) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(S(fd), &r);
  // 1500 ms becomes 1 s and 500000 us. A negative waitMs passes a null timeout instead, which
  // waits without limit.
  timeval tv = {waitMs / 1000, (waitMs % 1000) * 1000};
  return select(0, &r, nullptr, nullptr, waitMs < 0 ? nullptr : &tv) == 1;
}
}  // namespace

LoginPeer::LoginPeer() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  // Child processes started with inherited handles would otherwise keep the port open after this
  // peer has closed it.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below reads back which.
  a.sin_port = 0;
  int len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    closesocket(s);
    return;
  }
  listenFd_ = static_cast<int>(s);
  port_ = ntohs(a.sin_port);
}

LoginPeer::~LoginPeer() {
  CloseConnection();
  if (listenFd_ >= 0) closesocket(S(listenFd_));
}

bool LoginPeer::Accept(int timeoutMs) {
  if (listenFd_ < 0 || !Readable(listenFd_, timeoutMs)) return false;
  SOCKET c = accept(S(listenFd_), nullptr, nullptr);
  if (c == INVALID_SOCKET) return false;
  SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
  connFd_ = static_cast<int>(c);
  return true;
}

// Waits up to waitMs for the first bytes, then takes what is queued and appends it to received_. A
// closed connection or an error ends it without a report.
void LoginPeer::Drain(int waitMs) {
  if (connFd_ < 0) return;
  int wait = waitMs;
  for (;;) {
    if (!Readable(connFd_, wait)) return;
    unsigned char buf[4096];
    int n = recv(S(connFd_), reinterpret_cast<char*>(buf), sizeof buf, 0);
    if (n <= 0) return;
    received_.insert(received_.end(), buf, buf + n);
    wait = 0;  // after the first bytes, take only what is already queued
  }
}

// The deadline is fixed once and each Drain gets what is left of it: of 1000 ms, bytes arriving
// after 300 leave about 700. Bytes received earlier count towards n.
bool LoginPeer::ReadAtLeast(size_t n, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received_.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    size_t before = received_.size();
    Drain(static_cast<int>(left));
    // Nothing new means the time ran out or the connection ended, so another round could not help.
    if (received_.size() == before) return false;
  }
  return true;
}

bool LoginPeer::Send(const std::vector<unsigned char>& bytes) {
  return Send(bytes.data(), bytes.size());
}

bool LoginPeer::Send(const unsigned char* p, size_t n) {
  // send may take only part of the bytes, so the rest is offered again.
  while (n > 0) {
    int r = send(S(connFd_), reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void LoginPeer::CloseConnection() {
  if (connFd_ >= 0) closesocket(S(connFd_));
  // Makes a second call, such as the destructor's, do nothing.
  connFd_ = -1;
}

}  // namespace testsupport
