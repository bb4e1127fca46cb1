// The kernel file system: the package list, the index, the pools and the
// choice between package and disk. Each case works in a folder of its own as
// the current directory, since the package list is "data\package.cfg".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_os.h"
#include "tests/support/package_fixture.h"

namespace {

using testsupport::PackageBytes;
using testsupport::Pattern;

// Builds small packages and a package list in a temporary current directory, then checks what a
// CFileSystem opened on them finds, refuses and logs. A test writes its packages and list first
// and constructs the file system afterwards, because the constructor reads the list. Streams come
// from fixed pools, so a test gives back what it opens, usually through the helper that reads a
// stream to its end and closes it. The captured log shows which failures were reported and how
// often.
class FileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = testsupport::CurrentDir();
    ASSERT_FALSE(oldCwd_.empty());
    ASSERT_TRUE(testsupport::ChangeDir(dir_.path()));
    ASSERT_TRUE(testsupport::MakeDir("data"));
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time dir_ goes. Later tests also get their own relative paths back.
  void TearDown() override { EXPECT_TRUE(testsupport::ChangeDir(oldCwd_)); }

  void List(const std::string& text) { ASSERT_TRUE(testsupport::WriteFile("data/package.cfg", text)); }
  void Package(const std::string& name, const PackageBytes& bytes) {
    ASSERT_TRUE(testsupport::WriteFile("data/" + name, bytes.Build()));
  }
  // Reads a whole stream and gives it back to the pool.
  static std::string Slurp(CStream* s) {
    std::string out(static_cast<size_t>(s->GetSize()), '\0');
    // An empty stream skips the read, since a read of zero bytes counts as a failure on a disk
    // stream.
    if (!out.empty()) {
      EXPECT_TRUE(s->Read(&out[0], static_cast<unsigned>(out.size())));
    }
    s->Close();
    return out;
  }
  // Keeps the order of Packages(), so comparing the result checks the opening order as well as the
  // names.
  std::vector<std::string> PackagePaths(const CFileSystem& fs) {
    std::vector<std::string> out;
    for (const SPackageRec& r : fs.Packages()) out.push_back(r.szPath);
    return out;
  }

  testsupport::LogCapture log_;
  testsupport::TempDir dir_{"cn-fs"};
  std::string oldCwd_;
};

TEST_F(FileSystemTest, ListedPackagesOpenInOrderAndLaterWins) {
  PackageBytes a, b;
  a.AddFile("shared.txt", "from a");
  a.AddFile("only_a.txt", "a alone");
  a.AddFile("twice.txt", "first record");
  a.AddFile("TWICE.TXT", "second record");
  b.AddFile("Shared.TXT", "from b");
  Package("a.pak", a);
  Package("b.pak", b);
  Package("c.pak", a);  // present but not listed
  List("a.pak\n\nb.pak\n");
  CFileSystem fs;
  EXPECT_EQ(g_pFileSystem, &fs);
  std::vector<std::string> expect = {"data\\a.pak", "data\\b.pak"};
  EXPECT_EQ(PackagePaths(fs), expect);
  // Five records give three entries: names that differ only in case share one, so both spellings
  // of twice.txt count once, and shared.txt counts once across the two packages.
  EXPECT_EQ(fs.Index().size(), 3u);
  EXPECT_EQ(Slurp(fs.Open("shared.txt", STREAM_READ)), "from b");
  EXPECT_EQ(Slurp(fs.Open("only_a.txt", STREAM_READ)), "a alone");
  EXPECT_EQ(Slurp(fs.Open("twice.txt", STREAM_READ)), "second record");
  EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(FileSystemTest, FirstWordOfALineNamesThePackage) {
  PackageBytes a;
  a.AddFile("x", "y");
  Package("a.pak", a);
  // Leading blanks are skipped, words after the first are ignored, and a line of blanks names
  // nothing.
  List("  a.pak  further words here\n \t \n");
  CFileSystem fs;
  std::vector<std::string> expect = {"data\\a.pak"};
  EXPECT_EQ(PackagePaths(fs), expect);
}

TEST_F(FileSystemTest, LongListLinesAreContinuedAndLongNamesRefused) {
  PackageBytes a;
  a.AddFile("x", "y");
  Package("a.pak", a);
  // The word arrives as two reads, 255 and 45 characters. On the next line the 255 blanks fill a
  // read of their own, so a.pak comes at the start of the following one and is still found.
  std::string longWord(300, 'q');
  // 255 characters per read: the rest of the long word forms a further line.
  List(longWord + "\n" + std::string(255, ' ') + "a.pak\n");
  CFileSystem fs;
  std::vector<std::string> expect = {"data\\a.pak"};
  EXPECT_EQ(PackagePaths(fs), expect);
  // The first 255 characters do not fit "data\" and the path: refused, logged.
  // The rest of the word names a package that is not there.
  std::vector<std::string> texts = log_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(texts[0].rfind("Open package error: data\\qqq", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1],
            "package list data\\package.cfg names data\\" + std::string(45, 'q') + ", which does not exist: skipped");
}

TEST_F(FileSystemTest, MissingListAndMissingPackagesAreNamedOnce) {
  // The second round meets the same missing list with a new file system, yet must add no second
  // line to the log.
  for (int i = 0; i < 2; ++i) {
    CFileSystem fs;
    EXPECT_TRUE(fs.Packages().empty());
    ASSERT_TRUE(testsupport::WriteFile("loose.txt", "on disk"));
    EXPECT_EQ(Slurp(fs.Open("loose.txt", STREAM_READ)), "on disk");
  }
  // The destructor clears the global pointer that the constructor had set.
  EXPECT_EQ(g_pFileSystem, nullptr);
  List("absent.pak\n");
  {
    CFileSystem fs;
    EXPECT_TRUE(fs.Packages().empty());
  }
  { CFileSystem again; }
  // Each cause once, with the path looked for and the folder it was looked in.
  std::vector<std::string> texts = log_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  const std::string cwd = testsupport::CurrentDir();
  ASSERT_FALSE(cwd.empty());
  char native[512];
  // The message gives the path both as the module spells it and as the platform does, so the
  // expected text needs the same conversion.
  ASSERT_TRUE(cn::platform::NativePath("data\\package.cfg", native, sizeof native));
  EXPECT_EQ(texts[0], std::string("package list data\\package.cfg not found: no file ") + native +
                          " in the current folder " + cwd + ", so no package is read");
  EXPECT_EQ(texts[1], "package list data\\package.cfg names data\\absent.pak, which does not exist: skipped");
}

TEST_F(FileSystemTest, EmptyPackageFileIsReportedOnce) {
  ASSERT_TRUE(testsupport::WriteFile("data/x.pak", ""));
  List("x.pak\n");
  {
    CFileSystem fs;
    EXPECT_TRUE(fs.Packages().empty());
  }
  { CFileSystem again; }
  // The cause comes first, then the package's own line. Constructing a second file system adds
  // neither again.
  std::vector<std::string> expect = {"package data\\x.pak is damaged: 0 bytes, no 16-byte package header",
                                     "Open package error: data\\x.pak"};
  EXPECT_EQ(log_.Texts(), expect);
}

TEST_F(FileSystemTest, PackageWithNoEntriesIsKept) {
  Package("empty.pak", PackageBytes());
  List("empty.pak\n");
  CFileSystem fs;
  // A package without records is valid and stays listed, unlike the file of 0 bytes, which lacks
  // even a header.
  EXPECT_EQ(fs.Packages().size(), 1u);
  EXPECT_TRUE(fs.Index().empty());
}

TEST_F(FileSystemTest, LookupsIgnoreCaseAndSeparator) {
  const char* stored[] = {"PROTOCOL\\OV_CPROTO.BIN", "protocol/ov_cproto.bin", "\\Protocol\\Ov_CProto.bin",
                          "./protocol/OV_CPROTO.bin"};
  for (const char* name : stored) {
    PackageBytes p;
    p.AddFile(name, "description");
    Package("p.pak", p);
    List("p.pak\n");
    // Lives for one round only, so it is gone before the next round writes p.pak again.
    CFileSystem fs;
    for (const char* asked : {"Protocol/Ov_CProto.BIN", "protocol\\ov_cproto.bin", "/PROTOCOL/OV_CPROTO.BIN"}) {
      CStream* s = fs.Open(asked, STREAM_READ);
      ASSERT_NE(s, nullptr) << name << " asked as " << asked;
      // The stream reports the normalised name: lower case, backslashes, and no leading separator
      // or "./". It is the same whatever spelling was stored or asked for.
      EXPECT_STREQ(s->GetName(), "protocol\\ov_cproto.bin");
      EXPECT_EQ(Slurp(s), "description");
    }
  }
}

TEST_F(FileSystemTest, WritingIgnoresThePackage) {
  PackageBytes p;
  p.AddFile("Protocol/Ov_CProto.BIN", "packaged");
  Package("p.pak", p);
  List("p.pak\n");
  ASSERT_TRUE(testsupport::MakeDir("Protocol"));
  ASSERT_TRUE(testsupport::WriteFile("Protocol/Ov_CProto.BIN", "old disk bytes"));
  CFileSystem fs;
  CStream* w = OpenFile("Protocol/Ov_CProto.BIN", "wb");
  ASSERT_NE(w, nullptr);
  // A disk stream keeps the path as it was asked for, with its case and slash, where a packaged
  // one reports the normalised name.
  EXPECT_STREQ(w->GetName(), "Protocol/Ov_CProto.BIN");
  EXPECT_EQ(w->GetSize(), 0);
  EXPECT_TRUE(w->Write("new", 3));
  w->Close();
  EXPECT_EQ(testsupport::ReadFile("Protocol/Ov_CProto.BIN"), "new");
  // Reading still comes from the package, never from the disk.
  EXPECT_EQ(Slurp(OpenFile("Protocol/Ov_CProto.BIN", "rb")), "packaged");
}

TEST_F(FileSystemTest, ModeTextsGiveModeBits) {
  PackageBytes p;
  p.AddFile("in.txt", "packaged");
  Package("p.pak", p);
  List("p.pak\n");
  CFileSystem fs;
  struct Case {
    const char* text;
    int bits;
  } cases[] = {{"rb", STREAM_READ}, {"r", STREAM_READ}, {"rt", STREAM_READ | STREAM_TEXT}, {"br", STREAM_READ}};
  // The order of the letters does not matter, and b sets no bit: br gives the same mode as r.
  for (const Case& c : cases) {
    CStream* s = OpenFile("in.txt", c.text);
    ASSERT_NE(s, nullptr) << c.text;
    EXPECT_EQ(s->GetMode(), c.bits) << c.text;
    s->Close();
  }
  CStream* w = OpenFile("out.txt", "wt");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetMode(), STREAM_WRITE | STREAM_TEXT);
  w->Close();
  // No mode letter at all would hand out a stream that looks free.
  EXPECT_EQ(OpenFile("in.txt", "b"), nullptr);
  EXPECT_EQ(fs.Open("in.txt", 0), nullptr);
}

TEST_F(FileSystemTest, PoolsHoldTenStreamsEach) {
  PackageBytes p;
  p.AddFile("f.txt", "content");
  Package("p.pak", p);
  List("p.pak\n");
  ASSERT_TRUE(testsupport::WriteFile("loose.txt", "disk"));
  CFileSystem fs;
  // The first path is served from the package and the second from the disk, so each pool is filled
  // in turn.
  for (const char* path : {"f.txt", "loose.txt"}) {
    std::vector<CStream*> open;
    for (int i = 0; i < CFileSystem::kPoolSize; ++i) {
      CStream* s = fs.Open(path, STREAM_READ);
      ASSERT_NE(s, nullptr) << path << " #" << i;
      for (CStream* other : open) EXPECT_NE(s, other);
      open.push_back(s);
    }
    EXPECT_EQ(fs.Open(path, STREAM_READ), nullptr) << path;
    // With the pool used up, the closed stream is the only free one, so the next open has to
    // return that same pointer.
    open[3]->Close();
    CStream* again = fs.Open(path, STREAM_READ);
    EXPECT_EQ(again, open[3]) << path;
    // The reopened stream is already in the list at index 3, so this closes each of the ten once.
    for (CStream* s : open) s->Close();
  }
}

TEST_F(FileSystemTest, PathLimits) {
  // The limit counts characters without the terminator: a name of exactly PACK_NAME_MAX still
  // opens, and one more is refused for reading and writing alike.
  std::string longest(PACK_NAME_MAX, 'p');
  PackageBytes p;
  p.AddFile(longest, "longest");
  Package("p.pak", p);
  List("p.pak\n");
  CFileSystem fs;
  EXPECT_EQ(Slurp(fs.Open(longest.c_str(), STREAM_READ)), "longest");
  std::string over(PACK_NAME_MAX + 1, 'p');
  EXPECT_EQ(fs.Open(over.c_str(), STREAM_READ), nullptr);
  EXPECT_EQ(fs.Open(over.c_str(), STREAM_WRITE), nullptr);
  EXPECT_EQ(fs.Open(nullptr, STREAM_READ), nullptr);
}

TEST_F(FileSystemTest, EntryThatDoesNotInflateOpensNothing) {
  PackageBytes p;
  p.AddRaw("bad.bin", "this is not zlib", 20);
  p.AddFile("good.bin", "fine");
  Package("p.pak", p);
  List("p.pak\n");
  CFileSystem fs;
  // The entry is unpacked while it is being opened, so bad data shows as a null stream and not as
  // a failed read later.
  EXPECT_EQ(fs.Open("bad.bin", STREAM_READ), nullptr);
  // The failed open left its stream free: all ten are still there.
  std::vector<CStream*> open;
  for (int i = 0; i < CFileSystem::kPoolSize; ++i) {
    open.push_back(fs.Open("good.bin", STREAM_READ));
    ASSERT_NE(open.back(), nullptr) << i;
  }
  for (CStream* s : open) s->Close();
}

TEST_F(FileSystemTest, BrokenPackagesAreLeftOutAndLogged) {
  struct Case {
    const char* what;
    std::function<void(PackageBytes&)> spoil;
  } cases[] = {
      {"directory past the end", [](PackageBytes& b) { b.directoryOffset = 100000; }},
      {"count beyond the records", [](PackageBytes& b) { b.entryCount = 9; }},
      {"negative name length", [](PackageBytes& b) { b.Record(1).nameLength = -5; }},
      {"name length over 1023", [](PackageBytes& b) { b.Record(1).nameLength = 2000; }},
      {"data offset beyond the file", [](PackageBytes& b) { b.Record(1).offset = 5000; }},
      {"packed size beyond the file", [](PackageBytes& b) { b.Record(0).packedSize = 5000; }},
  };
  for (const Case& c : cases) {
    // The "Open package error" line is the same in every case and is logged once only. A capture
    // for each case starts afresh, so the line is expected every time.
    testsupport::LogCapture log;
    PackageBytes bad;
    // The bad package is listed last, and later packages win, so this record would replace the
    // good one if it reached the index. In the cases that spoil record 1 it is itself intact,
    // which shows that a package is taken whole or not at all.
    bad.AddFile("clash.txt", "from the bad package");
    bad.AddFile("bad_only.txt", "never seen");
    // The damage has to be done before Package() builds the bytes and writes them to the file.
    c.spoil(bad);
    PackageBytes good;
    good.AddFile("clash.txt", "from the good package");
    Package("good.pak", good);
    Package("bad.pak", bad);
    List("good.pak\nbad.pak\n");
    CFileSystem fs;
    std::vector<std::string> expect = {"data\\good.pak"};
    EXPECT_EQ(PackagePaths(fs), expect) << c.what;
    // None of the broken package's records reached the index.
    EXPECT_EQ(fs.Index().size(), 1u) << c.what;
    EXPECT_EQ(Slurp(fs.Open("clash.txt", STREAM_READ)), "from the good package") << c.what;
    // Why, then the package's own line.
    std::vector<std::string> texts = log.Texts();
    ASSERT_EQ(texts.size(), 2u) << c.what;
    // Only the beginning is compared, because the record number that follows depends on the case.
    EXPECT_EQ(texts[0].rfind("package data\\bad.pak is damaged: its directory does not fit the file (record ", 0), 0u)
        << texts[0];
    EXPECT_EQ(texts[1], "Open package error: data\\bad.pak") << c.what;
  }
}

TEST_F(FileSystemTest, ThreadsOpenAndReadAtOnce) {
  PackageBytes p;
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) {
    // Length and pattern both vary with the index, from 3000 to 3700 bytes, so data from another
    // entry cannot pass for the right one.
    contents.push_back(Pattern(3000 + i * 100, i));
    p.AddFile("file" + std::to_string(i), contents.back());
  }
  Package("p.pak", p);
  List("p.pak\n");
  CFileSystem fs;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // In the same round the four threads take different files, and over 8 rounds each thread
        // goes through all of them. At most four streams are open at a time, well within the pool
        // of ten, so a null stream counts as a failure.
        int i = (t + round) % 8;
        CStream* s = OpenFile(("file" + std::to_string(i)).c_str(), "rb");
        if (!s) {
          ++failures[t];
          continue;
        }
        std::string got(static_cast<size_t>(s->GetSize()), '\0');
        if (!s->Read(&got[0], static_cast<unsigned>(got.size())) || got != contents[i]) ++failures[t];
        s->Close();
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
