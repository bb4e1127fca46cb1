// Disk streams: modes, exact reads and writes, seeks.
#include <gtest/gtest.h>

#include <string>

#include "kernel.h"
#include "tests/support/process.h"

namespace {

// Runs a disk stream against a real file of 100 known letters in a temporary folder. The fixture
// writes that file before each test, and the tests open it, or other paths in the same folder,
// through one shared stream object. A mode of 0 is how they recognise a stream that is free, after
// Close as well as after a failed Open.
std::string Hundred() {
  std::string s;
  for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

class DiskStreamTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::WriteFile(path_, Hundred())); }
  testsupport::TempDir dir_;
  // Its initialiser calls dir_, so it has to be declared after it. The stream comes last and is
  // therefore destroyed first, before the folder.
  std::string path_ = dir_.File("hundred.bin");
  CDiskStream stream_;
};

TEST_F(DiskStreamTest, ModeBitsChooseReadOrEmptyingWrite) {
  struct Case {
    int mode;
    bool emptied;
  } cases[] = {
      {STREAM_READ, false},
      {STREAM_READ | STREAM_TEXT, false},
      {STREAM_TEXT, false},
      {STREAM_WRITE, true},
      {STREAM_READ | STREAM_WRITE, true},  // write wins, no combined mode
      {STREAM_WRITE | STREAM_TEXT, true},
      {STREAM_READ | STREAM_WRITE | STREAM_TEXT, true},
  };
  for (const Case& c : cases) {
    // Written again for each case, because a case with the write bit leaves only one byte behind.
    ASSERT_TRUE(testsupport::WriteFile(path_, Hundred()));
    // The write bit alone decides: without it the file is opened for reading, even when
    // STREAM_TEXT is the only bit. GetMode still returns the bits exactly as they were passed.
    ASSERT_TRUE(stream_.Open(path_.c_str(), c.mode)) << c.mode;
    EXPECT_EQ(stream_.GetMode(), c.mode);
    EXPECT_EQ(stream_.GetSize(), c.emptied ? 0 : 100) << c.mode;
    char b;
    // A write stream cannot be read; a read stream cannot be written.
    EXPECT_EQ(stream_.Read(&b, 1), !c.emptied) << c.mode;
    EXPECT_EQ(stream_.Write("z", 1), c.emptied) << c.mode;
    stream_.Close();
    EXPECT_EQ(stream_.GetMode(), 0);
    EXPECT_EQ(testsupport::ReadFile(path_).size(), c.emptied ? 1u : 100u) << c.mode;
  }
}

TEST_F(DiskStreamTest, MissingFileLeavesStreamFree) {
  EXPECT_FALSE(stream_.Open(dir_.File("absent").c_str(), STREAM_READ));
  EXPECT_EQ(stream_.GetMode(), 0);
  // Opening for writing creates a missing file but not the folders above it.
  EXPECT_FALSE(stream_.Open(dir_.File("no/dir/file").c_str(), STREAM_WRITE));
  EXPECT_EQ(stream_.GetMode(), 0);
}

TEST_F(DiskStreamTest, ZeroLengthReadAndWriteFail) {
  ASSERT_TRUE(stream_.Open(path_.c_str(), STREAM_READ));
  char b[4];
  EXPECT_FALSE(stream_.Read(b, 0));
  stream_.Close();
  ASSERT_TRUE(stream_.Open(dir_.File("out").c_str(), STREAM_WRITE));
  EXPECT_FALSE(stream_.Write("x", 0));
  EXPECT_TRUE(stream_.Write("xyz", 3));
  // Written and flushed at once: on disk while the stream is still open.
  EXPECT_EQ(testsupport::ReadFile(dir_.File("out")), "xyz");
  stream_.Close();
}

TEST_F(DiskStreamTest, SeekCodes) {
  ASSERT_TRUE(stream_.Open(path_.c_str(), STREAM_READ));
  struct Case {
    int offset, code, position;
  } cases[] = {
      {0, STREAM_SEEK_END, 100}, {-10, STREAM_SEEK_END, 90}, {5, STREAM_SEEK_SET, 5},
      {3, STREAM_SEEK_CUR, 8},   {-8, STREAM_SEEK_CUR, 0},   {-1, 0, 99},  // any other code: end
      {-1, STREAM_SEEK_SET, 99},                                           // a failed seek reports where the file stays
  };
  // The steps build on each other, so their order matters: 5 from the start, plus 3 is 8, minus 8
  // is 0. Code 0 then counts from the end and gives 99, where the failed last seek must leave it.
  for (const Case& c : cases) EXPECT_EQ(stream_.Seek(c.offset, c.code), c.position) << c.offset << "," << c.code;
}

TEST_F(DiskStreamTest, ShortReadAtTheEndFailsWithWhatItGot) {
  ASSERT_TRUE(stream_.Open(path_.c_str(), STREAM_READ));
  ASSERT_EQ(stream_.Seek(95, STREAM_SEEK_SET), 95);
  char b[10] = {};
  // Only 5 bytes remain after position 95. The call reports failure, yet those 5 are delivered and
  // the position moves on to 100.
  EXPECT_FALSE(stream_.Read(b, 10));
  EXPECT_EQ(std::string(b, 5), Hundred().substr(95));
  EXPECT_EQ(stream_.Seek(0, STREAM_SEEK_CUR), 100);
}

TEST_F(DiskStreamTest, ReadsWholeFile) {
  ASSERT_TRUE(stream_.Open(path_.c_str(), STREAM_READ));
  std::string got(100, '\0');
  ASSERT_TRUE(stream_.Read(&got[0], 100));
  EXPECT_EQ(got, Hundred());
}

}  // namespace
