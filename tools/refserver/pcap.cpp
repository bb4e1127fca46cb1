#include "tools/refserver/pcap.h"

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "platform/platform.h"

namespace cn::tool::refserver {

namespace {

const uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond time stamps
const uint32_t kLinkTypeRaw = 101;       // each record starts with its IPv4 header
const uint32_t kSnapLen = 65535;
const size_t kIpHead = 20, kTcpHead = 20;
// The IPv4 total length is a 16-bit field that counts both headers, which leaves 65535 - 40 =
// 65495 bytes for data.
const size_t kMaxPayload = 65535 - kIpHead - kTcpHead;
const uint16_t kWindow = 65535;

enum : uint8_t { kFin = 0x01, kSyn = 0x02, kPsh = 0x08, kAck = 0x10 };

using cn::platform::StoreBe16;
using cn::platform::StoreBe32;

// The Internet checksum of n bytes, continuing from sum.
uint32_t SumWords(const uint8_t* p, size_t n, uint32_t sum) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += cn::platform::LoadBe16(p + i);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  return sum;
}
uint16_t Fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

PcapWriter::~PcapWriter() { Close(); }

bool PcapWriter::Open(const std::string& path, std::string* err) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  // On failure file_ becomes null, which turns later segments into no-ops.
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    *err = "cannot write the capture " + path + ": " + std::strerror(errno);
    return false;
  }
  // The file head in the writer's own byte order, as pcap readers expect.
  const uint32_t magic = kPcapMagic;
  const uint16_t major = 2, minor = 4;
  const int32_t zone = 0;
  const uint32_t sigfigs = 0, snap = kSnapLen, link = kLinkTypeRaw;
  // Written field by field, the head is 24 bytes without padding: 4 + 2 + 2 + 4 + 4 + 4 + 4.
  std::fwrite(&magic, 4, 1, file_);
  std::fwrite(&major, 2, 1, file_);
  std::fwrite(&minor, 2, 1, file_);
  std::fwrite(&zone, 4, 1, file_);
  std::fwrite(&sigfigs, 4, 1, file_);
  std::fwrite(&snap, 4, 1, file_);
  std::fwrite(&link, 4, 1, file_);
  // The small writes above sit in the stream's buffer, so a full disk shows up at this flush.
  if (std::fflush(file_) != 0) {
    *err = "cannot write the capture " + path;
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

void PcapWriter::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

CaptureFlow PcapWriter::Begin(cn::platform::Socket accepted) {
  CaptureFlow f;
  uint32_t serverIp = 0, clientIp = 0;
  if (!cn::platform::SocketEnd(accepted, false, &serverIp, &f.serverPort) ||
      !cn::platform::SocketEnd(accepted, true, &clientIp, &f.clientPort))
    return f;
  f.active = true;
  f.serverIp = cn::platform::NetToHost32(serverIp);
  f.clientIp = cn::platform::NetToHost32(clientIp);
  std::random_device rd;
  f.clientSeq = rd();
  f.serverSeq = rd();
  Segment(f, true, kSyn, nullptr, 0);
  Segment(f, false, kSyn | kAck, nullptr, 0);
  Segment(f, true, kAck, nullptr, 0);
  return f;
}

void PcapWriter::Data(CaptureFlow& flow, bool fromClient, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // A transfer too long for one packet is split: 70000 bytes become segments of 65495 and 4505.
  // Zero bytes write nothing.
  while (n > 0) {
    const size_t k = n < kMaxPayload ? n : kMaxPayload;
    Segment(flow, fromClient, kPsh | kAck, p, k);
    p += k;
    n -= k;
  }
}

void PcapWriter::End(CaptureFlow& flow) {
  Segment(flow, false, kFin | kAck, nullptr, 0);
  Segment(flow, true, kFin | kAck, nullptr, 0);
  Segment(flow, false, kAck, nullptr, 0);
  // Must follow the closing segments, which an inactive flow would drop. It also makes a second
  // End harmless to the capture.
  flow.active = false;
}

void PcapWriter::Segment(CaptureFlow& f, bool fromClient, uint8_t flags, const uint8_t* payload, size_t n) {
  if (!f.active) return;
  uint32_t& seq = fromClient ? f.clientSeq : f.serverSeq;
  const uint32_t ack = fromClient ? f.serverSeq : f.clientSeq;
  std::vector<uint8_t> pkt(kIpHead + kTcpHead + n);
  uint8_t* ip = pkt.data();
  uint8_t* tcp = ip + kIpHead;
  const uint32_t src = fromClient ? f.clientIp : f.serverIp, dst = fromClient ? f.serverIp : f.clientIp;
  ip[0] = 0x45;  // version 4, 20-byte header
  StoreBe16(ip + 2, static_cast<uint16_t>(pkt.size()));
  ip[6] = 0x40;  // don't fragment
  ip[8] = 64;    // time to live
  ip[9] = 6;     // TCP
  StoreBe32(ip + 12, src);
  StoreBe32(ip + 16, dst);
  StoreBe16(ip + 10, Fold(SumWords(ip, kIpHead, 0)));
  StoreBe16(tcp, fromClient ? f.clientPort : f.serverPort);
  StoreBe16(tcp + 2, fromClient ? f.serverPort : f.clientPort);
  StoreBe32(tcp + 4, seq);
  StoreBe32(tcp + 8, (flags & kSyn) && !(flags & kAck) ? 0 : ack);
  tcp[12] = 0x50;  // 20-byte header
  tcp[13] = flags;
  StoreBe16(tcp + 14, kWindow);
  if (n) std::memcpy(tcp + kTcpHead, payload, n);
  uint8_t pseudo[12];
  StoreBe32(pseudo, src);
  StoreBe32(pseudo + 4, dst);
  pseudo[8] = 0;
  pseudo[9] = 6;
  StoreBe16(pseudo + 10, static_cast<uint16_t>(kTcpHead + n));
  StoreBe16(tcp + 16, Fold(SumWords(tcp, kTcpHead + n, SumWords(pseudo, 12, 0))));
  // SYN and FIN count as one byte of the sequence.
  seq += static_cast<uint32_t>(n) + ((flags & (kSyn | kFin)) ? 1 : 0);

  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  // Taken under the lock, so the records of all sessions stay in time order.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  const uint32_t rec[4] = {static_cast<uint32_t>(us / 1000000), static_cast<uint32_t>(us % 1000000),
                           static_cast<uint32_t>(pkt.size()), static_cast<uint32_t>(pkt.size())};
  std::fwrite(rec, sizeof rec, 1, file_);
  std::fwrite(pkt.data(), 1, pkt.size(), file_);
  std::fflush(file_);  // a server stopped hard still leaves a readable file
}

}  // namespace cn::tool::refserver
