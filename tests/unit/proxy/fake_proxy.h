#pragma once
// A scripted fake proxy on loopback for the replies no real proxy gives (a
// reply split over two reads, odd status lines, a proxy that never answers).
// Connections are served one after another on the proxy's thread by a
// handler; everything each connection sent is recorded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/loopback_socket.h"

namespace faketest {

class FakeConn {
 public:
  // stop: set when the fake proxy is stopped, which ends every wait.
  FakeConn(cn::platform::Socket s, const std::atomic<bool>* stop) : s_(s), stop_(stop) {}
  // Reads exactly n bytes (fewer when the peer closes).
  std::string Read(size_t n);
  // Reads up to and including the blank line that ends an HTTP request head.
  std::string ReadRequest();
  void Send(const std::string& bytes);
  // Waits until the client closes (or the fake proxy is stopped).
  void WaitClosed();
  const std::string& received() const { return received_; }

 private:
  // Receives up to n bytes once some have come; 0 at the end of the stream
  // or when the proxy is stopped, -1 on failure.
  int Recv(char* buf, size_t n);
  cn::platform::Socket s_;
  const std::atomic<bool>* stop_;
  std::string received_;
};

class FakeProxy {
 public:
  typedef std::function<void(FakeConn&, int index)> Handler;
  explicit FakeProxy(Handler handler);
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;
  uint16_t port() const { return listener_.port(); }
  // What each connection sent, in order of acceptance.
  std::vector<std::string> Received();

 private:
  void Serve();
  Handler handler_;
  testsupport::LoopbackListener listener_{16};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// Bytes of a text with explicit length (for binary replies with zeros).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace faketest
