// The connection's start: what Create keeps, the socket library's version,
// and the one connect attempt with its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "proxy/proxy.h"
#include "tests/support/net_log_reader.h"
#include "tests/unit/network/connection_fixture.h"

namespace {

using nettest::Blob;
using nettest::Connection;
using nettest::kZeroKey;
using testsupport::TestNet;
using testsupport::WaitFor;

TEST(ConnectionCreate, KeepsAddressPortAndASettingsCopy) {
  ASSERT_TRUE(InitWinSock());
  std::string longAddr(300, 'h');
  TestNet* a = TestNet::Make(longAddr.c_str(), 0x12345);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a->m_szServerAddr), longAddr.substr(0, 259));
  EXPECT_EQ(a->m_wPort, 0x2345);
  proxycfg zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, memcmp(a->m_pProxyCfg, &zero, sizeof zero));
  CNetwork::Destroy(a);

  proxycfg cfg;
  memset(&cfg, 0x5C, sizeof cfg);
  cfg.type = PROXY_TYPE_SOCKS5;
  TestNet* b = TestNet::Make("127.0.0.1", 1, &cfg);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->m_pProxyCfg, &cfg);
  EXPECT_EQ(0, memcmp(b->m_pProxyCfg, &cfg, sizeof cfg));
  CNetwork::Destroy(b);
  CNetwork::Destroy(nullptr);
  UnInitWinSock();
}

TEST(ConnectionCreate, GameKeyAccessorsUseTheConnectionsOwnStorage) {
  CNetwork* net = nullptr;
  ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), 1, nullptr));
  char key[16];
  for (int i = 0; i < 16; ++i) key[i] = char(i * 3);
  EXPECT_EQ(0, memcmp(net->GetGameKey(), kZeroKey, 16));
  net->SetGameKey(key);
  key[0] = 99;
  EXPECT_NE(net->GetGameKey(), key);
  EXPECT_EQ(net->GetGameKey()[0], 0);
  EXPECT_EQ(0, memcmp(net->GetGameKey() + 1, key + 1, 15));
  CNetwork::Destroy(net);
}

TEST(SocketLibrary, RefusesAVersionOtherThan22) {
  cn::platform::SetSocketVersionForTest(0x0101);
  EXPECT_FALSE(InitWinSock());
  cn::platform::SetSocketVersionForTest(0);
  EXPECT_TRUE(InitWinSock());
  UnInitWinSock();
}

TEST_F(Connection, MissingDescriptionFailsWithError3BeforeAnyConnect) {
  testsupport::NetLogReader log;
  testsupport::WorkDir empty(false);
  ASSERT_TRUE(Create(server_.port()));
  ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_FAILED; }, 5000));
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_INIT_NEW_NET_MSG_FAILED);
  EXPECT_EQ(log.Count("NETWORK_ERR_INIT_NEW_NET_MSG_FAILED"), 1);
  EXPECT_FALSE(server_.Accept(300)) << "no connect attempt after a failed start";
  EXPECT_EQ(net_->RecvMsg(), nullptr);
  EXPECT_FALSE(net_->SendMsg(2000, Blob(1).data(), 16));
}

// Connect failures: a refused connect fails with error 4 as soon as the
// refusal arrives; an unresolvable name records error 4 at the attempt and
// fails a second later.
TEST_F(Connection, FailedConnectFailsWithError4) {
  struct Case {
    const char* name;
    std::string addr;
    bool errorAtOnce;  // an unresolvable name records 4 at the attempt, and waits
    const char* step;  // what the one log line of the failure names
    bool socketError;  // GetLastNetErr() holds the socket error (else 0)
  } cases[] = {
      {"refused", "127.0.0.1", false,
       "failed at connect: the server refused the connection or did not answer (proxy result -2, socket error ", true},
      // A label longer than 63 characters is refused by the resolver itself,
      // without asking any name server.
      {"unresolvable", std::string(100, 'x'), true,
       "failed at resolving the host name: the name does not resolve to an address", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::NetLogReader log;
    uint16_t closedPort = testsupport::FreeLoopbackPort();
    int64_t start = testsupport::NowMs();
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>(c.addr.c_str()), closedPort, nullptr));
    // A refusal may fail the connection before the state is looked at.
    ASSERT_TRUE(WaitFor(
        [&] { return net->GetState() == NETWORK_STATE_CONNECTING || net->GetState() == NETWORK_STATE_FAILED; }, 2000));
    if (c.errorAtOnce) {
      EXPECT_TRUE(WaitFor([&] { return net->GetLastErr() == NETWORK_ERR_CONNECT_FAILED; }, 500));
      EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTING);
    }
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_FAILED; }, 5000));
    int64_t elapsed = testsupport::NowMs() - start;
    if (c.errorAtOnce)
      EXPECT_GE(elapsed, 950);
    else
      EXPECT_LT(elapsed, 900) << "the refusal is the failure: no second wait";
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(net->GetLastErr(), NETWORK_ERR_CONNECT_FAILED);
    std::vector<std::string> connectLines;
    for (const std::string& line : log.Lines())
      if (line.rfind("connect to ", 0) == 0) connectLines.push_back(line);
    ASSERT_EQ(connectLines.size(), 1u) << "one line per failed connect";
    const std::string head = "connect to " + c.addr + ":" + std::to_string(closedPort) + " " + c.step;
    EXPECT_EQ(connectLines[0].rfind(head, 0), 0u) << connectLines[0];
    if (c.socketError)
      EXPECT_GT(net->GetLastNetErr(), 0);
    else
      EXPECT_EQ(net->GetLastNetErr(), 0);
    CNetwork::Destroy(net);
  }
}

TEST_F(Connection, MakesExactlyOneConnectAttempt) {
  // A SOCKS5 "proxy" that accepts and hangs up: the handshake fails, and the
  // connection must not come back for another try.
  proxycfg cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.type = PROXY_TYPE_SOCKS5;
  cfg.socks5.ip = cn::platform::DottedToAddress("127.0.0.1");
  cfg.socks5.port = server_.port();
  ASSERT_TRUE(Create(9, &cfg));
  ASSERT_TRUE(server_.Accept());
  server_.CloseClient();
  ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_FAILED; }, 5000));
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_CONNECT_FAILED);
  EXPECT_FALSE(server_.Accept(1500));
}

}  // namespace
