// The listening socket on the socket interface directly rather than through
// the seam's SocketListen: a failure names its step (socket, bind or listen)
// with the system's text for the error, which the seam does not hand out.
#include "tools/refserver/listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cn::tool::refserver {

Listener::~Listener() { Close(); }

bool Listener::Open(const std::string& addr, uint16_t port, std::string* err) {
  Close();
  in_addr ip;
  if (inet_pton(AF_INET, addr.c_str(), &ip) != 1) {
    *err = "not an IPv4 address: " + addr;
    return false;
  }
  if ((ntohl(ip.s_addr) >> 24) != 127) {
    *err = "only loopback addresses (127.0.0.0/8) may be used: " + addr;
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // Thousands of clients may connect at once: the queue of connections not
  // yet accepted is as long as the system allows (listen caps SOMAXCONN).
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr = ip;
  sa.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, SOMAXCONN) != 0) {
    *err = "cannot listen on " + addr + ":" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  fd_ = static_cast<cn::platform::Socket>(fd);
  return true;
}

cn::platform::Socket Listener::Accept(long timeoutUs) {
  if (fd_ == cn::platform::kInvalidSocket) return cn::platform::kInvalidSocket;
  if (cn::platform::SocketWaitReadable(fd_, timeoutUs) != 1) return cn::platform::kInvalidSocket;
  int c = accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return cn::platform::kInvalidSocket;
  return static_cast<cn::platform::Socket>(c);
}

void Listener::Close() {
  if (fd_ != cn::platform::kInvalidSocket) cn::platform::SocketClose(fd_);
  fd_ = cn::platform::kInvalidSocket;
}

}  // namespace cn::tool::refserver
