// The command line of every tool, run as a program: --help shows the usage
// with its options and an example; bad input ends with a non-zero status and
// one line that says why, on standard error, with nothing on standard output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

struct Result {
  int code = -1;  // -1: still running after the time-out (then stopped)
  std::string out, err;
};

std::string ToolPath(const std::string& relative) {
  const char* bin = getenv("CN_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/" + relative;
}

// Runs a tool with standard output and standard error kept apart.
Result RunTool(const std::string& tool, const std::vector<std::string>& args) {
  testsupport::TempDir dir("cn-cli");
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$CN_ERR_FILE\"", ToolPath(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Process p;
  Result r;
  if (!p.Start(argv, dir.File("out"), {"CN_ERR_FILE=" + dir.File("err")})) return r;
  const int status = p.Wait(10000);
  if (status == -1) p.Stop(500);
  r.code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
      {"refserver/cn-refserver", {"--account-port", "0", "--account", "20071:s3cret"}, 2,
       "--account: give the number only; the password goes in --password-file"},
      {"refserver/cn-refserver", {"--account-port", "0", "--account", "20071", "--password-file", missing}, 2,
       "--password-file " + missing + ": cannot be read"},
      {"refserver/cn-refserver", {"--proto", missing}, 2, "--proto " + missing + ": cannot be read"},
      {"refserver/cn-refserver", {"--proto", "-", "--script", "-"}, 2, "only one of --proto, --script and"},
      {"refserver/cn-refserver", {"--bind", "10.0.0.1"}, 1, "only loopback addresses"},
      {"bridge-end/cn-bridge-end", {"--version"}, 0, "cn-bridge-end 0."},
      {"bridge-end/cn-bridge-end", {"--count", "-1"}, 2, "--count: -1 is out of range (0 to 2147483647)"},
      {"bridge-end/cn-bridge-end", {"1000:0z"}, 2, "'z' at character 2 is not a hex digit"},
      {"bridge-end/cn-bridge-end", {"--echo", "--no-recv"}, 2, "--echo needs the packages read"},
      {"demo/cn-demo", {"--version"}, 0, "cn-demo 0."},
      {"demo/cn-demo", {"--proxy", "socks5://demo:s3cret@127.0.0.1:1080"}, 2,
       "--proxy: the password goes in --proxy-password-file"},
      {"demo/cn-demo", {"--password-file", missing}, 2, "--password-file " + missing + ": cannot be read"},
      {"demo/cn-demo", {"--password-file", "-", "--proxy-password-file", "-"}, 2, "cannot both read standard input"},
      {"demo/cn-demo", {"--proxy", "socks4://127.0.0.1:1080", "--proxy-password-file", password}, 2,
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

}  // namespace
