// A proxy's reply to CONNECT, read from a real socket pair: the first part is
// in the socket before the read, the rest arrives after it (the server's own
// bytes behind a 200, or the remainder of a long reply). The read must hand
// back exactly what it took (the head of a 200, or all it saw), NUL-ended,
// and leave every other byte in the socket, in order.
//
// Input: byte 0 picks how much of the rest is there before the read; the
// rest is the byte stream the proxy sends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "proxy/proxy.h"

using cn::proxy::HttpReadReply;
using cn::proxy::kHttpRequestSize;
using cn::proxy::ParseHttpStatus;
using cn::proxy::SetProxyReadTimeout;

namespace {
bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
// Length of the head up to its blank line among the first n bytes, or 0.
size_t HeadLength(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 4 <= n; ++i)
    if (memcmp(p + i, "\r\n\r\n", 4) == 0) return i + 4;
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x4000) return 0;
  static bool once = [] {
    SetProxyReadTimeout(200);
    return true;
  }();
  (void)once;
  const uint8_t* stream = data + 1;
  const size_t total = size - 1;
  // At least one byte is there before the read.
  const size_t first = 1 + (static_cast<size_t>(data[0]) * 8) % total;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const cn::platform::Socket client = static_cast<cn::platform::Socket>(fds[0]);
  if (!SendAll(fds[1], stream, first)) abort();

  char buf[kHttpRequestSize];
  const bool got = HttpReadReply(client, buf);
  if (!SendAll(fds[1], stream + first, total - first)) abort();
  shutdown(fds[1], SHUT_WR);

  // What the read saw: at most one byte short of the buffer.
  const size_t seen = first < static_cast<size_t>(kHttpRequestSize - 1) ? first : kHttpRequestSize - 1;
  char status[kHttpRequestSize] = {0};
  memcpy(status, stream, seen);
  const size_t head = HeadLength(stream, seen);
  const size_t take = head > 0 && ParseHttpStatus(status) == 200 ? head : seen;
  if (!got) __builtin_trap();  // a byte was there
  if (memcmp(buf, stream, take) != 0) __builtin_trap();
  for (size_t i = take; i < sizeof buf; ++i)
    if (buf[i] != 0) __builtin_trap();

  std::vector<uint8_t> rest;
  uint8_t chunk[4096];
  for (;;) {
    ssize_t n = recv(fds[0], chunk, sizeof chunk, 0);
    if (n <= 0) break;
    rest.insert(rest.end(), chunk, chunk + n);
  }
  if (rest.size() != total - take || (!rest.empty() && memcmp(rest.data(), stream + take, rest.size()) != 0))
    __builtin_trap();
  close(fds[0]);
  close(fds[1]);
  return 0;
}
