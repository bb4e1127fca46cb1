// A connection that fails says why. A description that does not load: the
// log names the path looked for and what was wrong. A server not reached:
// GetLastNetErr() keeps the proxy's result (or the socket error of a direct
// connect), one log line names the step, and NetworkErrorText reads the code.
// Against real proxies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/package_bytes.h"
#include "tests/support/process.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/test_os.h"
#include "tests/support/net_test_env.h"

namespace {

using testsupport::WaitFor;

// The one line of a failed connect logged since reader's mark.
std::vector<std::string> ConnectLines(const testsupport::NetLogReader& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.Lines())
    if (line.rfind("connect to ", 0) == 0) out.push_back(line);
  return out;
}

// The lines of a failed load, each case in a fresh folder as the current one.
TEST(LoadFailure, TheLogNamesThePathAndTheCause) {
  ASSERT_TRUE(InitWinSock());
  testsupport::WorkDir compiled;  // only for a valid description's bytes
  ASSERT_TRUE(compiled.error().empty()) << compiled.error();
  const std::string description = testsupport::ReadFile(compiled.DescriptionPath());
  ASSERT_FALSE(description.empty());
  std::string onlyLibrary2;
  {
    std::string err;
    std::vector<char> bytes;
    ASSERT_TRUE(cn::tool::protoc::CompileSchemaText(R"(<?xml version="1.0"?>
<protocol name="half"><struct name="SB"><field name="by" type="uchar"/></struct>
  <library id="2" name="client"><message id="1" name="ping" type="SB"/></library></protocol>)",
                                                    "half.xml", 0, &bytes, nullptr, &err))
        << err;
    onlyLibrary2.assign(bytes.begin(), bytes.end());
  }
  testsupport::PackageBytes withDescription, withoutDescription;
  withDescription.AddFile("protocol/ov_cproto.bin", onlyLibrary2);
  withoutDescription.AddFile("protocol/other.bin", description);
  const std::string notFound =
      "protocol description protocol/ov_cproto.bin not found: in no package of data\\package.cfg";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path in the folder, bytes
    std::vector<std::string> expect;                         // lines besides the error name
  } cases[] = {
      // (The missing list itself is said once per process; see the file system's tests.)
      {"list names a missing package",
       {{"data/package.cfg", "missing.pak\n"}},
       {"package list data\\package.cfg names data\\missing.pak, which does not exist: skipped",
        notFound + " (0 opened) and not on disk"}},
      {"no package holds the description",
       {{"data/package.cfg", "game.pak\n"}, {"data/game.pak", withoutDescription.Build()}},
       {notFound + " (1 opened) and not on disk"}},
      {"damaged package",
       {{"data/package.cfg", "bad.pak\n"}, {"data/bad.pak", "PACK"}},
       {"package data\\bad.pak is damaged: 4 bytes, no 16-byte package header", "Open package error: data\\bad.pak",
        notFound + " (0 opened) and not on disk"}},
      {"damaged description on disk",
       {{"protocol/ov_cproto.bin", "not a description"}},
       {"protocol description protocol/ov_cproto.bin from the disk is damaged or not a description file "
        "(wrong size, magic or version)"}},
      {"description without library 1",
       {{"data/package.cfg", "game.pak\n"}, {"data/game.pak", withDescription.Build()}},
       {"protocol description protocol/ov_cproto.bin from package data\\game.pak: library 1 is missing or damaged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WorkDir work(false);
    testsupport::MakeDir("data");
    for (const auto& f : c.files) ASSERT_TRUE(testsupport::WriteFile(f.first, f.second)) << f.first;
    testsupport::NetLogReader log;
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), 9, nullptr));
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_FAILED; }, 5000));
    EXPECT_EQ(net->GetLastErr(), NETWORK_ERR_INIT_NEW_NET_MSG_FAILED);
    CNetwork::Destroy(net);
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
      if (!line.empty() && line.rfind("package list data\\package.cfg not found", 0) != 0) lines.push_back(line);
    std::vector<std::string> expect = c.expect;
    // The error's own name stands before its cause.
    size_t at = c.expect.size() - 1;
    expect.insert(expect.begin() + static_cast<long>(at), "NETWORK_ERR_INIT_NEW_NET_MSG_FAILED");
    EXPECT_EQ(lines, expect);
  }
  UnInitWinSock();
}

// A connect that fails at one step, and what the connection says of it.
struct FailureCase {
  const char* name;
  std::unique_ptr<testsupport::ProxyPeer> (*start)();  // null: no proxy
  int16_t type;
  const char* password;
  int netErr;        // expected GetLastNetErr(); 0: a socket error (> 0)
  const char* step;  // "failed at <step>: <detail>"
  const char* detail;
};

// Connects to a closed port through each case's proxy and checks the code
// kept and the one log line.
void ExpectEachFailureNamed(const std::vector<FailureCase>& cases) {
  ASSERT_TRUE(InitWinSock());
  testsupport::WorkDir work;
  ASSERT_TRUE(work.error().empty()) << work.error();
  const uint16_t closed = testsupport::FreeLoopbackPort();
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<testsupport::ProxyPeer> peer;
    uint16_t proxyPort = testsupport::FreeLoopbackPort();
    if (c.start) {
      peer = c.start();
      if (peer->absent()) {
        ADD_FAILURE() << "proxy program missing: " << peer->why();
        continue;
      }
      ASSERT_TRUE(peer->running()) << peer->why();
      proxyPort = peer->port();
    }
    proxycfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.type = c.type;
    cfg.socks4.ip = cfg.socks5.ip = cfg.tunnel.ip = cn::platform::DottedToAddress("127.0.0.1");
    cfg.socks4.port = cfg.socks5.port = cfg.tunnel.port = proxyPort;
    strcpy(cfg.socks5.user, "cngamer");
    strcpy(cfg.tunnel.user, "cngamer");
    snprintf(cfg.socks5.password, sizeof cfg.socks5.password, "%s", c.password);
    snprintf(cfg.tunnel.password, sizeof cfg.tunnel.password, "%s", c.password);
    testsupport::NetLogReader log;
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), closed, &cfg));
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_FAILED; }, 20000));
    EXPECT_EQ(net->GetLastErr(), NETWORK_ERR_CONNECT_FAILED);
    const int netErr = net->GetLastNetErr();
    CNetwork::Destroy(net);
    if (c.netErr == 0)
      EXPECT_GT(netErr, 0) << "a socket error";
    else
      EXPECT_EQ(netErr, c.netErr);
    std::vector<std::string> lines = ConnectLines(log);
    ASSERT_EQ(lines.size(), 1u) << (peer ? peer->LogText() : "");
    const std::string head = "connect to 127.0.0.1:" + std::to_string(closed) + " failed at " + c.step + ": ";
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    // Then what went wrong there, in the words of the proxy's code.
    EXPECT_EQ(lines[0].substr(head.size(), std::string(c.detail).size()), c.detail) << lines[0];
    const int proxyCode = c.netErr == 0 ? -2 : c.netErr;
    EXPECT_NE(lines[0].find("(proxy result " + std::to_string(proxyCode)), std::string::npos) << lines[0];
  }
  UnInitWinSock();
}

TEST(ConnectFailure, EachStepNamedWithItsCodeAndText) {
  ExpectEachFailureNamed({
      {"refused port, direct", nullptr, PROXY_TYPE_DIRECT, "", 0, "connect",
       "the server refused the connection or did not answer"},
      {"no SOCKS5 proxy listening", nullptr, PROXY_TYPE_SOCKS5, "", -1000, "connect to the SOCKS5 proxy",
       "the proxy refused the connection or did not answer"},
      {"wrong SOCKS5 password (microsocks)", [] { return testsupport::StartMicrosocks("cngamer", "s3cret-Pw"); },
       PROXY_TYPE_SOCKS5, "wrong", -996, "SOCKS5 authentication", "the proxy refused the user name or password"},
      {"SOCKS5 proxy refuses the server (microsocks)",
       [] { return testsupport::StartMicrosocks("cngamer", "s3cret-Pw"); }, PROXY_TYPE_SOCKS5, "s3cret-Pw", -994,
       "SOCKS5 handshake", "the proxy refused to connect to the server"},
      {"SOCKS4 proxy refuses the server (dante)",
       [] { return testsupport::StartDante(testsupport::DanteMode::kNoAuth); }, PROXY_TYPE_SOCKS4, "", -998,
       "SOCKS4 handshake", "the proxy refused the request"},
  });
}

// An HTTP proxy that opens no tunnel: the step is its last status.
TEST(ConnectFailure, AnHttpProxyRefusalNamesItsStatus) {
  ExpectEachFailureNamed({{"wrong HTTP Basic password (squid)",
                           [] {
                             return testsupport::StartSquid(testsupport::SquidMode::kBasic, "cngamer", "s3cret-Pw");
                           },
                           PROXY_TYPE_HTTP, "wrong", -1999, "HTTP status 407",
                           "the proxy opened no tunnel (without authentication, with Basic and with NTLM)"}});
}

TEST(ConnectFailure, EveryErrorValueAndProxyCodeHasItsOwnText) {
  const int codes[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, -2, -3, -994, -995, -996, -997, -998, -999, -1000, -1999};
  std::vector<std::string> seen;
  for (int code : codes) {
    const char* text = NetworkErrorText(code);
    ASSERT_NE(text, nullptr);
    EXPECT_STRNE(text, NetworkErrorText(-12345)) << code;
    for (const std::string& other : seen) EXPECT_NE(other, text) << code;
    seen.push_back(text);
  }
  // The network errors lead with their own names, as the log writes them.
  EXPECT_EQ(std::string(NetworkErrorText(NETWORK_ERR_DECRYPT_FAILED)).rfind("NETWORK_ERR_DECRYPT_FAILED: ", 0), 0u);
  EXPECT_STREQ(NetworkErrorText(-4), "unknown error code");
}

// A positive GetLastNetErr() is the socket library's code: NetworkErrorText
// gives the system's words for it, as the log line does.
TEST(ConnectFailure, ASocketErrorHasTheSystemsText) {
  ASSERT_TRUE(InitWinSock());
  testsupport::WorkDir work;
  ASSERT_TRUE(work.error().empty()) << work.error();
  const uint16_t closed = testsupport::FreeLoopbackPort();
  testsupport::NetLogReader log;
  CNetwork* net = nullptr;
  ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), closed, nullptr));
  ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_FAILED; }, 5000));
  const int code = net->GetLastNetErr();
  ASSERT_GT(code, 0);
  const std::string text = NetworkErrorText(code);
  EXPECT_NE(text, "unknown error code");
  EXPECT_EQ(text, std::system_category().message(code));
  // The same words as the connect's log line.
  const std::vector<std::string> lines = ConnectLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("socket error " + std::to_string(code) + ": " + text + ")"), std::string::npos) << lines[0];
  CNetwork::Destroy(net);
  UnInitWinSock();
}

}  // namespace
