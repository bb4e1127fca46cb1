// The web fetch against a real HTTP server on loopback (python3's), started
// by the test in a temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/integration/web/web_caller.h"
#include "tests/support/process.h"
#include "tests/support/test_os.h"

namespace {

// Runs OpenHttpUrl against a small Python server and checks the text it returns, the request head
// it sends and how it fails. The fixture gives each test its own directory, port and server
// process, and skips the test where the interpreter is missing. Success and failure both leave an
// array in text, which the test frees with delete[]. Four of the tests then check that the count
// of open web handles is back at zero.
const char kPython[] = "/usr/bin/python3";

// Serves a directory; "/headers" answers with the request's own head, so a
// test can see what the client sent.
const char kServer[] =
    "import http.server, sys, os\n"
    "class H(http.server.SimpleHTTPRequestHandler):\n"
    "    def do_GET(self):\n"
    "        if self.path == '/headers':\n"
    "            body = str(self.headers).encode()\n"
    "            self.send_response(200)\n"
    "            self.send_header('Content-Length', str(len(body)))\n"
    "            self.end_headers()\n"
    "            self.wfile.write(body)\n"
    "        else:\n"
    "            super().do_GET()\n"
    "os.chdir(sys.argv[2])\n"
    "http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n";

// Numbers and commas cut to n characters, so Pattern(5) is "0,1,2". The content changes with
// position, which makes a lost or repeated block visible where a run of one letter would hide it.
std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += std::to_string(i) + ",";
  s.resize(n);
  return s;
}

class OpenHttpUrlTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite; the variables stay unset for the rest of the
  // process.
  static void SetUpTestSuite() {
    // The fetch follows the system's proxy settings; none may lie between the
    // test and its loopback server.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      testsupport::UnsetEnv(v);
  }

  // The files are written before the server starts, because it runs the script from this directory
  // and serves the same directory. A skip or a failed assertion here keeps the test body from
  // running.
  void SetUp() override {
    if (!testsupport::HaveProgram(kPython)) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("server.py"), kServer));
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("long.txt"), Pattern(10000)));
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("short.txt"), "a short resource\n"));
    port_ = testsupport::FreeLoopbackPort();
    ASSERT_TRUE(server_.Start({kPython, dir_.File("server.py"), std::to_string(port_), dir_.path()},
                              dir_.File("server.log")));
    // A started process may not be listening yet; without this wait the first fetch could be
    // refused. On a timeout the server's log goes into the message.
    ASSERT_TRUE(testsupport::WaitForPort(port_, 10000)) << testsupport::ReadFile(dir_.File("server.log"));
  }

  // The path follows the port digits directly, so it must begin with a slash.
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Members are destroyed in reverse order, so the server object goes before the directory it
  // serves and logs to.
  testsupport::TempDir dir_{"cn-web"};
  testsupport::Process server_;
  uint16_t port_ = 0;
  WebCaller net_;
};

TEST_F(OpenHttpUrlTest, LongResourceGivesItsFirst4095Bytes) {
  char* text = nullptr;
  ASSERT_TRUE(net_.OpenHttpUrl(Url("/long.txt").c_str(), text));
  ASSERT_NE(text, nullptr);
  // With the terminator that makes 4096 bytes; the other 5905 characters of the file are dropped
  // without an error.
  EXPECT_EQ(std::strlen(text), 4095u);
  EXPECT_EQ(std::string(text), Pattern(10000).substr(0, 4095));
  delete[] text;
  EXPECT_EQ(cn::platform::WebOpenHandles(), 0);
}

TEST_F(OpenHttpUrlTest, ShortResourceIsReadWhole) {
  char* text = nullptr;
  ASSERT_TRUE(net_.OpenHttpUrl(Url("/short.txt").c_str(), text));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "a short resource\n");
  delete[] text;
  EXPECT_EQ(cn::platform::WebOpenHandles(), 0);
}

TEST_F(OpenHttpUrlTest, SendsTheUserAgentAndAsksForAFreshCopy) {
  char* text = nullptr;
  ASSERT_TRUE(net_.OpenHttpUrl(Url("/headers").c_str(), text));
  ASSERT_NE(text, nullptr);
  // Copied so that the array can be freed before the checks, which still print the head when they
  // fail.
  std::string head(text);
  delete[] text;
  EXPECT_NE(head.find("User-Agent: Microsoft Internet Explorer"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos) << head;
  EXPECT_NE(head.find("Pragma: no-cache"), std::string::npos) << head;
}

TEST_F(OpenHttpUrlTest, MissingResourceOpensAndGivesTheServersPage) {
  // Any answer of the server counts as opened; the text is its error page.
  char* text = nullptr;
  ASSERT_TRUE(net_.OpenHttpUrl(Url("/no-such-file").c_str(), text));
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("404"), std::string::npos) << text;
  delete[] text;
}

TEST_F(OpenHttpUrlTest, UnreachablePortFailsWithTheLibrarysText) {
  // Nothing is started on this port, so the connection has no listener to reach.
  uint16_t closed = testsupport::FreeLoopbackPort();
  std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/x";
  char* text = nullptr;
  EXPECT_FALSE(net_.OpenHttpUrl(url.c_str(), text));
  ASSERT_NE(text, nullptr);
  // Bounded, because strlen would run past the array if the terminator were missing.
  size_t n = strnlen(text, 256);
  EXPECT_LT(n, 256u) << "the failure text must end inside its 256 bytes";
  EXPECT_GT(n, 0u) << "the library explains the failure";
  delete[] text;
  EXPECT_EQ(cn::platform::WebOpenHandles(), 0);
}

TEST_F(OpenHttpUrlTest, NonWebSchemeIsRefused) {
  // A local file is not a web resource: it is never read.
  std::string url = "file://" + dir_.File("short.txt");
  char* text = nullptr;
  EXPECT_FALSE(net_.OpenHttpUrl(url.c_str(), text));
  // A refusal also has to supply a text, which must not contain the file's content.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).find("a short resource"), std::string::npos);
  delete[] text;
  EXPECT_EQ(cn::platform::WebOpenHandles(), 0);
}

}  // namespace
