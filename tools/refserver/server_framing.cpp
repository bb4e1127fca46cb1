#include "tools/refserver/server_framing.h"

#include <cstring>

#include "platform/platform.h"

namespace cn::tool::refserver {

namespace {
using cn::platform::LoadBe16;
using cn::platform::StoreBe16;
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

WireHead ParseHead(const uint8_t* p) {
  WireHead h;
  h.headLen = LoadBe16(p);
  h.bodyLen = LoadBe16(p + 2);
  h.id = static_cast<int16_t>(LoadBe16(p + 4));
  std::memcpy(h.reserved, p + 6, 8);
  h.checksum = LoadBe16(p + 14);
  return h;
}

uint16_t ClientChecksum(const WireHead& h) {
  // The checksum field takes no part, so it may hold anything here. With length 16, body 5, id 3
  // and zero reserved bytes the result is 16 ^ 5 ^ 3 = 22.
  uint16_t sum = static_cast<uint16_t>(h.headLen ^ h.bodyLen ^ static_cast<uint16_t>(h.id));
  // The reserved bytes are never converted, so the client's words over them
  // are little-endian reads of the bytes as they came.
  for (int i = 0; i < 8; i += 2) sum = static_cast<uint16_t>(sum ^ Le16(h.reserved + i));
  return sum;
}

void WriteHead(const WireHead& h, uint8_t* p) {
  StoreBe16(p, h.headLen);
  StoreBe16(p + 2, h.bodyLen);
  StoreBe16(p + 4, static_cast<uint16_t>(h.id));
  std::memcpy(p + 6, h.reserved, 8);
  StoreBe16(p + 14, h.checksum);
}

WireHead MakeHead(int16_t id, uint16_t bodyLen) {
  WireHead h;
  h.headLen = kHeadLen;
  h.bodyLen = bodyLen;
  h.id = id;
  h.checksum = ClientChecksum(h);
  return h;
}

void AppendPackage(std::vector<uint8_t>& out, int16_t id, const uint8_t* body, size_t n) {
  uint8_t head[kHeadLen];
  WriteHead(MakeHead(id, static_cast<uint16_t>(n)), head);
  out.insert(out.end(), head, head + kHeadLen);
  if (n) out.insert(out.end(), body, body + n);
}

void Splitter::Append(const uint8_t* data, size_t n) {
  // Consumed bytes are dropped before the buffer grows.
  if (start_ > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buf_.insert(buf_.end(), data, data + n);
}

Splitter::Result Splitter::Next(WireHead* head, std::vector<uint8_t>* body) {
  size_t have = buf_.size() - start_;
  if (have < kHeadLen) return kNeedMore;
  const uint8_t* p = buf_.data() + start_;
  WireHead h = ParseHead(p);
  if (h.headLen != kHeadLen) return kBadHeadLen;
  if (h.bodyLen > maxBody_) return kBadBodyLen;
  size_t total = kHeadLen + h.bodyLen;
  // Nothing is consumed yet: a body of 5 needs 21 bytes, and with 20 buffered the same head is
  // parsed again on the next call.
  if (have < total) return kNeedMore;
  *head = h;
  body->assign(p + kHeadLen, p + total);
  // Only the offset moves; the bytes stay until the next Append erases them, so draining several
  // packages in a row shifts no data.
  start_ += total;
  return kPackage;
}

}  // namespace cn::tool::refserver
