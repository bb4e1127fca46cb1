#include "tests/unit/tools/refserver/raw_client.h"

#include "crypto/cipher.h"

#include <algorithm>

namespace rawclient {

Bytes Frame(int16_t id, const Bytes& body) {
  uint16_t len = static_cast<uint16_t>(body.size());
  uint16_t uid = static_cast<uint16_t>(id);
  uint16_t sum = static_cast<uint16_t>(16 ^ len ^ uid);
  const uint8_t head[16] = {0,
                            16,
                            static_cast<uint8_t>(len >> 8),
                            static_cast<uint8_t>(len),
                            static_cast<uint8_t>(uid >> 8),
                            static_cast<uint8_t>(uid),
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(sum >> 8),
                            static_cast<uint8_t>(sum)};
  Bytes out(sizeof head + body.size());
  std::copy(head, head + sizeof head, out.begin());
  std::copy(body.begin(), body.end(), out.begin() + sizeof head);
  return out;
}

Bytes Encrypt(const Bytes& plain, const uint8_t key[16]) {
  Bytes out(static_cast<size_t>(cn::crypto::PaddedLength(static_cast<int>(plain.size()))));
  int n = 0;
  cn::crypto::PaddedEncrypt(plain.data(), static_cast<int>(plain.size()), key, out.data(), n);
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Decrypt(const Bytes& cipher, const uint8_t key[16], Bytes* plain) {
  plain->assign(cipher.size() + 16, 0);
  int n = static_cast<int>(plain->size());
  if (cn::crypto::PaddedDecrypt(cipher.data(), static_cast<int>(cipher.size()), key, plain->data(), n) != 1)
    return false;
  plain->resize(static_cast<size_t>(n));
  return true;
}

Client::~Client() { cn::platform::SocketClose(s_); }

bool Client::Connect(uint16_t port) {
  s_ = cn::platform::SocketTcp();
  return s_ != cn::platform::kInvalidSocket &&
         cn::platform::SocketConnect(s_, cn::platform::DottedToAddress("127.0.0.1"), port) == 0;
}

bool Client::SendBytes(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int n = cn::platform::SocketSend(s_, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Client::ReadBytes(size_t n, int timeoutMs, Bytes* got) {
  got->clear();
  uint32_t start = cn::platform::TickCount();
  while (got->size() < n) {
    uint32_t spent = cn::platform::TickCount() - start;
    if (spent >= static_cast<uint32_t>(timeoutMs)) return false;
    if (cn::platform::SocketWaitReadable(s_, (timeoutMs - static_cast<long>(spent)) * 1000L) != 1) return false;
    uint8_t buf[65536];
    size_t want = n - got->size() < sizeof buf ? n - got->size() : sizeof buf;
    int r = cn::platform::SocketRecv(s_, buf, static_cast<int>(want));
    if (r <= 0) return false;
    got->insert(got->end(), buf, buf + r);
  }
  return true;
}

bool Client::ReadPackage(int timeoutMs, Package* pkg) {
  Bytes head;
  if (!ReadBytes(16, timeoutMs, &head)) return false;
  pkg->headLen = static_cast<uint16_t>(head[0] << 8 | head[1]);
  pkg->bodyLen = static_cast<uint16_t>(head[2] << 8 | head[3]);
  pkg->id = static_cast<int16_t>(head[4] << 8 | head[5]);
  pkg->checksum = static_cast<uint16_t>(head[14] << 8 | head[15]);
  if (pkg->headLen != 16) return false;
  return ReadBytes(pkg->bodyLen, timeoutMs, &pkg->body);
}

bool Client::WaitForClose(int timeoutMs, size_t* bytesBefore) {
  size_t total = 0;
  uint32_t start = cn::platform::TickCount();
  for (;;) {
    uint32_t spent = cn::platform::TickCount() - start;
    if (spent >= static_cast<uint32_t>(timeoutMs)) return false;
    if (cn::platform::SocketWaitReadable(s_, (timeoutMs - static_cast<long>(spent)) * 1000L) != 1) return false;
    uint8_t buf[4096];
    int r = cn::platform::SocketRecv(s_, buf, sizeof buf);
    if (r <= 0) {
      if (bytesBefore) *bytesBefore = total;
      return true;
    }
    total += static_cast<size_t>(r);
  }
}

bool Client::QuietFor(int ms) { return cn::platform::SocketWaitReadable(s_, ms * 1000L) == 0; }

}  // namespace rawclient
