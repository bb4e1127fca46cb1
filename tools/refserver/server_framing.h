#pragma once
// The server's side of the package framing: heads in wire form, the checksum
// the client computes, and the splitting of the client's byte stream. Written
// from the wire description on its own, so that the server and the client
// never share a framing mistake.
//
// The server keeps its own copy of the protocol's facts on purpose (here
// and the table of cipher_rules.cpp), not the module's: it is the peer the
// module is tested against. A test holds this copy equal to the module's.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cn::tool::refserver {

const size_t kHeadLen = 16;
// Longest body the client may send, and the longest the client accepts.
const size_t kClientMaxBody = 16384;
const size_t kServerMaxBody = 49152;
// The description's libraries: what the server sends, what the client sends.
const int kToClientLibrary = 1;
const int kFromClientLibrary = 2;

// A head as numbers (the four numeric fields already in host order).
struct WireHead {
  uint16_t headLen = 0;
  uint16_t bodyLen = 0;
  int16_t id = 0;
  uint8_t reserved[8] = {};
  uint16_t checksum = 0;
};

// Reads 16 wire bytes at p.
WireHead ParseHead(const uint8_t* p);
// The checksum the client stores: the exclusive-or of the head's 16-bit words
// as they stand in the client's (little-endian) memory, checksum taken as 0.
uint16_t ClientChecksum(const WireHead& h);
// Writes h into 16 wire bytes at p, as given (no field is corrected).
void WriteHead(const WireHead& h, uint8_t* p);
// A well-formed head for a body of bodyLen bytes: length 16, zero reserved
// bytes, the checksum filled in.
WireHead MakeHead(int16_t id, uint16_t bodyLen);
// Appends a well-formed package (head and body) to out.
void AppendPackage(std::vector<uint8_t>& out, int16_t id, const uint8_t* body, size_t n);

// Splits the client's stream into packages. Heads are checked as soon as 16
// bytes are buffered, before the body has come.
class Splitter {
 public:
  enum Result { kPackage, kNeedMore, kBadHeadLen, kBadBodyLen };

  explicit Splitter(size_t maxBody = kClientMaxBody) : maxBody_(maxBody) {}
  void Append(const uint8_t* data, size_t n);
  // The next whole package into head and body; kNeedMore when it has not come
  // yet; a bad head leaves the buffer as it is (the stream cannot go on).
  Result Next(WireHead* head, std::vector<uint8_t>* body);

 private:
  size_t maxBody_;
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
};

}  // namespace cn::tool::refserver
