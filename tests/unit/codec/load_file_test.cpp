// Init reads the description through the kernel file system from disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "codec/net_msg.h"
#include "tests/support/process.h"
#include "tools/protoc/protoc_cli.h"

namespace {

// Compiles the example schema in memory, writes the resulting bytes to a temporary file and has
// each codec load them by path, so the messages exchanged below depend on what Init read from
// disk.
TEST(LoadDescription, FromDiskThroughTheFileSystem) {
  const char* src = std::getenv("CN_SOURCE_DIR");
  // Must stop here on an unset variable, because building a std::string from a null pointer is
  // undefined.
  ASSERT_NE(src, nullptr);
  std::vector<char> desc;
  std::string error;
  ASSERT_TRUE(cn::tool::protoc::CompileSchemaFile(std::string(src) + "/examples/game.xml", -1, &desc, nullptr, &error))
      << error;
  testsupport::TempDir dir;
  const std::string path = dir.File("ov_cproto.bin");
  ASSERT_TRUE(testsupport::WriteFile(path, std::string(desc.begin(), desc.end())));

  CNetMsg recv, send;
  ASSERT_TRUE(recv.Init(path.c_str(), 16, 1));
  ASSERT_TRUE(send.Init(path.c_str(), 16, 2));
  EXPECT_STREQ(recv.GetPath(), path.c_str());
  EXPECT_EQ(recv.GetDescriptionSize(), static_cast<int>(desc.size()));
  // A ping packed by the client decodes on the server's side of the same id.
  const unsigned int ping[2] = {0, 0x01020304};
  char wire[16];
  // Goes in as the room in wire and comes back as the packed length, which Unpack then takes as
  // its body size.
  int n = sizeof wire;
  ASSERT_TRUE(send.Pack(1, reinterpret_cast<const char*>(ping), 8, wire, n));
  // Numbers travel high byte first, so 0x01020304 becomes 01 02 03 04. The explicit length 8 keeps
  // the leading zeros, where a plain C string would end at once.
  EXPECT_EQ(std::string(wire, 8), std::string("\0\0\0\0\x01\x02\x03\x04", 8));
  unsigned int back[2] = {9, 9};
  int m = sizeof back;
  ASSERT_TRUE(recv.Unpack(1, wire, n, reinterpret_cast<char*>(back), m));
  EXPECT_EQ(back[1], 0x01020304u);

  // The game key message carries the key at record bytes 8..23.
  unsigned char key[24] = {};
  // Sixteen different values, a0 to af, so a shifted or reordered key fails the comparison.
  for (int i = 0; i < 16; ++i) key[8 + i] = static_cast<unsigned char>(0xa0 + i);
  CNetMsg server;
  ASSERT_TRUE(server.Init(path.c_str(), 16, 1));
  n = sizeof wire;
  char big[64];
  n = sizeof big;
  ASSERT_TRUE(server.Pack(1028, reinterpret_cast<const char*>(key), 24, big, n));
  unsigned char rec[64] = {};
  m = sizeof rec;
  ASSERT_TRUE(recv.Unpack(1028, big, n, reinterpret_cast<char*>(rec), m));
  EXPECT_EQ(0, std::memcmp(rec + 8, key + 8, 16));
}

TEST(LoadDescription, MissingEmptyOrForeignFile) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir.File("empty.bin"), ""));
  ASSERT_TRUE(testsupport::WriteFile(dir.File("text.bin"), std::string(200, 'x')));
  // The first name is never written, so Init meets a path with no file behind it.
  for (const char* name : {"absent.bin", "empty.bin", "text.bin"}) {
    CNetMsg codec;
    EXPECT_FALSE(codec.Init(dir.File(name).c_str(), 16, 1)) << name;
    // Runs Release on a codec whose Init has just failed.
    codec.Release();
  }
}

}  // namespace
