// Feeds arbitrary bytes to the incoming splitter in pieces whose sizes come
// from the input, drains the ring as the game would, and checks that every
// record read back is a whole package within the limits.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "network/framing.h"
#include "platform/platform.h"

namespace {
uint8_t g_buf[CS_SVR_MAX_PKG_LEN];
tagCSSvrPkg g_out;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the ring size (small rings exercise the full ring
  // path) and how often the game drains it.
  int ringSize = 64 + (data[0] & 0x0F) * 4096;
  bool drainEachTime = (data[0] & 0x10) != 0;
  ++data;
  --size;
  CRingBuffer ring(ringSize);
  cn::platform::CriticalSection lock;
  int fill = 0;
  size_t pos = 0;
  while (pos < size) {
    size_t piece = 1 + (data[pos] % 97);
    ++pos;
    if (piece > size - pos) piece = size - pos;
    size_t room = sizeof g_buf - fill;
    if (piece > room) piece = room;
    memcpy(g_buf + fill, data + pos, piece);
    fill += int(piece);
    pos += piece;
    cn::network::SplitResult r = cn::network::SplitIncoming(g_buf, &fill, &ring, &lock);
    if (fill < 0 || fill > int(sizeof g_buf)) abort();
    if (r.error != NETWORK_ERR_NONE) break;
    if (drainEachTime || r.ringFull) {
      while (ring.ReadBuf(&g_out)) {
        if (g_out.stHead.wHeadLen != CS_PKG_HEAD_LEN) abort();
        if (g_out.stHead.wBodyLen > CS_SVR_MAX_BODY_LEN) abort();
      }
    }
    if (piece == 0 && !r.ringFull) break;  // buffer full of an incomplete package: cannot happen
  }
  while (ring.ReadBuf(&g_out)) {
    if (g_out.stHead.wHeadLen != CS_PKG_HEAD_LEN) abort();
  }
  return 0;
}
