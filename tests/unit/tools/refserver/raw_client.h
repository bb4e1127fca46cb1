#pragma once
// A bare TCP client for tests of the reference server. It frames packages by
// hand from the wire layout (not with the server's framing code), so a
// framing mistake of the server cannot hide behind a shared one.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace rawclient {

typedef std::vector<uint8_t> Bytes;

struct Package {
  uint16_t headLen = 0;
  uint16_t bodyLen = 0;
  int16_t id = 0;
  uint16_t checksum = 0;
  Bytes body;
};

// A well-formed package in wire form: head length 16, zero reserved bytes and
// the checksum over the host values.
Bytes Frame(int16_t id, const Bytes& body);

Bytes Encrypt(const Bytes& plain, const uint8_t key[16]);
// Decrypts; false when the bytes are not a valid ciphertext under key.
bool Decrypt(const Bytes& cipher, const uint8_t key[16], Bytes* plain);

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connect(uint16_t port);
  bool SendBytes(const Bytes& bytes);
  bool Send(int16_t id, const Bytes& body) { return SendBytes(Frame(id, body)); }
  // Reads exactly n bytes within timeoutMs; false on time-out or end of stream
  // (*got receives what came).
  bool ReadBytes(size_t n, int timeoutMs, Bytes* got);
  // Reads one whole package; false on time-out, end of stream or a head whose
  // length field is not 16.
  bool ReadPackage(int timeoutMs, Package* pkg);
  // True when the server ends the stream within timeoutMs (after any bytes).
  bool WaitForClose(int timeoutMs, size_t* bytesBefore = nullptr);
  // True when nothing at all arrives within ms.
  bool QuietFor(int ms);
  cn::platform::Socket socket() const { return s_; }

 private:
  cn::platform::Socket s_ = cn::platform::kInvalidSocket;
};

}  // namespace rawclient
