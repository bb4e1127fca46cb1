// The command line of every tool, run as a program: --help shows the usage
// with its options and an example; bad input ends with a non-zero status and
// one line that says why, on standard error, with nothing on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/test_os.h"

namespace {

struct Result {
  int code = -1;  // -1: still running after the time-out (then stopped)
  std::string out, err;
};

std::string ToolPath(const std::string& relative) {
  const char* bin = getenv("CN_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/" + relative;
}

// Runs a tool with standard output and standard error kept apart, input on
// its standard input.
Result RunTool(const std::string& tool, const std::vector<std::string>& args, const std::string& input = "") {
  testsupport::TempDir dir("cn-cli");
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$CN_ERR_FILE\" <\"$CN_IN_FILE\"",
                                   ToolPath(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Process p;
  Result r;
  if (!testsupport::WriteFile(dir.File("in"), input)) return r;
  if (!p.Start(argv, dir.File("out"), {"CN_ERR_FILE=" + dir.File("err"), "CN_IN_FILE=" + dir.File("in")})) return r;
  const int status = p.Wait(10000);
  if (status == -1) p.Stop(500);
  r.code = testsupport::ExitCode(status);
  r.out = testsupport::ReadFile(dir.File("out"));
  r.err = testsupport::ReadFile(dir.File("err"));
  return r;
}

size_t LineCount(const std::string& text) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

const char* const kTools[] = {"protoc/cn-protoc", "pack/cn-pack", "refserver/cn-refserver", "demo/cn-demo",
                              "bridge-end/cn-bridge-end"};

TEST(ToolsCli, HelpShowsUsageOptionsAndAnExample) {
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    Result r = RunTool(tool, {"--help"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("usage: cn-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("example"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" -"), std::string::npos) << "options are listed:\n" << r.out;
  }
}

TEST(ToolsCli, BadInputFailsWithOneLineThatSaysWhy) {
  testsupport::TempDir dir("cn-cli-files");
  const std::string text = dir.File("notes.txt"), broken = dir.File("broken.xml"), desc = dir.File("game.bin"),
                    badJson = dir.File("bad.json"), badScript = dir.File("bad-script.txt"),
                    missing = dir.File("missing");
  ASSERT_TRUE(testsupport::WriteFile(text, "not an archive, not a description\n"));
  ASSERT_TRUE(testsupport::WriteFile(broken, "<protocol name=\"x\"><struct name=\"S\">\n"));
  ASSERT_TRUE(testsupport::WriteFile(badJson, "{\"noSuchField\": 1}\n"));
  ASSERT_TRUE(testsupport::WriteFile(badScript, "on 1000 dance\n"));
  const char* src = getenv("CN_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  Result compiled = RunTool("protoc/cn-protoc", {"compile", std::string(src) + "/examples/game.xml", "-o", desc});
  ASSERT_EQ(compiled.code, 0) << compiled.err;

  struct Case {
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"protoc/cn-protoc", {}},
      {"protoc/cn-protoc", {"transmogrify"}},
      {"protoc/cn-protoc", {"compile", missing, "-o", dir.File("x.bin")}},
      {"protoc/cn-protoc", {"compile", broken, "-o", dir.File("x.bin")}},
      {"protoc/cn-protoc", {"compile", broken}},
      {"protoc/cn-protoc", {"dump", text}},
      {"protoc/cn-protoc", {"decode", desc, "2", "1000", "--hex", "zz"}},
      {"protoc/cn-protoc", {"encode", desc, "2", "1000", badJson}},
      {"protoc/cn-protoc", {"encode", desc, "2", "4242", badJson}},
      {"pack/cn-pack", {}},
      {"pack/cn-pack", {"shrink"}},
      {"pack/cn-pack", {"create"}},
      {"pack/cn-pack", {"create", dir.File("out.pak"), missing}},
      {"pack/cn-pack", {"list", text}},
      {"pack/cn-pack", {"extract", missing}},
      {"pack/cn-pack", {"create", dir.File("out.pak"), "-C"}},
      {"refserver/cn-refserver", {"--frobnicate"}},
      {"refserver/cn-refserver", {"--port", "x"}},
      {"refserver/cn-refserver", {"--port", "70000"}},
      {"refserver/cn-refserver", {"--proto", missing}},
      {"refserver/cn-refserver", {"--key", "abc"}},
      {"refserver/cn-refserver", {"--fault", "sometimes"}},
      {"refserver/cn-refserver", {"--script", badScript}},
      {"refserver/cn-refserver", {"--account", "nobody"}},
      {"refserver/cn-refserver", {"--account-port"}},
      {"demo/cn-demo", {"--bogus"}},
      {"demo/cn-demo", {"--proxy"}},
      {"demo/cn-demo", {"--proxy", "gopher://127.0.0.1:70"}},
      {"demo/cn-demo", {"--proxy", "socks5://127.0.0.1:99999"}},
      {"demo/cn-demo", {"--proxy", "socks4://user:pw@127.0.0.1:1080"}},
      {"bridge-end/cn-bridge-end", {"--frob"}},
      {"bridge-end/cn-bridge-end", {"--count", "many"}},
      {"bridge-end/cn-bridge-end", {"1000:zz"}},
      {"bridge-end/cn-bridge-end", {"--echo", "--no-recv"}},
  };
  for (const Case& c : cases) {
    std::string shown = c.tool;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    Result r = RunTool(c.tool, c.args);
    EXPECT_GT(r.code, 0) << "a non-zero exit status (-1: it did not end)";
    // 126 and 127 are the shell's own: the tool did not start at all.
    EXPECT_TRUE(r.code != 126 && r.code != 127) << "the tool did not start: " << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_GT(r.err.size(), 10u) << "the line says why: " << r.err;
  }
}

// The convention of the servers and the demo, case by case: the exit status
// (0 done, 1 the job failed, 2 a usage error), the one line that says why,
// and no secret echoed in it.
TEST(ToolsCli, ServersAndDemoFollowTheConvention) {
  testsupport::TempDir dir("cn-cli-convention");
  const std::string missing = dir.File("missing"), password = dir.File("password");
  ASSERT_TRUE(testsupport::WriteFile(password, "s3cret\n"));
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    int code;
    std::string says;  // in standard output for status 0, else in standard error
  } cases[] = {
      {"refserver/cn-refserver", {"--version"}, 0, "cn-refserver 0."},
      {"refserver/cn-refserver", {"--port", "70000"}, 2, "cn-refserver: --port: 70000 is out of range (0 to 65535)"},
      {"refserver/cn-refserver", {"--port", "0x10"}, 2, "--port: '0x10' is not a decimal number"},
      {"refserver/cn-refserver", {"--kiv-byvalue1", "256"}, 2, "--kiv-byvalue1: 256 is out of range (0 to 255)"},
      {"refserver/cn-refserver", {"--key", "0011"}, 2, "--key: the key is 16 bytes (32 hex digits), not 2"},
      {"refserver/cn-refserver",
       {"--account-port", "0", "--account", "20071:s3cret"},
       2,
       "--account: give the number only; the password goes in --password-file"},
      {"refserver/cn-refserver",
       {"--account-port", "0", "--account", "20071", "--password-file", missing},
       2,
       "--password-file " + missing + ": cannot be read"},
      {"refserver/cn-refserver", {"--proto", missing}, 2, "--proto " + missing + ": cannot be read"},
      {"refserver/cn-refserver", {"--proto", "-", "--script", "-"}, 2, "only one of --proto, --script and"},
      {"refserver/cn-refserver", {"--bind", "10.0.0.1"}, 1, "only loopback addresses"},
      {"bridge-end/cn-bridge-end", {"--version"}, 0, "cn-bridge-end 0."},
      {"bridge-end/cn-bridge-end", {"--count", "-1"}, 2, "--count: -1 is out of range (0 to 2147483647)"},
      {"bridge-end/cn-bridge-end", {"1000:0z"}, 2, "'z' at character 2 is not a hex digit"},
      {"bridge-end/cn-bridge-end", {"--echo", "--no-recv"}, 2, "--echo needs the packages read"},
      {"demo/cn-demo", {"--version"}, 0, "cn-demo 0."},
      {"demo/cn-demo",
       {"--proxy", "socks5://demo:s3cret@127.0.0.1:1080"},
       2,
       "--proxy: the password goes in --proxy-password-file"},
      {"demo/cn-demo", {"--password-file", missing}, 2, "--password-file " + missing + ": cannot be read"},
      {"demo/cn-demo", {"--password-file", "-", "--proxy-password-file", "-"}, 2, "cannot both read standard input"},
      {"demo/cn-demo",
       {"--proxy", "socks4://127.0.0.1:1080", "--proxy-password-file", password},
       2,
       "a password needs a socks5:// or http:// proxy with a user"},
      {"demo/cn-demo", {"--tools-dir", dir.path(), "--no-bridge"}, 1, "demo: FAILED at step 1 ("},
  };
  for (const Case& c : cases) {
    std::string shown = c.tool;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    Result r = RunTool(c.tool, c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.out.find(c.says), 0u) << r.out;
      EXPECT_TRUE(r.err.empty()) << r.err;
    } else if (c.code == 2) {
      EXPECT_TRUE(r.out.empty()) << r.out;
      EXPECT_EQ(LineCount(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << "no secret is repeated: " << r.err;
    } else {
      // A failed job: a tool says why on standard error, the demo in the
      // last line of its transcript.
      EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.err;
    }
  }
}

// The convention of the tools on the shared command line, as programs: per
// tool and arguments the exit status, a part of standard output and of
// standard error (each empty when not given).
TEST(ToolsCli, ConventionTable) {
  const char* src = getenv("CN_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  testsupport::TempDir dir("cn-cli-convention");
  const std::string game = std::string(src) + "/examples/game.xml", desc = dir.File("game.bin");
  ASSERT_EQ(RunTool("protoc/cn-protoc", {"compile", game, "-o", desc}).code, 0);
  const std::string bare = dir.File("bare.xml"), twoErrors = dir.File("two.xml"), big = dir.File("big.xml");
  ASSERT_TRUE(testsupport::WriteFile(bare,
                                     "<protocol name='b'>\n<struct name='S'><field name='dwA' type='uint'/></struct>\n"
                                     "<library id='1'><message id='5' type='S'/></library>\n</protocol>\n"));
  ASSERT_TRUE(testsupport::WriteFile(
      twoErrors, "<protocol name='t'>\n<include file='" + std::string(src) +
                     "/examples/base.xml'/>\n"
                     "<struct name='S'>\n  <field name='iA' type='integer'/>\n  <field name='dwB' type='ushort'/>\n"
                     "</struct>\n</protocol>\n"));
  ASSERT_TRUE(testsupport::WriteFile(big,
                                     "<protocol name='t'>\n<include file='" + std::string(src) +
                                         "/examples/base.xml'/>\n"
                                         "<struct name='S'><field name='abyA' type='uchar' count='50000'/></struct>\n"
                                         "<library id='1'>\n  <message id='7' type='S'/></library>\n</protocol>\n"));
  ASSERT_TRUE(testsupport::WriteFile(dir.File("a.txt"), "packed text"));
  const std::string chat = "{\"byChannel\":1,\"dwFrom\":7,\"szText\":\"hi\"}";
  const std::string version = std::string(" ") + CN_TEST_PROJECT_VERSION + "\n";
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out, err;
  } cases[] = {
      {"protoc/cn-protoc", {"--version"}, "", 0, "cn-protoc" + version, ""},
      {"pack/cn-pack", {"--version"}, "", 0, "cn-pack" + version, ""},
      {"protoc/cn-protoc", {"compile", "--help"}, "", 0, "usage: cn-protoc compile", ""},
      {"protoc/cn-protoc", {"decode", "-h"}, "", 0, "--hex", ""},
      {"pack/cn-pack", {"extract", "--help"}, "", 0, "usage: cn-pack extract", ""},
      {"protoc/cn-protoc",
       {"compile", game, "-o", desc, "--frob"},
       "",
       2,
       "",
       "cn-protoc: The following argument was not expected: --frob (see cn-protoc compile --help)"},
      {"pack/cn-pack", {"list"}, "", 2, "", "cn-pack: ARCHIVE is required (see cn-pack list --help)"},
      {"pack/cn-pack", {"dance"}, "", 2, "", "cn-pack: unknown command 'dance'"},
      // The module's log lines on standard error only when asked for.
      {"pack/cn-pack",
       {"list", dir.File("none.pak"), "-v"},
       "",
       1,
       "",
       "]open package(" + dir.File("none.pak") + ") failed\ncn-pack: not a readable package archive"},
      // '-' for standard input and output.
      {"protoc/cn-protoc", {"compile", game, "-o", "-"}, "", 0, std::string("game\0", 5), ""},
      {"protoc/cn-protoc",
       {"compile", "-", "-o", dir.File("stdin.bin"), "--allow-missing-connection-messages"},
       "<protocol name='s'><struct name='S'/><library id='1'><message id='1' type='S'/></library></protocol>",
       0,
       "",
       ""},
      {"protoc/cn-protoc", {"dump", "-"}, testsupport::ReadFile(desc), 0, "message 1028 \"game_key\"", ""},
      {"protoc/cn-protoc", {"encode", desc, "2", "1000"}, chat, 0, "01 00 00 00 07 00 00 00 03 68 69 00\n", ""},
      {"protoc/cn-protoc",
       {"encode", desc, "2", "1000", "-", "-o", "-"},
       chat,
       0,
       std::string("\x01\0\0\0\x07", 5),
       ""},
      {"protoc/cn-protoc",
       {"decode", desc, "2", "1000", "-"},
       std::string("\x01\0\0\0\x07\0\0\0\x03hi\0", 12),
       0,
       "\"szText\": \"hi\"",
       ""},
      {"pack/cn-pack",
       {"create", "-", "-C", dir.path(), "a.txt"},
       "",
       0,
       std::string("a.txt\0", 6),
       "packed 1 file (11 bytes) into standard output"},
      // Decimal numbers with their field named; 01000 is 1000, not 512.
      {"protoc/cn-protoc",
       {"decode", desc, "2", "01000", "--hex", "010000000700000003686900"},
       "",
       0,
       "\"dwFrom\": 7",
       ""},
      {"protoc/cn-protoc",
       {"decode", desc, "2", "0x3e8", "--hex", "00"},
       "",
       2,
       "",
       "MSGID: '0x3e8' is not a decimal number"},
      {"protoc/cn-protoc", {"encode", desc, "2", "70000"}, "", 2, "", "MSGID: 70000 is out of range (1 to 65535)"},
      {"protoc/cn-protoc",
       {"compile", game, "-o", dir.File("p.bin"), "--pack", "3"},
       "",
       2,
       "",
       "--pack: must be 0, 1, 2, 4 or 8"},
      {"protoc/cn-protoc",
       {"encode", desc, "2", "1000"},
       "{\"byChannel\":300}",
       1,
       "",
       "cn-protoc: field 'byChannel': 300 is out of range (0 to 255)\n"},
      {"protoc/cn-protoc",
       {"decode", desc, "2", "1000", "--hex", "0g"},
       "",
       2,
       "",
       "--hex: 'g' at character 2 is not a hex digit"},
      // The schema checks.
      {"protoc/cn-protoc",
       {"compile", bare, "-o", dir.File("bare.bin")},
       "",
       1,
       "",
       bare + ":3:1: library 1 lacks the game key message 1028"},
      {"protoc/cn-protoc",
       {"compile", bare, "-o", dir.File("bare.bin"), "--allow-missing-connection-messages"},
       "",
       0,
       "",
       ""},
      {"protoc/cn-protoc",
       {"compile", twoErrors, "-o", dir.File("two.bin")},
       "",
       1,
       "",
       twoErrors + ":4:3: unknown type 'integer'\n" + twoErrors +
           ":5:3: field name 'dwB' does not start with 'w', the prefix of ushort\n"},
      {"protoc/cn-protoc",
       {"compile", big, "-o", dir.File("big.bin")},
       "",
       1,
       "",
       big + ":5:3: message 7 of library 1 has a host record of 50,000 bytes ('S'); the connection decodes a "
             "received record into at most 49,152 bytes\n"},
  };
  for (const Case& c : cases) {
    std::string shown = c.tool;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    Result r = RunTool(c.tool, c.args, c.input);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.out.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (c.err.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Without -v the module's line stays away.
  Result quiet = RunTool("pack/cn-pack", {"list", dir.File("none.pak")});
  EXPECT_EQ(quiet.err, "cn-pack: not a readable package archive: " + dir.File("none.pak") + "\n");
  // What went to standard output is a description and an archive.
  Result d = RunTool("protoc/cn-protoc", {"compile", game, "-o", "-"});
  ASSERT_EQ(d.code, 0);
  EXPECT_EQ(d.out, testsupport::ReadFile(desc));
  Result a = RunTool("pack/cn-pack", {"create", "-", "-C", dir.path(), "a.txt"});
  Result l = RunTool("pack/cn-pack", {"list", "-"}, a.out);
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find("\ta.txt\n"), std::string::npos) << l.out;
}

// The tools keep the module's log out of their folder: no client.log beside
// them after a run that reads a package and a description.
TEST(ToolsCli, NoLogFileBesideTheTools) {
  const char* src = getenv("CN_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  testsupport::TempDir dir("cn-cli-log");
  ASSERT_TRUE(testsupport::WriteFile(dir.File("bad.pak"), std::string(40, 'x')));
  for (const char* tool : {"protoc/cn-protoc", "pack/cn-pack"}) {
    const std::string tooldir = ToolPath(tool).substr(0, ToolPath(tool).rfind('/'));
    std::remove((tooldir + "/client.log").c_str());
  }
  RunTool("protoc/cn-protoc", {"compile", std::string(src) + "/examples/game.xml", "-o", dir.File("g.bin")});
  RunTool("protoc/cn-protoc", {"dump", dir.File("bad.pak")});
  RunTool("protoc/cn-protoc", {"decode", dir.File("g.bin"), "1", "1000", "--hex", "ff"});
  RunTool("pack/cn-pack", {"list", dir.File("bad.pak")});
  // The module makes its default file at load, before a tool's main() turns
  // it off (and so removes it): a tool that another test runs meanwhile may
  // hold one for a moment. A file that stays is one a tool kept.
  for (const char* tool : {"protoc/cn-protoc", "pack/cn-pack"}) {
    SCOPED_TRACE(tool);
    const std::string log = ToolPath(tool).substr(0, ToolPath(tool).rfind('/')) + "/client.log";
    bool present = true;
    for (int i = 0; i < 300 && present; ++i) {
      present = testsupport::PathExists(log);
      if (present) cn::platform::SleepMs(10);
    }
    EXPECT_FALSE(present) << log << " stayed for 3 s";
  }
}

}  // namespace
