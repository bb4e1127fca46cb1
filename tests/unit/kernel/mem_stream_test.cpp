// Memory streams over package entries: reads, seeks and the kept buffer.
#include <gtest/gtest.h>

#include <string>

#include "kernel.h"
#include "tests/support/package_fixture.h"

namespace {

using testsupport::Pattern;

class MemStreamTest : public testing::Test {
 protected:
  // Opens a package holding the given entries and returns their records.
  std::vector<SPackEntry> Load(const std::vector<std::string>& contents) {
    testsupport::PackageBytes bytes;
    for (size_t i = 0; i < contents.size(); ++i) bytes.AddFile("f" + std::to_string(i), contents[i]);
    EXPECT_TRUE(package_.Open(files_.Write("p.pak", bytes.Build()).c_str()));
    std::vector<SPackEntry> out;
    char name[PACK_NAME_MAX + 1];
    SPackEntry e;
    for (bool more = package_.FirstEntry(name, &e); more; more = package_.NextEntry(name, &e)) out.push_back(e);
    EXPECT_FALSE(package_.IsBroken());
    return out;
  }
  testsupport::PackageFiles files_;
  CPackage package_;
  CMemStream stream_;
};

TEST_F(MemStreamTest, ReadsAreExactAndFailuresChangeNothing) {
  std::string content = Pattern(100);
  SPackEntry e = Load({content})[0];
  ASSERT_TRUE(stream_.Open(e, STREAM_READ));
  EXPECT_EQ(stream_.GetSize(), 100);
  char b[100];
  EXPECT_TRUE(stream_.Read(b, 0));  // zero bytes always fit
  // 96 plus 4 ends exactly at the size of 100, the last read that fits. One more byte is refused
  // and leaves the position at 100.
  ASSERT_EQ(stream_.Seek(96, STREAM_SEEK_SET), 96);
  EXPECT_TRUE(stream_.Read(b, 4));
  EXPECT_EQ(std::string(b, 4), content.substr(96));
  EXPECT_FALSE(stream_.Read(b, 1));
  EXPECT_EQ(stream_.GetPosition(), 100);
  EXPECT_TRUE(stream_.Read(b, 0));
  EXPECT_FALSE(stream_.Write("x", 1));
  // Positions outside the entry never read, even with sums that would wrap.
  struct Case {
    // In 32 bits 50 + 0xFFFFFFFF is 49 and -4 + 4 is 0, both within the 100 bytes, so comparing
    // the sum alone would let them pass. {101, 0} shows that even an empty read fails beyond the
    // end.
    int position;
    unsigned length;
  } outside[] = {{-1, 1}, {-4, 4}, {101, 0}, {50, 0xFFFFFFFFu}, {1, 0xFFFFFFFFu}, {0x7FFFFFFF, 2}};
  for (const Case& c : outside) {
    stream_.Seek(c.position, STREAM_SEEK_SET);
    EXPECT_FALSE(stream_.Read(b, c.length)) << c.position << "+" << c.length;
    EXPECT_EQ(stream_.GetPosition(), c.position);
  }
}

TEST_F(MemStreamTest, SeekEndCountsBackFromTheSize) {
  SPackEntry e = Load({Pattern(100)})[0];
  ASSERT_TRUE(stream_.Open(e, STREAM_READ));
  EXPECT_EQ(stream_.Seek(0, STREAM_SEEK_END), 100);
  EXPECT_EQ(stream_.Seek(10, STREAM_SEEK_END), 90);
  EXPECT_EQ(stream_.Seek(0, STREAM_SEEK_CUR), 90);
  EXPECT_EQ(stream_.Seek(-5, STREAM_SEEK_CUR), 85);
  EXPECT_EQ(stream_.Seek(3, 42), 97);                    // any other code: from the end
  EXPECT_EQ(stream_.Seek(1000, STREAM_SEEK_SET), 1000);  // no bound at seek
}

TEST_F(MemStreamTest, BufferIsKeptWhenSmallAndFreedWhenBig) {
  struct Case {
    size_t size;
    int capacityAfterClose;
  } cases[] = {{2000000, 0}, {1048576, 1048576}, {100, 100}};
  for (const Case& c : cases) {
    CMemStream stream;
    std::string content = Pattern(c.size, static_cast<unsigned>(c.size));
    // Each case owns its package file.
    testsupport::PackageFiles files;
    testsupport::PackageBytes bytes;
    bytes.AddFile("f", content);
    CPackage package;
    ASSERT_TRUE(package.Open(files.Write("p.pak", bytes.Build()).c_str()));
    char name[PACK_NAME_MAX + 1];
    SPackEntry e;
    ASSERT_TRUE(package.FirstEntry(name, &e));
    ASSERT_TRUE(stream.Open(e, STREAM_READ));
    EXPECT_EQ(stream.GetCapacity(), static_cast<int>(c.size));
    std::string got(c.size, '\0');
    ASSERT_TRUE(stream.Read(&got[0], static_cast<unsigned>(c.size)));
    EXPECT_TRUE(got == content) << c.size;
    stream.Close();
    EXPECT_EQ(stream.GetMode(), 0);
    EXPECT_EQ(stream.GetCapacity(), c.capacityAfterClose) << c.size;
  }
}

TEST_F(MemStreamTest, SmallerEntryReusesTheBuffer) {
  std::string big = Pattern(4096, 2), small = Pattern(100, 3);
  std::vector<SPackEntry> e = Load({big, small});
  ASSERT_TRUE(stream_.Open(e[0], STREAM_READ));
  stream_.Close();
  ASSERT_TRUE(stream_.Open(e[1], STREAM_READ));
  // Capacity stays at 4,096 from the first entry while the size drops to 100. Reads are bounded by
  // the size, not by the capacity.
  EXPECT_EQ(stream_.GetCapacity(), 4096);
  EXPECT_EQ(stream_.GetSize(), 100);
  char b[101];
  ASSERT_TRUE(stream_.Read(b, 100));
  EXPECT_EQ(std::string(b, 100), small);
  EXPECT_FALSE(stream_.Read(b, 1));  // the rest of the old entry is not readable
}

TEST_F(MemStreamTest, FailedOpenLeavesStreamFree) {
  testsupport::PackageBytes bytes;
  // The directory record is whole, so the package opens and the entry is found; only inflating its
  // data fails, and that happens in the stream's Open.
  bytes.AddRaw("bad", "definitely not zlib", 50);
  ASSERT_TRUE(package_.Open(files_.Write("bad.pak", bytes.Build()).c_str()));
  char name[PACK_NAME_MAX + 1];
  SPackEntry e;
  ASSERT_TRUE(package_.FirstEntry(name, &e));
  EXPECT_FALSE(stream_.Open(e, STREAM_READ));
  // Mode 0 is also what Close leaves behind, so the stream counts as closed after the failure.
  EXPECT_EQ(stream_.GetMode(), 0);
}

}  // namespace
