// Closing: Destroy during a connect that never completes, a close request
// during a failing step, and Destroy of a failed connection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "proxy/proxy.h"
#include "tests/support/net_log_reader.h"
#include "tests/unit/network/connection_fixture.h"

namespace {

using nettest::Blob;
using nettest::Connection;
using testsupport::RawServer;
using testsupport::TestNet;
using testsupport::WaitFor;

// Destroy while the worker is stuck in a connect that never completes: the
// worker gives up on the close request and Destroy returns in about a second
// with the socket, the buffers and the codecs released, never waiting for the
// long connect budgets. The worker is never killed. The log blames no
// server for the game's own close: one line names the close, none a failure.
TEST(ConnectionClose, DestroyDuringAConnectThatNeverCompletes) {
  ASSERT_TRUE(InitWinSock());
  testsupport::WorkDir work;
  cn::proxy::SetProxyReadTimeout(60000);
  cn::proxy::SetProxyConnectTimeout(60000);
  struct Case {
    const char* name;
    int16_t type;  // PROXY_TYPE_DIRECT: the server itself never completes the connect
  } cases[] = {{"TCP connect to a server whose backlog is full", PROXY_TYPE_DIRECT},
               {"silent SOCKS5 proxy", PROXY_TYPE_SOCKS5},
               {"silent SOCKS4 proxy", PROXY_TYPE_SOCKS4},
               {"silent HTTP proxy", PROXY_TYPE_HTTP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool direct = c.type == PROXY_TYPE_DIRECT;
    // A backlog of 0 takes one connection; with it filled (and never
    // accepted) the system drops further connection requests, so a connect
    // stays pending.
    RawServer peer(direct ? 0 : 8);
    std::vector<cn::platform::Socket> fillers;
    if (direct) {
      for (int i = 0; i < 2; ++i) {
        cn::platform::Socket s = cn::platform::SocketTcp();
        ASSERT_NE(s, cn::platform::kInvalidSocket);
        ASSERT_EQ(0, cn::platform::SocketSetNonBlocking(s, true));
        cn::platform::SocketConnectStart(s, cn::platform::DottedToAddress("127.0.0.1"), peer.port());
        fillers.push_back(s);
      }
      cn::platform::SleepMs(50);
    }
    proxycfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.type = c.type;
    uint32_t ip = cn::platform::DottedToAddress("127.0.0.1");
    cfg.socks5.ip = cfg.socks4.ip = cfg.tunnel.ip = ip;
    cfg.socks5.port = cfg.socks4.port = cfg.tunnel.port = peer.port();
    testsupport::NetLogReader log;
    testsupport::Held held;
    TestNet* net = TestNet::Make("127.0.0.1", direct ? peer.port() : 9, &cfg, &held);
    ASSERT_NE(net, nullptr);
    if (!direct) {
      ASSERT_TRUE(peer.Accept());
    }
    cn::platform::SleepMs(100);  // the worker now waits for the connect or the proxy's answer
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTING);
    EXPECT_FALSE(net->SendMsg(2000, Blob(1).data(), 16)) << "nothing is queued while connecting";
    EXPECT_EQ(net->GetWritePkgs(), 0u);
    int64_t start = testsupport::NowMs();
    CNetwork::Destroy(net);
    int64_t took = testsupport::NowMs() - start;
    EXPECT_LT(took, 1500);
    std::vector<std::string> lines;
    for (const std::string& l : log.Lines())
      if (l.rfind("connect to ", 0) == 0 || l.rfind("NETWORK_ERR", 0) == 0) lines.push_back(l);
    const std::string port = std::to_string(direct ? peer.port() : 9);
    const std::vector<std::string> want = {"connect to 127.0.0.1:" + port +
                                           " given up: the connection was closed while connecting"};
    EXPECT_EQ(lines, want);
    EXPECT_EQ(held.lastNetErr, 0) << "no error of the server kept";
    EXPECT_FALSE(held.socket);
    EXPECT_FALSE(held.sendBuf);
    EXPECT_FALSE(held.recvBuf);
    EXPECT_FALSE(held.slotPool);
    EXPECT_FALSE(held.codecs);
    EXPECT_FALSE(held.lock);
    if (!direct) {
      EXPECT_TRUE(peer.SeesClose(1000)) << "the proxy sees the socket closed";
    }
    for (cn::platform::Socket s : fillers) cn::platform::SocketClose(s);
  }
  cn::proxy::SetProxyReadTimeout(0);
  cn::proxy::SetProxyConnectTimeout(0);
  UnInitWinSock();
}

// The game's thread asks for a close while the worker is inside a transfer
// step that then fails: the failure must not replace the close request, or
// the worker would idle in state 1 and never end. The request is stored from
// inside the step, right after the worker has copied a slot, and the socket
// is shut so that the write of the same step fails.
TEST_F(Connection, CloseRequestedDuringAFailingStepIsNotLost) {
  TestNet* net = TestNet::Make("127.0.0.1", server_.port());
  ASSERT_NE(net, nullptr);
  net_ = net;
  ASSERT_TRUE(server_.Accept());
  ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
  std::atomic<bool> hooked{false};
  net->OnSlotReturned([&](TestNet* n) {
    n->SetState(NETWORK_STATE_CLOSING);
    cn::platform::SocketShutdown(n->m_hSocket, 2);
    hooked = true;
  });
  ASSERT_TRUE(net->SendMsg(2000, Blob(1).data(), 16));
  ASSERT_TRUE(WaitFor([&] { return hooked.load(); }, 5000));
  EXPECT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CLOSED; }, 2000))
      << "state " << net->GetState() << ": the close request was overwritten";
  EXPECT_EQ(net->GetLastErr(), NETWORK_ERR_NET_DOWN) << "the step did fail";
}

TEST_F(Connection, SendBeforeConnectedAndDestroyOfAFailedConnection) {
  ConnectToServer();
  server_.CloseClient();
  ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_FAILED; }, 5000));
  EXPECT_FALSE(net_->SendMsg(2000, Blob(1).data(), 16));
  EXPECT_EQ(net_->GetWritePkgs(), 0u);
  int64_t start = testsupport::NowMs();
  CNetwork::Destroy(net_);
  net_ = nullptr;
  EXPECT_LT(testsupport::NowMs() - start, 500);
}

}  // namespace
