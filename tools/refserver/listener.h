#pragma once
// A listening TCP socket on a loopback address. The connected sockets it
// hands out are ordinary sockets of the platform seam.
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace cn::tool::refserver {

class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on addr:port (port 0: any free port). Only 127.0.0.0/8 is
  // accepted. False with a reason.
  bool Open(const std::string& addr, uint16_t port, std::string* err);
  uint16_t Port() const { return port_; }
  // Waits up to timeoutUs for a connection; kInvalidSocket when none came.
  cn::platform::Socket Accept(long timeoutUs);
  void Close();
  // The listening socket (kInvalidSocket when closed), for a wait over it
  // and other sockets; Accept(0) then takes a connection that is waiting.
  cn::platform::Socket Handle() const { return fd_; }

 private:
  cn::platform::Socket fd_ = cn::platform::kInvalidSocket;
  uint16_t port_ = 0;
};

}  // namespace cn::tool::refserver
