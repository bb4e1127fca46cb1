#include "tests/unit/proxy/fake_proxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace faketest {

std::string FakeConn::Read(size_t n) {
  std::string got;
  while (got.size() < n) {
    char buf[4096];
    size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
    ssize_t r = recv(fd_, buf, want, 0);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  received_ += got;
  return got;
}

std::string FakeConn::ReadRequest() {
  std::string got;
  while (got.size() < 4 || got.compare(got.size() - 4, 4, "\r\n\r\n") != 0) {
    char c;
    if (recv(fd_, &c, 1, 0) != 1) break;
    got.push_back(c);
  }
  received_ += got;
  return got;
}

void FakeConn::Send(const std::string& bytes) {
  send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeConn::WaitClosed() {
  char buf[4096];
  for (;;) {
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) return;
    received_.append(buf, static_cast<size_t>(r));
  }
}

FakeProxy::FakeProxy(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen(listenFd_, 16);
  thread_ = std::thread([this] { Serve(); });
}

FakeProxy::~FakeProxy() {
  stop_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  int c = current_.load();
  if (c >= 0) shutdown(c, SHUT_RDWR);
  thread_.join();
  close(listenFd_);
}

std::vector<std::string> FakeProxy::Received() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

void FakeProxy::Serve() {
  for (int index = 0;; ++index) {
    int c = accept(listenFd_, nullptr, nullptr);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;
    }
    current_ = c;
    if (stop_) shutdown(c, SHUT_RDWR);
    FakeConn conn(c);
    handler_(conn, index);
    {
      std::lock_guard<std::mutex> hold(lock_);
      received_.push_back(conn.received());
    }
    current_ = -1;
    close(c);
  }
}

}  // namespace faketest
