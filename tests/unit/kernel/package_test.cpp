// Package archives: the header, the directory walk, reading entries and the
// refusal of archives whose numbers do not fit their file.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "tests/support/log_capture.h"
#include "tests/support/package_fixture.h"

namespace {

using testsupport::PackageBytes;
using testsupport::Pattern;

// Tests CPackage on archives from PackageBytes, whose counts, offsets and sizes can be set to
// false values before Build. Walk goes through the directory with FirstEntry and NextEntry and
// then asks IsBroken; the tests pass the offset and packed size of the records it collected to
// ReadEntry. Faults show at three stages: Open refuses a file that is absent or too short for the
// header, a directory that does not fit the file breaks the walk, and data that does not inflate
// fails in ReadEntry.
struct Walked {
  std::vector<std::string> names;
  std::vector<SPackEntry> entries;
  bool broken;
};

Walked Walk(CPackage& p) {
  Walked w;
  char name[PACK_NAME_MAX + 1];
  SPackEntry e;
  // Both calls fill the same name buffer and record, so each entry is copied before the next call.
  // A false result means either the end or a bad record, which is why IsBroken is asked after the
  // loop.
  for (bool more = p.FirstEntry(name, &e); more; more = p.NextEntry(name, &e)) {
    w.names.push_back(name);
    w.entries.push_back(e);
  }
  w.broken = p.IsBroken();
  return w;
}

TEST(Package, WalksTheDirectoryInOrder) {
  testsupport::PackageFiles files;
  PackageBytes bytes;
  bytes.AddFile("PROTOCOL\\OV_CPROTO.BIN", "proto");
  bytes.AddFile("a/b.txt", "");
  size_t cut = bytes.AddFile("cut", "x");
  bytes.Record(cut).name = std::string("cut\0tail", 8);  // a NUL ends the name
  bytes.Record(cut).reserved = 0xDEADBEEF;
  CPackage p;
  ASSERT_TRUE(p.Open(files.Write("p.pak", bytes.Build()).c_str()));
  EXPECT_EQ(p.BufferCapacity(), PACK_READ_BUFFER);
  Walked w = Walk(p);
  EXPECT_FALSE(w.broken);
  std::vector<std::string> expect = {"PROTOCOL\\OV_CPROTO.BIN", "a/b.txt", "cut"};
  EXPECT_EQ(w.names, expect);
  ASSERT_EQ(w.entries.size(), 3u);
  EXPECT_EQ(w.entries[0].pPackage, &p);
  EXPECT_EQ(w.entries[0].dwUnpacked, 5u);
  EXPECT_EQ(w.entries[0].dwOffset, 16u);
  EXPECT_EQ(w.entries[2].dwReserved, 0xDEADBEEFu);
  char got[5];
  ASSERT_TRUE(p.ReadEntry(got, 5, w.entries[0].dwOffset, w.entries[0].dwPacked));
  EXPECT_EQ(std::string(got, 5), "proto");
  // The walk can start again.
  EXPECT_EQ(Walk(p).names, expect);
}

TEST(Package, EmptyPackageHasNoEntries) {
  testsupport::PackageFiles files;
  PackageBytes bytes;
  CPackage p;
  ASSERT_TRUE(p.Open(files.Write("p.pak", bytes.Build()).c_str()));
  Walked w = Walk(p);
  EXPECT_TRUE(w.names.empty());
  EXPECT_FALSE(w.broken);
}

TEST(Package, OpenRefusesMissingEmptyAndHeaderlessFiles) {
  testsupport::LogCapture log;
  testsupport::PackageFiles files;
  CPackage a, b, c;
  std::string missing = files.dir().File("absent.pak");
  EXPECT_FALSE(a.Open(missing.c_str()));
  EXPECT_FALSE(b.Open(files.Write("zero.pak", "").c_str()));
  EXPECT_FALSE(c.Open(files.Write("short.pak", std::string(15, '\0')).c_str()));
  // Each with its cause.
  std::vector<std::string> expect = {
      "open package(" + missing + ") failed",
      "package " + files.dir().File("zero.pak") + " is damaged: 0 bytes, no 16-byte package header",
      "package " + files.dir().File("short.pak") + " is damaged: 15 bytes, no 16-byte package header"};
  EXPECT_EQ(log.Texts(), expect);
}

TEST(Package, LargePackedEntryUsesATemporaryBuffer) {
  testsupport::PackageFiles files;
  PackageBytes bytes;
  std::string content = Pattern(2000000 - 200);
  bytes.AddFile("big", content);
  CPackage p;
  ASSERT_TRUE(p.Open(files.Write("p.pak", bytes.Build()).c_str()));
  Walked w = Walk(p);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_GT(w.entries[0].dwPacked, static_cast<uint32_t>(PACK_READ_BUFFER));
  std::string got(content.size(), '\0');
  ASSERT_TRUE(p.ReadEntry(&got[0], static_cast<uint32_t>(got.size()), w.entries[0].dwOffset, w.entries[0].dwPacked));
  EXPECT_TRUE(got == content);
  EXPECT_EQ(p.BufferCapacity(), PACK_READ_BUFFER);
}

TEST(Package, EntriesThatDoNotInflateFail) {
  testsupport::PackageFiles files;
  PackageBytes bytes;
  std::string good = testsupport::StoredZlib("hello");
  std::string badAdler = good;
  badAdler.back() ^= 1;
  bytes.AddRaw("garbage", "not a zlib stream", 10);
  bytes.AddRaw("adler", badAdler, 5);
  bytes.AddRaw("truncated", good.substr(0, good.size() - 3), 5);
  bytes.AddRaw("toolong", good, 4);  // more bytes than the record claims
  bytes.AddRaw("empty", "", 0);
  CPackage p;
  ASSERT_TRUE(p.Open(files.Write("p.pak", bytes.Build()).c_str()));
  Walked w = Walk(p);
  ASSERT_FALSE(w.broken);
  char out[16];
  for (size_t i = 0; i < w.entries.size(); ++i) {
    const SPackEntry& e = w.entries[i];
    EXPECT_FALSE(p.ReadEntry(out, e.dwUnpacked, e.dwOffset, e.dwPacked)) << w.names[i];
  }
}

TEST(Package, ShortStreamLeavesTheRestZeroed) {
  testsupport::PackageFiles files;
  PackageBytes bytes;
  bytes.AddRaw("short", testsupport::StoredZlib("abc"), 8);
  CPackage p;
  ASSERT_TRUE(p.Open(files.Write("p.pak", bytes.Build()).c_str()));
  Walked w = Walk(p);
  ASSERT_EQ(w.entries.size(), 1u);
  char out[8];
  memset(out, 'x', sizeof out);
  ASSERT_TRUE(p.ReadEntry(out, 8, w.entries[0].dwOffset, w.entries[0].dwPacked));
  EXPECT_EQ(std::string(out, 8), std::string("abc\0\0\0\0\0", 8));
}

// Archives whose directory does not fit their file: the walk stops and says
// the package is broken, whatever record is wrong.
TEST(Package, BrokenDirectoriesAreDetected) {
  struct Case {
    const char* what;
    std::function<std::string()> build;
  };
  auto base = [] {
    PackageBytes b;
    b.AddFile("one", "first");
    b.AddFile("two", "second");
    return b;
  };
  std::vector<Case> cases = {
      {"count beyond the records",
       [&] {
         auto b = base();
         b.entryCount = 3;
         return b.Build();
       }},
      {"huge count",
       [&] {
         auto b = base();
         b.entryCount = 0xFFFFFFFFu;
         return b.Build();
       }},
      {"directory past the end",
       [&] {
         auto b = base();
         b.directoryOffset = 1u << 30;
         return b.Build();
       }},
      {"directory offset wraps",
       [&] {
         auto b = base();
         b.directoryOffset = 0xFFFFFFF0u;
         return b.Build();
       }},
      {"negative name length",
       [&] {
         auto b = base();
         b.Record(1).nameLength = -1;
         return b.Build();
       }},
      {"name length 1024",
       [&] {
         auto b = base();
         b.Record(1).nameLength = 1024;
         return b.Build();
       }},
      {"name length past the end",
       [&] {
         auto b = base();
         b.Record(1).nameLength = 1000;
         return b.Build();
       }},
      {"data offset past the end",
       [&] {
         auto b = base();
         b.Record(0).offset = 1u << 20;
         return b.Build();
       }},
      {"data offset wraps",
       [&] {
         auto b = base();
         b.Record(0).offset = 0xFFFFFFFFu;
         return b.Build();
       }},
      {"packed size past the end",
       [&] {
         auto b = base();
         b.Record(1).packedSize = 1u << 20;
         return b.Build();
       }},
      {"packed size wraps",
       [&] {
         auto b = base();
         b.Record(1).packedSize = 0xFFFFFFF0u;
         return b.Build();
       }},
      {"unpacked size over 2 GiB",
       [&] {
         auto b = base();
         b.Record(0).unpacked = 0x80000000u;
         return b.Build();
       }},
      {"last record cut",
       [&] {
         auto s = base().Build();
         return s.substr(0, s.size() - 3);
       }},
  };
  for (const Case& c : cases) {
    testsupport::PackageFiles files;
    CPackage p;
    ASSERT_TRUE(p.Open(files.Write("bad.pak", c.build()).c_str())) << c.what;
    Walked w = Walk(p);
    EXPECT_TRUE(w.broken) << c.what;
    // Whatever came before the broken record was whole.
    for (size_t i = 0; i < w.names.size(); ++i) EXPECT_EQ(w.names[i], i == 0 ? "one" : "two") << c.what;
  }
}

TEST(Package, LongestNameIsAccepted) {
  testsupport::PackageFiles files;
  PackageBytes bytes;
  std::string name(PACK_NAME_MAX, 'n');
  bytes.AddFile(name, "data");
  CPackage p;
  ASSERT_TRUE(p.Open(files.Write("p.pak", bytes.Build()).c_str()));
  Walked w = Walk(p);
  ASSERT_FALSE(w.broken);
  ASSERT_EQ(w.names.size(), 1u);
  EXPECT_EQ(w.names[0], name);
}

}  // namespace
