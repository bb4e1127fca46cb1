// The server's capture writer with several sessions at once (each on a
// thread of its own), read back by hand from the file layout: every record
// whole, the IPv4 and TCP checksums right, each direction's sequence numbers
// continuous from its SYN to its FIN, and exactly the bytes that passed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/unit/tools/refserver/raw_client.h"
#include "tests/support/process.h"
#include "tools/refserver/game_service.h"
#include "tools/refserver/pcap.h"

namespace {

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// The Internet checksum over the words of p; 0 when the stored one is right.
uint16_t Check(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += Be16(p + i);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

struct Direction {
  bool syn = false, fin = false;
  uint32_t next = 0;  // next sequence number
  size_t bytes = 0;   // payload bytes
  int segments = 0;
};

TEST(CaptureWriter, SessionsOnThreadsGiveAWholeConsistentFile) {
  testsupport::TempDir dir("cn-pcap");
  const std::string path = dir.File("s.pcap");
  cn::tool::refserver::PcapWriter writer;
  std::string err;
  ASSERT_TRUE(writer.Open(path, &err)) << err;
  cn::tool::refserver::GameOptions opt;
  opt.sendKey = false;
  opt.capture = &writer;
  cn::tool::refserver::GameService service(opt, [](const std::string&) {});
  ASSERT_TRUE(service.Start(&err)) << err;

  const int kClients = 4, kPackages = 20;
  const rawclient::Bytes body = {1, 2, 3, 4, 5};
  std::vector<std::thread> threads;
  std::vector<int> echoes(kClients, 0);
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      rawclient::Client client;
      if (!client.Connect(service.Port())) return;
      for (int i = 0; i < kPackages; ++i) {
        rawclient::Package p;
        if (!client.Send(1022, body) || !client.ReadPackage(5000, &p)) return;
        echoes[c] += p.body == body;
      }
    });
  for (std::thread& t : threads) t.join();
  service.Stop();
  writer.Close();
  for (int c = 0; c < kClients; ++c) ASSERT_EQ(echoes[c], kPackages);

  const std::string file = testsupport::ReadFile(path);
  const uint8_t* d = reinterpret_cast<const uint8_t*>(file.data());
  ASSERT_GE(file.size(), 24u);
  EXPECT_EQ(Le32(d), 0xA1B2C3D4u);
  EXPECT_EQ(Le32(d + 20), 101u);                            // raw IPv4
  std::map<std::pair<uint32_t, uint32_t>, Direction> dirs;  // (source port, destination port)
  uint64_t lastUs = 0;
  size_t at = 24;
  while (at < file.size()) {
    ASSERT_LE(at + 16, file.size());
    const uint32_t caplen = Le32(d + at + 8);
    EXPECT_EQ(caplen, Le32(d + at + 12));
    const uint64_t us = uint64_t(Le32(d + at)) * 1000000 + Le32(d + at + 4);
    EXPECT_GE(us, lastUs) << "records in time order";
    lastUs = us;
    const uint8_t* ip = d + at + 16;
    at += 16 + caplen;
    ASSERT_LE(at, file.size()) << "a record cut short";
    ASSERT_GE(caplen, 40u);
    EXPECT_EQ(Be16(ip + 2), caplen);
    EXPECT_EQ(Check(ip, 20), 0) << "IPv4 header checksum";
    const uint8_t* tcp = ip + 20;
    const size_t n = caplen - 40;
    uint8_t pseudo[12];
    std::memcpy(pseudo, ip + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = 6;
    pseudo[10] = static_cast<uint8_t>((20 + n) >> 8);
    pseudo[11] = static_cast<uint8_t>(20 + n);
    EXPECT_EQ(Check(tcp, 20 + n, 0xFFFF & ~Check(pseudo, 12)), 0) << "TCP checksum";
    Direction& dr = dirs[{Be16(tcp), Be16(tcp + 2)}];
    const uint32_t seq = Be32(tcp + 4);
    const uint8_t flags = tcp[13];
    if (flags & 0x02) {
      EXPECT_FALSE(dr.syn);
      dr.syn = true;
      dr.next = seq + 1;
      continue;
    }
    EXPECT_TRUE(dr.syn) << "a segment before its SYN";
    if (n > 0 || (flags & 0x01)) {
      EXPECT_FALSE(dr.fin) << "data or a second FIN after the FIN";
    }
    EXPECT_EQ(seq, dr.next) << "a gap or an overlap in the sequence";
    dr.next = seq + static_cast<uint32_t>(n) + ((flags & 0x01) ? 1 : 0);
    dr.fin = dr.fin || (flags & 0x01);
    dr.bytes += n;
    dr.segments += n > 0;
  }
  // Each client and the server sent kPackages packages of 21 bytes to each other.
  ASSERT_EQ(dirs.size(), 2u * kClients);
  for (const auto& kv : dirs) {
    SCOPED_TRACE(std::to_string(kv.first.first) + " -> " + std::to_string(kv.first.second));
    EXPECT_TRUE(kv.second.fin);
    EXPECT_EQ(kv.second.bytes, size_t(kPackages) * (16 + body.size()));
    EXPECT_GE(kv.second.segments, 1);
  }
}

TEST(CaptureWriter, AFileThatCannotBeWrittenIsRefusedWithItsName) {
  cn::tool::refserver::PcapWriter writer;
  std::string err;
  EXPECT_FALSE(writer.Open("/nonexistent-folder/x.pcap", &err));
  EXPECT_NE(err.find("/nonexistent-folder/x.pcap"), std::string::npos) << err;
}

}  // namespace
