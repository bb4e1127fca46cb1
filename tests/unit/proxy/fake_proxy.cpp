#include "tests/unit/proxy/fake_proxy.h"

namespace faketest {

namespace {
// Waits are cut into slices so that a stopped proxy is noticed soon.
const int kSliceMs = 20;
}  // namespace

int FakeConn::Recv(char* buf, size_t n) {
  while (!stop_->load()) {
    if (!testsupport::WaitReadable(s_, kSliceMs)) continue;
    return cn::platform::SocketRecv(s_, buf, static_cast<int>(n));
  }
  return 0;
}

std::string FakeConn::Read(size_t n) {
  std::string got;
  while (got.size() < n) {
    char buf[4096];
    size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
    int r = Recv(buf, want);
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
    // Reading one byte at a time leaves whatever follows the blank line in the socket for the next
    // read.
    if (Recv(&c, 1) != 1) break;
    got.push_back(c);
  }
  received_ += got;
  return got;
}

void FakeConn::Send(const std::string& bytes) { testsupport::SendAll(s_, bytes.data(), bytes.size()); }

void FakeConn::WaitClosed() {
  char buf[4096];
  for (;;) {
    int r = Recv(buf, sizeof buf);
    if (r <= 0) return;
    received_.append(buf, static_cast<size_t>(r));
  }
}

FakeProxy::FakeProxy(Handler handler) : handler_(std::move(handler)) {
  thread_ = std::thread([this] { Serve(); });
}

FakeProxy::~FakeProxy() {
  // The flag must be set before the join, or Serve would never leave its loop.
  stop_ = true;
  thread_.join();
}

std::vector<std::string> FakeProxy::Received() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

void FakeProxy::Serve() {
  for (int index = 0; !stop_.load();) {
    cn::platform::Socket c = listener_.Accept(kSliceMs);
    if (c == cn::platform::kInvalidSocket) continue;
    FakeConn conn(c, &stop_);
    handler_(conn, index++);
    {
      std::lock_guard<std::mutex> hold(lock_);
      received_.push_back(conn.received());
    }
    cn::platform::SocketClose(c);
  }
}

}  // namespace faketest
