#pragma once
// A bare loopback TCP peer for the login tests: it accepts one connection and
// lets the test read exactly what the client sent and send any bytes back,
// so the client's wire behaviour can be seen byte for byte.
#include <cstdint>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace testsupport {

class LoginPeer {
 public:
  // Listens on 127.0.0.1 at a free port.
  LoginPeer();
  ~LoginPeer();
  LoginPeer(const LoginPeer&) = delete;
  LoginPeer& operator=(const LoginPeer&) = delete;

  bool listening() const { return listener_.listening(); }
  uint16_t port() const { return listener_.port(); }
  // Accepts the client's connection, waiting up to timeoutMs.
  bool Accept(int timeoutMs = 3000);
  // Reads what has arrived, waiting up to waitMs for the first byte and
  // taking every byte already queued; appends to received().
  void Drain(int waitMs);
  // Reads until received() holds at least n bytes or timeoutMs has passed.
  bool ReadAtLeast(size_t n, int timeoutMs = 3000);
  const std::vector<unsigned char>& received() const { return received_; }
  bool Send(const std::vector<unsigned char>& bytes);
  bool Send(const unsigned char* p, size_t n);
  // Closes the accepted connection.
  void CloseConnection();

 private:
  LoopbackListener listener_{4};
  cn::platform::Socket conn_ = cn::platform::kInvalidSocket;
  std::vector<unsigned char> received_;
};

}  // namespace testsupport
