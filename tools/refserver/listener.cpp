// The listening socket, on the seam's sockets. A failure names the address
// and port with the system's text for the error.
#include "tools/refserver/listener.h"

namespace cn::tool::refserver {

Listener::~Listener() { Close(); }

bool Listener::Open(const std::string& addr, uint16_t port, std::string* err) {
  Close();
  // A dotted quad as the system writes it back, so that shorthand forms
  // ("127.1") and stray text are refused rather than read some other way.
  const uint32_t ip = cn::platform::DottedToAddress(addr.c_str());
  if (ip == 0xFFFFFFFFu || addr != cn::platform::AddressToDotted(ip)) {
    *err = "not an IPv4 address: " + addr;
    return false;
  }
  if ((cn::platform::NetToHost32(ip) >> 24) != 127) {
    *err = "only loopback addresses (127.0.0.0/8) may be used: " + addr;
    return false;
  }
  // Thousands of clients may connect at once: the queue of connections not
  // yet accepted is as long as the system allows.
  cn::platform::Socket s = cn::platform::SocketListen(ip, port, cn::platform::kLongestBacklog);
  if (s == cn::platform::kInvalidSocket) {
    char why[256];
    cn::platform::SocketErrorText(cn::platform::SocketLastError(), why, sizeof why);
    *err = "cannot listen on " + addr + ":" + std::to_string(port) + ": " + why;
    return false;
  }
  fd_ = s;
  port_ = cn::platform::SocketLocalPort(s);
  return true;
}

cn::platform::Socket Listener::Accept(long timeoutUs) {
  if (fd_ == cn::platform::kInvalidSocket) return cn::platform::kInvalidSocket;
  if (cn::platform::SocketWaitReadable(fd_, timeoutUs) != 1) return cn::platform::kInvalidSocket;
  return cn::platform::SocketAccept(fd_);
}

void Listener::Close() {
  if (fd_ != cn::platform::kInvalidSocket) cn::platform::SocketClose(fd_);
  fd_ = cn::platform::kInvalidSocket;
}

}  // namespace cn::tool::refserver
