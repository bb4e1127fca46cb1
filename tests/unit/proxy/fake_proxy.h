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

namespace faketest {

class FakeConn {
 public:
  explicit FakeConn(int fd) : fd_(fd) {}
  // Reads exactly n bytes (fewer when the peer closes).
  std::string Read(size_t n);
  // Reads up to and including the blank line that ends an HTTP request head.
  std::string ReadRequest();
  void Send(const std::string& bytes);
  // Waits until the client closes (or the fake proxy is stopped).
  void WaitClosed();
  const std::string& received() const { return received_; }

 private:
  int fd_;
  std::string received_;
};

class FakeProxy {
 public:
  typedef std::function<void(FakeConn&, int index)> Handler;
  explicit FakeProxy(Handler handler);
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;
  uint16_t port() const { return port_; }
  // What each connection sent, in order of acceptance.
  std::vector<std::string> Received();

 private:
  void Serve();
  Handler handler_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> current_{-1};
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
