// The archiver: what it writes is what the file system reads, its listing
// and extraction, and its refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kernel.h"
#include "tests/support/package_bytes.h"
#include "tests/support/process.h"
#include "tests/support/test_os.h"
#include "tests/support/package_fixture.h"
#include "tools/pack/archive_reader.h"
#include "tools/pack/archive_writer.h"
#include "tools/pack/pack_cli.h"

namespace {

using testsupport::Pattern;

struct PackRun {
  int code;
  std::string out, err;
};

PackRun Pack(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int code = cn::tool::pack::RunPack(args, {in, out, err});
  return {code, out.str(), err.str()};
}

TEST(PackTool, WrittenArchiveIsServedByTheFileSystem) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::MakeDir(dir.File("data")));
  std::string big = std::string(3 << 20, 'z') + Pattern(500000);  // packs well, inflates past 1 MiB
  {
    cn::tool::pack::ArchiveWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(dir.File("data/t.pak"), &error)) << error;
    ASSERT_TRUE(w.Add("Protocol/OV_CPROTO.bin", "desc", 4, &error)) << error;
    ASSERT_TRUE(w.Add("empty", "", 0, &error)) << error;
    ASSERT_TRUE(w.Add("big.bin", big.data(), big.size(), &error)) << error;
    ASSERT_TRUE(w.Finish(&error)) << error;
  }
  ASSERT_TRUE(testsupport::WriteFile(dir.File("data/package.cfg"), "t.pak\n"));
  const std::string cwd = testsupport::CurrentDir();
  ASSERT_FALSE(cwd.empty());
  ASSERT_TRUE(testsupport::ChangeDir(dir.path()));
  {
    CFileSystem fs;
    ASSERT_EQ(fs.Index().size(), 3u);
    struct Case {
      const char* path;
      std::string content;
    } cases[] = {{"protocol/ov_cproto.bin", "desc"}, {"EMPTY", ""}, {"big.bin", big}};
    for (const Case& c : cases) {
      CStream* s = OpenFile(c.path, "rb");
      ASSERT_NE(s, nullptr) << c.path;
      std::string got(static_cast<size_t>(s->GetSize()), '\0');
      if (!got.empty()) {
        EXPECT_TRUE(s->Read(&got[0], static_cast<unsigned>(got.size())));
      }
      EXPECT_TRUE(got == c.content) << c.path;
      s->Close();
    }
  }
  EXPECT_TRUE(testsupport::ChangeDir(cwd));
}

TEST(PackTool, WriterRefusesNamesThatDoNotFit) {
  testsupport::TempDir dir;
  cn::tool::pack::ArchiveWriter w;
  std::string error;
  ASSERT_TRUE(w.Open(dir.File("x.pak"), &error));
  for (const std::string& name : {std::string(), std::string(1024, 'n'), std::string("a\0b", 3)}) {
    error.clear();
    EXPECT_FALSE(w.Add(name, "x", 1, &error)) << name.size();
    EXPECT_FALSE(error.empty());
  }
  EXPECT_TRUE(w.Add(std::string(1023, 'n'), "x", 1, &error));
  EXPECT_TRUE(w.Finish(&error));
  EXPECT_EQ(w.EntryCount(), 1u);
}

TEST(PackTool, CreateListExtractRoundTrip) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::MakeDir(dir.File("src")));
  ASSERT_TRUE(testsupport::MakeDir(dir.File("src/protocol")));
  std::string proto = Pattern(7000), readme = "read me\n";
  ASSERT_TRUE(testsupport::WriteFile(dir.File("src/protocol/ov_cproto.bin"), proto));
  ASSERT_TRUE(testsupport::WriteFile(dir.File("src/readme.txt"), readme));
  std::string archive = dir.File("a.pak");
  PackRun c = Pack({"create", archive, "-C", dir.File("src"), "protocol", "readme.txt"});
  ASSERT_EQ(c.code, 0) << c.err;
  PackRun l = Pack({"list", archive});
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find("\tprotocol\\ov_cproto.bin\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("8\t"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("2 entries, 7008 bytes"), std::string::npos) << l.out;
  PackRun x = Pack({"extract", archive, "-C", dir.File("out")});
  ASSERT_EQ(x.code, 0) << x.err;
  EXPECT_TRUE(testsupport::ReadFile(dir.File("out/protocol/ov_cproto.bin")) == proto);
  EXPECT_EQ(testsupport::ReadFile(dir.File("out/readme.txt")), readme);
  // One entry by a name of another case and separator.
  PackRun one = Pack({"extract", archive, "-C", dir.File("one"), "README.TXT"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(testsupport::ReadFile(dir.File("one/readme.txt")), readme);
  EXPECT_FALSE(testsupport::PathExists(dir.File("one/protocol")));
}

// '-' is standard output for create and standard input for list and
// extract: an archive piped through all three comes out whole.
TEST(PackTool, DashCarriesTheArchiveThroughTheStandardStreams) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::MakeDir(dir.File("src")));
  const std::string text = Pattern(70000);
  ASSERT_TRUE(testsupport::WriteFile(dir.File("src/a.bin"), text));
  PackRun c = Pack({"create", "-", "-C", dir.File("src"), "a.bin"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(c.err, "packed 1 file (70000 bytes) into standard output\n") << "the summary stays off the archive";
  ASSERT_TRUE(testsupport::WriteFile(dir.File("file.pak"), c.out));
  PackRun l = Pack({"list", dir.File("file.pak")});
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find("70000\t"), std::string::npos) << l.out;
  PackRun ls = Pack({"list", "-"}, c.out);
  ASSERT_EQ(ls.code, 0) << ls.err;
  EXPECT_EQ(ls.out, l.out);
  PackRun x = Pack({"extract", "-", "-C", dir.File("out")}, c.out);
  ASSERT_EQ(x.code, 0) << x.err;
  EXPECT_TRUE(testsupport::ReadFile(dir.File("out/a.bin")) == text);
}

TEST(PackTool, ReadsArchivesOfTheIndependentWriter) {
  testsupport::PackageFiles files;
  testsupport::PackageBytes bytes;
  bytes.AddFile("Dir\\File.TXT", "hand made");
  std::string path = files.Write("h.pak", bytes.Build());
  cn::tool::pack::ArchiveReader r;
  std::string error;
  ASSERT_TRUE(r.Open(path, &error)) << error;
  ASSERT_EQ(r.Entries().size(), 1u);
  EXPECT_EQ(r.Entries()[0].name, "Dir\\File.TXT");
  std::vector<unsigned char> data;
  ASSERT_TRUE(r.Read(r.Entries()[0], &data, &error)) << error;
  EXPECT_EQ(std::string(data.begin(), data.end()), "hand made");
}

TEST(PackTool, BadInputGivesOneLineAndNonZeroExit) {
  testsupport::TempDir dir;
  testsupport::PackageFiles files;
  testsupport::PackageBytes broken;
  broken.AddFile("x", "y");
  broken.entryCount = 40;
  testsupport::PackageBytes escaping;
  escaping.AddFile("..\\..\\evil.txt", "nope");
  testsupport::PackageBytes absolute;
  absolute.AddFile("\\etc\\evil.txt", "nope");
  testsupport::PackageBytes noInflate;
  noInflate.AddRaw("x", "garbage", 5);
  std::string brokenPath = files.Write("broken.pak", broken.Build());
  std::string escapingPath = files.Write("escaping.pak", escaping.Build());
  std::string absolutePath = files.Write("absolute.pak", absolute.Build());
  std::string noInflatePath = files.Write("noinflate.pak", noInflate.Build());
  std::string out = dir.File("out");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* reason;
  } cases[] = {
      {{}, 2, "missing command"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"create", dir.File("a.pak")}, 2, "PATH is required (see cn-pack create --help)"},
      {{"create", dir.File("a.pak"), "-C"}, 2, "--directory: 1 required DIR missing"},
      {{"create", dir.File("a.pak"), "-C", dir.path(), "a.txt", "--level", "9"}, 2, "--level"},
      {{"create", dir.File("a.pak"), "-C", dir.path(), "absent.txt"}, 1, "no such file"},
      {{"create", dir.File("no/such/dir/a.pak"), "-C", files.dir().path(), "broken.pak"}, 1, "cannot create"},
      {{"list"}, 2, "ARCHIVE is required"},
      {{"list", dir.File("a.pak"), dir.File("b.pak")}, 2, "b.pak"},
      {{"list", "-"}, 1, "standard input is not a readable package archive"},
      {{"list", dir.File("absent.pak")}, 1, "not a readable package archive"},
      {{"list", brokenPath}, 1, "broken directory"},
      {{"extract", brokenPath, "-C", out}, 1, "broken directory"},
      {{"extract", escapingPath, "-C", out}, 1, "outside the target directory"},
      {{"extract", absolutePath, "-C", out}, 1, "outside the target directory"},
      {{"extract", noInflatePath, "-C", out}, 1, "does not inflate"},
      {{"extract", escapingPath, "-C", out, "other.txt"}, 1, "no entry"},
  };
  for (const Case& c : cases) {
    PackRun r = Pack(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.code, c.code) << shown << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << shown << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  EXPECT_FALSE(testsupport::PathExists(dir.File("evil.txt")));
}

TEST(PackTool, HelpShowsAnExample) {
  PackRun r = Pack({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("example:"), std::string::npos);
  EXPECT_NE(r.out.find("cn-pack create"), std::string::npos);
}

TEST(PackTool, ExtractPathsStayInside) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"a\\b.txt", "a/b.txt"},
      {"a/b/c", "a/b/c"},
      {".\\a", "a"},
      {"a\\\\b", "a/b"},
      {"a\\.\\b", "a/b"},
      {"..\\a", ""},
      {"a\\..\\..\\b", ""},
      {"\\a", ""},
      {"/a", ""},
      {"", ""},
      {"..", ""},
      {"a..b", "a..b"},
  };
  for (const Case& c : cases) EXPECT_EQ(cn::tool::pack::ExtractPath(c.name), c.path) << c.name;
}

TEST(PackTool, BigArchivesReportProgress) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::MakeDir(dir.File("src")));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(testsupport::WriteFile(dir.File("src/f" + std::to_string(i)), std::string(2 << 20, 'a' + i)));
  PackRun r = Pack({"create", dir.File("big.pak"), "-C", dir.path(), "src"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("packed 20% (1 of 5 files)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("packed 100% (5 of 5 files)"), std::string::npos) << r.err;
  PackRun small = Pack({"list", dir.File("big.pak")});
  EXPECT_EQ(small.code, 0);
  EXPECT_TRUE(small.err.empty());
}

}  // namespace
