#pragma once
// A capture of the server's own sessions, written without capture rights:
// every byte the server reads or writes goes into a pcap file as a TCP
// segment of its own (so a package split over two reads shows split), with
// synthesised IPv4 and TCP headers, the connection's real addresses and
// ports, and the time at which the bytes passed.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace cn::tool::refserver {

// One TCP connection as the capture shows it: both ends and the next
// sequence number of each.
struct CaptureFlow {
  bool active = false;
  uint32_t clientIp = 0, serverIp = 0;  // host order
  uint16_t clientPort = 0, serverPort = 0;
  uint32_t clientSeq = 0, serverSeq = 0;
};

class PcapWriter {
 public:
  PcapWriter() = default;
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Creates (or truncates) the file and writes the file head. False with a
  // reason.
  bool Open(const std::string& path, std::string* err);
  void Close();

  // A connection the server accepted: its ends from the socket and the
  // three-way handshake. An inactive flow when the ends cannot be read.
  CaptureFlow Begin(cn::platform::Socket accepted);
  // Bytes that passed in one read (fromClient) or one write of the server.
  void Data(CaptureFlow& flow, bool fromClient, const void* bytes, size_t n);
  // The end of the connection: a FIN from each side.
  void End(CaptureFlow& flow);

 private:
  void Segment(CaptureFlow& flow, bool fromClient, uint8_t flags, const uint8_t* payload, size_t n);

  std::mutex mutex_;  // sessions run on threads of their own
  FILE* file_ = nullptr;
};

}  // namespace cn::tool::refserver
