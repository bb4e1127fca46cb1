// A login that fails says why: GetLastErr() names the step, GetLastNetErr()
// keeps the socket error or the proxy's result, LoginErrorText and
// NetworkErrorText read them, and one log line names the step and the cause.
// Against the reference server's account service and real SOCKS5 proxies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cn/login.h"
#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/test_tick.h"

namespace {

const int kAccount = 20071;
const char kPassword[] = "dragon wings of the north";
const char kReady[] = "account service listening on ";

// The login lines logged since the reader's mark.
std::vector<std::string> LoginLines(const testsupport::NetLogReader& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.Lines())
    if (line.rfind("login", 0) == 0) out.push_back(line);
  return out;
}

class LoginFailure : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitWinSock()); }
  void TearDown() override {
    // A case that drove the tick gives it back.
    testsupport::TestTick::Restore();
    UnInitWinSock();
  }

  uint16_t StartServer(const std::vector<std::string>& extra = {}) {
    server_.reset(new testsupport::RefServerPeer);
    const std::string passwords = server_->WriteTempFile("passwords", std::string(kPassword) + "\n");
    std::vector<std::string> opts = {"--account-port",  "0",      "--account", std::to_string(kAccount),
                                     "--password-file", passwords};
    opts.insert(opts.end(), extra.begin(), extra.end());
    EXPECT_TRUE(server_->Start(opts)) << server_->Log();
    EXPECT_TRUE(server_->WaitForLines(kReady, 1, 5000)) << server_->Log();
    if (server_->Lines(kReady).empty()) return 0;
    return static_cast<uint16_t>(atoi(server_->Lines(kReady)[0].c_str() + strlen(kReady)));
  }
  // Polls until judged or Update fails: the result, or -3.
  int Poll(CLoginSocket& login) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int r = LOGIN_RESULT_PENDING;
    while (r == LOGIN_RESULT_PENDING && std::chrono::steady_clock::now() < until) {
      if (!login.Update()) return -3;
      r = login.GetResult();
    }
    return r;
  }
  static proxycfg Socks5(uint16_t port, const char* user, const char* password) {
    proxycfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.type = PROXY_TYPE_SOCKS5;
    cfg.socks5.ip = cn::platform::DottedToAddress("127.0.0.1");
    cfg.socks5.port = port;
    snprintf(cfg.socks5.user, sizeof cfg.socks5.user, "%s", user);
    snprintf(cfg.socks5.password, sizeof cfg.socks5.password, "%s", password);
    return cfg;
  }

  std::unique_ptr<testsupport::RefServerPeer> server_;
};

// Each way a login fails before or while it talks to the account service.
TEST_F(LoginFailure, EachStepSaysWhy) {
  const uint16_t port = StartServer();
  ASSERT_NE(port, 0);
  const uint16_t closed = testsupport::FreeLoopbackPort();
  auto micro = testsupport::StartMicrosocks("player", "proxy-pass");
  ASSERT_FALSE(micro->absent()) << "microsocks is missing (scripts/packages/proxy.txt)";
  ASSERT_TRUE(micro->running()) << micro->why();
  const proxycfg wrongProxyPassword = Socks5(micro->port(), "player", "not-it");
  const proxycfg proxyDown = Socks5(closed, "player", "proxy-pass");
  const std::string at = "login to 127.0.0.1:";
  struct Case {
    const char* name;
    std::string host;
    uint16_t port;
    const proxycfg* cfg;
    int account;
    int form;
    int stage;         // where it fails: 0 Connect, 1 LoginKIV, 2 polling
    int err;           // GetLastErr()
    int netErr;        // GetLastNetErr(); 1: a socket error (> 0)
    std::string line;  // the start of the one log line
  } cases[] = {
      {"account service down", "127.0.0.1", closed, nullptr, kAccount, 0, 0, LOGIN_ERR_CONNECT, 1,
       at + std::to_string(closed) +
           " failed at connect: the server refused the connection or did not answer (proxy result -2, socket error "},
      {"proxy down", "127.0.0.1", port, &proxyDown, kAccount, 0, 0, LOGIN_ERR_CONNECT, -1000,
       at + std::to_string(port) +
           " failed at connect to the SOCKS5 proxy: the proxy refused the connection or did not answer (proxy result "
           "-1000, socket error "},
      {"wrong proxy password", "127.0.0.1", port, &wrongProxyPassword, kAccount, 0, 0, LOGIN_ERR_CONNECT, -996,
       at + std::to_string(port) +
           " failed at SOCKS5 authentication: the proxy refused the user name or password (proxy result -996)"},
      // A label longer than 63 characters is refused by the resolver itself,
      // without asking any name server.
      {"host name", std::string(100, 'x'), port, nullptr, kAccount, 0, 0, LOGIN_ERR_RESOLVE, 0,
       "login to " + std::string(100, 'x') + ":" + std::to_string(port) +
           " failed at resolving the host name: the name does not resolve to an address"},
      {"account below 10001", "127.0.0.1", port, nullptr, 10000, 0, 1, LOGIN_ERR_ACCOUNT, 0,
       at + std::to_string(port) + " failed at building the request: account number 10000 is below 10001"},
      {"password form", "127.0.0.1", port, nullptr, kAccount, 7, 1, LOGIN_ERR_PASSWORD, 0,
       at + std::to_string(port) + " failed at building the request: password form 7 is not 0 (text), 1 (MD5) or 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure's line is limited to one a second for its kind: a second
    // on, this case's is due.
    testsupport::TestTick::Skip(1000);
    testsupport::NetLogReader log;
    CLoginSocket login;
    login.Init(c.host.c_str(), c.port, c.cfg);
    const bool connected = login.Connect();
    EXPECT_EQ(connected, c.stage > 0);
    if (connected) {
      EXPECT_EQ(login.GetLastErr(), LOGIN_ERR_NONE);
      EXPECT_FALSE(login.LoginKIV(c.account, reinterpret_cast<const unsigned char*>(kPassword), c.form));
    }
    EXPECT_EQ(login.GetLastErr(), c.err);
    if (c.netErr == 1)
      EXPECT_GT(login.GetLastNetErr(), 0);
    else
      EXPECT_EQ(login.GetLastNetErr(), c.netErr);
    EXPECT_STRNE(LoginErrorText(login.GetLastErr()), "unknown error code");
    if (login.GetLastNetErr() != 0) {
      EXPECT_STRNE(NetworkErrorText(login.GetLastNetErr()), "unknown error code");
    }
    const std::vector<std::string> lines = LoginLines(log);
    ASSERT_EQ(lines.size(), 1u) << "one line per failure";
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    login.Close();
  }
  // Update without a connection says so too: once, however often the
  // game polls within the second.
  testsupport::TestTick::Skip(1000);
  testsupport::NetLogReader log;
  CLoginSocket idle;
  idle.Init("127.0.0.1", port, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(idle.Update());
  EXPECT_EQ(idle.GetLastErr(), LOGIN_ERR_NOT_CONNECTED);
  EXPECT_EQ(LoginLines(log),
            std::vector<std::string>{at + std::to_string(port) +
                                     " failed at polling: no connection to the account server (Connect failed or was "
                                     "not called)"});
}

// The account service's answers: a refused password and a closed
// connection, each logged once however often the game polls.
TEST_F(LoginFailure, TheServersAnswerSaysWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* password;
    int result;
    int err;
    std::string line;  // after "login to 127.0.0.1:PORT failed at "
  } cases[] = {
      {"wrong password",
       {},
       "dragon tail",
       LOGIN_RESULT_FAILED,
       LOGIN_ERR_REFUSED,
       "the reply to account 20071: the server refused the account or password"},
      {"server closes",
       {"--account-mode", "close"},
       kPassword,
       -3,
       LOGIN_ERR_CLOSED,
       "reading the reply: the server closed the connection (0 bytes of a reply received)"},
      {"malformed reply",
       {"--account-mode", "command-38"},
       kPassword,
       LOGIN_RESULT_FAILED,
       LOGIN_ERR_MALFORMED,
       "the reply to account 20071: the reply is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestTick::Skip(1000);  // this case's line is due
    const uint16_t port = StartServer(c.options);
    ASSERT_NE(port, 0);
    testsupport::NetLogReader log;
    CLoginSocket login;
    login.Init("127.0.0.1", port, nullptr);
    ASSERT_TRUE(login.Connect());
    ASSERT_TRUE(login.LoginKIV(kAccount, reinterpret_cast<const unsigned char*>(c.password), LOGIN_PASSWORD_TEXT));
    EXPECT_EQ(Poll(login), c.result) << server_->Log();
    for (int i = 0; i < 5; ++i) login.GetResult();
    EXPECT_EQ(login.GetLastErr(), c.err);
    EXPECT_STRNE(LoginErrorText(c.err), "unknown error code");
    std::vector<std::string> lines;
    for (const std::string& line : LoginLines(log))
      if (line.rfind("login: the password", 0) != 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << "one line, however often the reply is judged";
    const std::string head = "login to 127.0.0.1:" + std::to_string(port) + " failed at " + c.line;
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    login.Close();
  }
}

// Only the first 16 characters of a password count, as the account service
// takes them: a longer one still logs in, and the log says once that it was
// cut.
TEST_F(LoginFailure, APasswordOverSixteenCharactersIsLoggedAsCut) {
  const uint16_t port = StartServer();
  ASSERT_NE(port, 0);
  testsupport::NetLogReader log;
  const char* cut = "login: the password is longer than 16 characters; only its first 16 count (the rest is ignored)";
  for (const char* password : {"dragon wings of the south", kPassword}) {
    SCOPED_TRACE(password);
    CLoginSocket login;
    login.Init("127.0.0.1", port, nullptr);
    ASSERT_TRUE(login.Connect());
    ASSERT_TRUE(login.LoginKIV(kAccount, reinterpret_cast<const unsigned char*>(password), LOGIN_PASSWORD_TEXT));
    EXPECT_EQ(Poll(login), LOGIN_RESULT_ACCEPTED) << server_->Log();
    EXPECT_EQ(login.GetLastErr(), LOGIN_ERR_NONE);
    login.Close();
  }
  EXPECT_EQ(log.Count(cut), 1) << "once";
  // Sixteen characters or fewer: no line.
  testsupport::NetLogReader after;
  CLoginSocket login;
  login.Init("127.0.0.1", port, nullptr);
  ASSERT_TRUE(login.Connect());
  ASSERT_TRUE(login.LoginKIV(kAccount, reinterpret_cast<const unsigned char*>("dragon wings of "), 0));
  EXPECT_EQ(Poll(login), LOGIN_RESULT_ACCEPTED);
  EXPECT_EQ(after.Count(cut), 0);
}

}  // namespace
