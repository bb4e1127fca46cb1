// CNetwork against a tiny loopback server written in the test, where the exact
// bytes, the timing of closes and the faults are under the test's control.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cn/network.h"
#include "crypto/cipher.h"
#include "platform/platform.h"
#include "proxy/proxy.h"
#include "tests/support/net_log_reader.h"
#include "tests/unit/network/net_test_env.h"

namespace {

using nettest::Bytes;
using nettest::Pkg;
using nettest::RawServer;
using nettest::TestNet;
using nettest::WaitFor;
using nettest::WirePkg;

const uint8_t kZeroKey[16] = {};

Bytes Blob(uint8_t seed) {
  Bytes b(16);
  for (int i = 0; i < 16; ++i) b[i] = uint8_t(seed * 7 + i);
  return b;
}

Bytes Seal(const Bytes& plain, const uint8_t* key) {
  Bytes out(cn::crypto::PaddedLength(int(plain.size())));
  int len = 0;
  cn::crypto::PaddedEncrypt(plain.data(), int(plain.size()), key, out.data(), len);
  out.resize(len);
  return out;
}

Bytes Open(const Bytes& sealed, const uint8_t* key) {
  Bytes out(sealed.size() + 16);
  int len = int(out.size());
  if (cn::crypto::PaddedDecrypt(sealed.data(), int(sealed.size()), key, out.data(), len) == 0) return {};
  out.resize(len);
  return out;
}

class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitWinSock());
    ASSERT_TRUE(work_.error().empty()) << work_.error();
  }
  void TearDown() override {
    CNetwork::Destroy(net_);
    UnInitWinSock();
  }
  // Creates the connection to the test server and waits until both ends see
  // each other.
  void ConnectToServer() {
    ASSERT_TRUE(CNetwork::Create(&net_, const_cast<char*>("127.0.0.1"), server_.port(), nullptr));
    ASSERT_TRUE(server_.Accept());
    ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
  }
  // Polls RecvMsg until a record comes or timeoutMs pass.
  tagCSSvrPkg* Next(int timeoutMs = 5000) {
    tagCSSvrPkg* rec = nullptr;
    WaitFor([&] { return (rec = net_->RecvMsg()) != nullptr; }, timeoutMs);
    return rec;
  }

  nettest::WorkDir work_;
  RawServer server_;
  CNetwork* net_ = nullptr;
};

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
  platform::SetSocketVersionForTest(0x0101);
  EXPECT_FALSE(InitWinSock());
  platform::SetSocketVersionForTest(0);
  EXPECT_TRUE(InitWinSock());
  UnInitWinSock();
}

TEST_F(Connection, MissingDescriptionFailsWithError3BeforeAnyConnect) {
  testsupport::NetLogReader log;
  nettest::WorkDir empty(false);
  ASSERT_TRUE(CNetwork::Create(&net_, const_cast<char*>("127.0.0.1"), server_.port(), nullptr));
  ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_FAILED; }, 5000));
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_INIT_NEW_NET_MSG_FAILED);
  EXPECT_EQ(log.Count("NETWORK_ERR_INIT_NEW_NET_MSG_FAILED"), 1);
  EXPECT_FALSE(server_.Accept(300)) << "no connect attempt after a failed start";
  EXPECT_EQ(net_->RecvMsg(), nullptr);
  EXPECT_FALSE(net_->SendMsg(2000, Blob(1).data(), 16));
}

// Connect failures: the connection stays in state 3 for about a second after
// its one attempt, then fails with error 4.
TEST_F(Connection, FailedConnectWaitsASecondThenFailsWithError4) {
  struct Case {
    const char* name;
    std::string addr;
    bool errorAtOnce;  // an unresolvable name records 4 at the attempt
    const char* step;  // what the one log line of the failure names
    bool socketError;  // GetLastNetErr() holds the socket error (else 0)
  } cases[] = {
      {"refused", "127.0.0.1", false,
       "failed at connect: the server refused the connection or did not answer (proxy result -2, socket error ",
       true},
      // A label longer than 63 characters is refused by the resolver itself,
      // without asking any name server.
      {"unresolvable", std::string(100, 'x'), true,
       "failed at resolving the host name: the name does not resolve to an address", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::NetLogReader log;
    uint16_t closedPort = testsupport::FreeLoopbackPort();
    int64_t start = nettest::NowMs();
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>(c.addr.c_str()), closedPort, nullptr));
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTING; }, 2000));
    if (c.errorAtOnce) {
      EXPECT_TRUE(WaitFor([&] { return net->GetLastErr() == NETWORK_ERR_CONNECT_FAILED; }, 500));
      EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTING);
    }
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_FAILED; }, 5000));
    int64_t elapsed = nettest::NowMs() - start;
    EXPECT_GE(elapsed, 950);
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
  cfg.socks5.ip = platform::DottedToAddress("127.0.0.1");
  cfg.socks5.port = server_.port();
  ASSERT_TRUE(CNetwork::Create(&net_, const_cast<char*>("127.0.0.1"), 9, &cfg));
  ASSERT_TRUE(server_.Accept());
  server_.CloseClient();
  ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_FAILED; }, 5000));
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_CONNECT_FAILED);
  EXPECT_FALSE(server_.Accept(1500));
}

// Destroy while the worker is stuck in a connect that never completes: the
// worker gives up on the close request and Destroy returns in about a second
// with the socket, the buffers and the codecs released, never waiting for the
// long connect budgets. The worker is never killed.
TEST(ConnectionClose, DestroyDuringAConnectThatNeverCompletes) {
  ASSERT_TRUE(InitWinSock());
  nettest::WorkDir work;
  SetProxyReadTimeout(60000);
  SetProxyConnectTimeout(60000);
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
    std::vector<platform::Socket> fillers;
    if (direct) {
      for (int i = 0; i < 2; ++i) {
        platform::Socket s = platform::SocketTcp();
        ASSERT_NE(s, platform::kInvalidSocket);
        ASSERT_EQ(0, platform::SocketSetNonBlocking(s, true));
        platform::SocketConnectStart(s, platform::DottedToAddress("127.0.0.1"), peer.port());
        fillers.push_back(s);
      }
      platform::SleepMs(50);
    }
    proxycfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.type = c.type;
    uint32_t ip = platform::DottedToAddress("127.0.0.1");
    cfg.socks5.ip = cfg.socks4.ip = cfg.tunnel.ip = ip;
    cfg.socks5.port = cfg.socks4.port = cfg.tunnel.port = peer.port();
    nettest::Held held;
    TestNet* net = TestNet::Make("127.0.0.1", direct ? peer.port() : 9, &cfg, &held);
    ASSERT_NE(net, nullptr);
    if (!direct) {
      ASSERT_TRUE(peer.Accept());
    }
    platform::SleepMs(100);  // the worker now waits for the connect or the proxy's answer
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTING);
    EXPECT_FALSE(net->SendMsg(2000, Blob(1).data(), 16)) << "nothing is queued while connecting";
    EXPECT_EQ(net->GetWritePkgs(), 0u);
    int64_t start = nettest::NowMs();
    CNetwork::Destroy(net);
    int64_t took = nettest::NowMs() - start;
    EXPECT_LT(took, 1500);
    EXPECT_FALSE(held.socket);
    EXPECT_FALSE(held.sendBuf);
    EXPECT_FALSE(held.recvBuf);
    EXPECT_FALSE(held.slotPool);
    EXPECT_FALSE(held.codecs);
    EXPECT_FALSE(held.lock);
    if (!direct) {
      EXPECT_TRUE(peer.SeesClose(1000)) << "the proxy sees the socket closed";
    }
    for (platform::Socket s : fillers) platform::SocketClose(s);
  }
  SetProxyReadTimeout(0);
  SetProxyConnectTimeout(0);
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
    platform::SocketShutdown(n->m_hSocket, 2);
    hooked = true;
  });
  ASSERT_TRUE(net->SendMsg(2000, Blob(1).data(), 16));
  ASSERT_TRUE(WaitFor([&] { return hooked.load(); }, 5000));
  EXPECT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CLOSED; }, 2000))
      << "state " << net->GetState() << ": the close request was overwritten";
  EXPECT_EQ(net->GetLastErr(), NETWORK_ERR_NET_DOWN) << "the step did fail";
}

// With every slot taken, SendMsg refuses at once and records nothing; a slot
// given back is used again.
TEST_F(Connection, AllSixtyFourSlotsInUseRefuseTheNextMessage) {
  TestNet* net = TestNet::Make("127.0.0.1", server_.port());
  ASSERT_NE(net, nullptr);
  net_ = net;
  ASSERT_TRUE(server_.Accept());
  ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
  // Taken the way SendMsg takes them, but never queued: the worker cannot
  // give them back.
  std::vector<tagCSCltPkg*> held;
  std::vector<bool> offsetSeen(64, false);
  for (int k = 0; k < 64; ++k) {
    tagCSCltPkg* slot = net->GetSendMsgBuf();
    ASSERT_NE(slot, nullptr) << k;
    ptrdiff_t off = reinterpret_cast<uint8_t*>(slot) - net->m_pSendPkgPool;
    ASSERT_EQ(off % 16400, 0);
    ASSERT_GE(off / 16400, 0);
    ASSERT_LT(off / 16400, 64);
    EXPECT_FALSE(offsetSeen[off / 16400]) << "slot handed out twice";
    offsetSeen[off / 16400] = true;
    held.push_back(slot);
  }
  EXPECT_EQ(net->GetSendMsgBuf(), nullptr);
  testsupport::NetLogReader log;
  for (int len : {16, 0}) {
    SCOPED_TRACE(len);
    EXPECT_FALSE(net->SendMsg(2000, Blob(1).data(), len));
  }
  EXPECT_EQ(net->GetLastErr(), NETWORK_ERR_NONE);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(net->GetWritePkgs(), 0u);
  EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED);
  EXPECT_TRUE(server_.Quiet(50));

  net->FreeSendMsgBuf(held.back());
  held.pop_back();
  ASSERT_TRUE(net->SendMsg(2000, Blob(2).data(), 16));
  Pkg pkg;
  ASSERT_TRUE(server_.RecvPkg(&pkg));
  EXPECT_EQ(Open(pkg.body, kZeroKey), Blob(2));
  for (tagCSCltPkg* slot : held) net->FreeSendMsgBuf(slot);
}

// A socket that takes only a few bytes per send: each step writes what the
// socket took and keeps the rest, in order, at the front of the buffer.
TEST_F(Connection, PartialSendsLeaveTheRestInOrder) {
  TestNet* net = TestNet::Make("127.0.0.1", server_.port());
  ASSERT_NE(net, nullptr);
  net_ = net;
  ASSERT_TRUE(server_.Accept());
  ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
  // From the first slot on, every send of the worker hands 7 bytes at most.
  net->OnSlotReturned([](TestNet*) { platform::SetSendLimitForTest(7); });
  const int kCount = 20;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(net->SendMsg(2000, Blob(uint8_t(i)).data(), 16)) << i;
  for (int i = 0; i < kCount; ++i) {
    Pkg pkg;
    ASSERT_TRUE(server_.RecvPkg(&pkg)) << i;
    EXPECT_EQ(pkg.id, 2000);
    EXPECT_EQ(pkg.checksum, uint16_t(16 ^ 32 ^ 2000));
    EXPECT_EQ(Open(pkg.body, kZeroKey), Blob(uint8_t(i))) << i;
  }
  EXPECT_TRUE(server_.Quiet(50));
  EXPECT_EQ(net->GetWriteBytes(), kCount * 48.0);
  EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED);
}

TEST_F(Connection, SendBeforeConnectedAndDestroyOfAFailedConnection) {
  ConnectToServer();
  server_.CloseClient();
  ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_FAILED; }, 5000));
  EXPECT_FALSE(net_->SendMsg(2000, Blob(1).data(), 16));
  EXPECT_EQ(net_->GetWritePkgs(), 0u);
  int64_t start = nettest::NowMs();
  CNetwork::Destroy(net_);
  net_ = nullptr;
  EXPECT_LT(nettest::NowMs() - start, 500);
}

TEST_F(Connection, KeyMessageAndCipherExemptionsBothWays) {
  ConnectToServer();
  // The key message is decrypted with the key in force before it: all zero.
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(0xA0 + i);
  Bytes keyBody = {0, 0, 0, 1, 0, 0, 0, 2};
  keyBody.insert(keyBody.end(), key, key + 16);
  ASSERT_TRUE(server_.Send(WirePkg(1028, Seal(keyBody, kZeroKey))));
  tagCSSvrPkg* rec = Next();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->stHead.shMsgID, 1028);
  EXPECT_EQ(rec->stHead.wBodyLen, 24);
  EXPECT_EQ(0, memcmp(net_->GetGameKey(), key, 16));

  struct Case {
    int16_t id;
    bool sentEncrypted, receivedEncrypted;
  } cases[] = {{2000, true, true},   {1001, true, false},  {1006, false, true},
               {1064, false, true},  {1022, false, false}, {1023, false, false},
               {1612, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Bytes blob = Blob(uint8_t(c.id));
    ASSERT_TRUE(net_->SendMsg(c.id, blob.data(), 16));
    Pkg pkg;
    ASSERT_TRUE(server_.RecvPkg(&pkg));
    EXPECT_EQ(pkg.id, c.id);
    EXPECT_EQ(pkg.headLen, 16);
    EXPECT_EQ(pkg.checksum, uint16_t(16 ^ pkg.bodyLen ^ uint16_t(c.id)));
    EXPECT_EQ(pkg.reserved, Bytes(8, 0));
    // The padding is random, so the ciphertext is judged by what it opens to.
    EXPECT_EQ(c.sentEncrypted ? Open(pkg.body, key) : pkg.body, blob);
    if (c.sentEncrypted) {
      EXPECT_EQ(pkg.body.size(), 32u);
    }

    Bytes back = Blob(uint8_t(c.id + 1));
    ASSERT_TRUE(server_.Send(WirePkg(c.id, c.receivedEncrypted ? Seal(back, key) : back)));
    rec = Next();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->stHead.shMsgID, c.id);
    EXPECT_EQ(Bytes(rec->abyBody, rec->abyBody + rec->stHead.wBodyLen), back);
  }
  // 1059 is never encrypted by the client either.
  ASSERT_TRUE(net_->SendMsg(1059, Blob(3).data(), 16));
  Pkg pkg;
  ASSERT_TRUE(server_.RecvPkg(&pkg));
  EXPECT_EQ(pkg.body, Blob(3));
}

// The key and the ping delay are read at fixed places of the shared receive
// record; a key or ping answer too short to reach them (a description that
// gives them fewer bytes) must not hand over what an earlier record left there.
TEST(ConnectionKey, KeyAndPingAnswersTooShortChangeNothing) {
  ASSERT_TRUE(InitWinSock());
  testsupport::TempDir schemaDir("cn-net-schema");
  std::string schema = nettest::TestSchema();
  const std::pair<std::string, std::string> shortened[] = {
      {"<message id=\"1028\" name=\"key\" type=\"SKey\"/>",
       "<message id=\"1028\" name=\"key\" type=\"STiny\"/>"},
      {"<message id=\"1\" name=\"pong\" type=\"SPing\"/>",
       "<message id=\"1\" name=\"pong\" type=\"STiny\"/>"}};
  for (const auto& change : shortened) {
    size_t at = schema.find(change.first);
    ASSERT_NE(at, std::string::npos) << change.first;
    schema.replace(at, change.first.size(), change.second);
  }
  schema.replace(schema.find("<library id=\"1\""), 0,
                 "<struct name=\"STiny\"><field name=\"wTiny\" type=\"ushort\"/></struct>\n");
  schema.replace(schema.find("<message id=\"2000\" name=\"blob\""), 0,
                 "<message id=\"2005\" name=\"keylike\" type=\"SKey\"/>\n");
  const std::string schemaPath = schemaDir.File("short_key.xml");
  FILE* f = fopen(schemaPath.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(schema.data(), 1, schema.size(), f);
  fclose(f);
  {
    nettest::WorkDir work(true, schemaPath);
    ASSERT_TRUE(work.error().empty()) << work.error();
    RawServer server;
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
    auto next = [&](int16_t id) {
      tagCSSvrPkg* rec = nullptr;
      WaitFor([&] { return (rec = net->RecvMsg()) != nullptr; }, 5000);
      return rec && rec->stHead.shMsgID == id ? int(rec->stHead.wBodyLen) : -1;
    };
    EXPECT_TRUE(server.Accept());
    EXPECT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
    // A full 24-byte record first: its bytes 4 to 23 stay in the record.
    Bytes full = {0, 0, 0, 1, 0x7F, 0x7F, 0x7F, 0x7F};
    for (int i = 0; i < 16; ++i) full.push_back(uint8_t(0xA0 + i));
    EXPECT_TRUE(server.Send(WirePkg(2005, Seal(full, kZeroKey))));
    EXPECT_EQ(24, next(2005));
    EXPECT_TRUE(server.Send(WirePkg(1028, Seal({0, 7}, kZeroKey))));
    EXPECT_EQ(2, next(1028));
    EXPECT_EQ(0, memcmp(net->GetGameKey(), kZeroKey, 16)) << "a key taken from an older record";
    EXPECT_TRUE(server.Send(WirePkg(1, {0, 7})));
    EXPECT_EQ(2, next(1));
    EXPECT_EQ(0u, net->GetDelay()) << "a delay taken from an older record";
    CNetwork::Destroy(net);
  }
  UnInitWinSock();
}

TEST_F(Connection, PingOnTheWireAndTheDelayOfItsAnswer) {
  ConnectToServer();
  EXPECT_TRUE(server_.Quiet(200)) << "no ping while pings are off";
  net_->SetPing(true);
  Pkg ping;
  ASSERT_TRUE(server_.RecvPkg(&ping));
  EXPECT_EQ(ping.headLen, 16);
  EXPECT_EQ(ping.bodyLen, 8);
  EXPECT_EQ(ping.id, 1);
  EXPECT_EQ(ping.checksum, 0x19);
  EXPECT_EQ(ping.reserved, Bytes(8, 0));
  ASSERT_EQ(ping.body.size(), 8u);
  EXPECT_EQ(nettest::Get32(ping.body.data()), 0u);
  uint32_t sent = nettest::Get32(ping.body.data() + 4);
  uint32_t now = platform::TickCount();
  EXPECT_LT(uint32_t(now - sent), 1000u) << "the body carries the client's tick";
  EXPECT_TRUE(server_.Quiet(300)) << "the next ping waits 8 s of quiet";
  EXPECT_EQ(net_->GetWritePkgs(), 0u) << "pings are not counted";
  platform::SleepMs(40);
  ASSERT_TRUE(server_.Send(WirePkg(1, ping.body)));
  tagCSSvrPkg* rec = Next();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->stHead.shMsgID, 1);
  EXPECT_GE(net_->GetDelay(), 40u);
  EXPECT_LT(net_->GetDelay(), 5000u);
}

TEST_F(Connection, SendEdgeCasesAndStatistics) {
  ConnectToServer();
  testsupport::NetLogReader log;
  // A length of 0 queues a head-only package, nothing encoded or encrypted.
  ASSERT_TRUE(net_->SendMsg(2000, nullptr, 0));
  Pkg pkg;
  ASSERT_TRUE(server_.RecvPkg(&pkg));
  EXPECT_EQ(pkg.id, 2000);
  EXPECT_EQ(pkg.bodyLen, 0);
  // 16,374 encoded bytes encrypt to exactly 16,384; one more does not fit.
  static uint8_t big[16375];
  memset(big, 0x33, sizeof big);
  ASSERT_TRUE(net_->SendMsg(2004, big, 16374));
  ASSERT_TRUE(server_.RecvPkg(&pkg));
  EXPECT_EQ(pkg.bodyLen, 16384);
  EXPECT_EQ(Open(pkg.body, kZeroKey), Bytes(big, big + 16374));
  EXPECT_FALSE(net_->SendMsg(2003, big, 16375));
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_PACK_MSG_FAILED);
  EXPECT_EQ(log.Count("NETWORK_ERR_PACK_MSG_FAILED"), 1);
  // An id the description does not know.
  EXPECT_FALSE(net_->SendMsg(3333, big, 16));
  EXPECT_EQ(log.Count("NETWORK_ERR_PACK_MSG_FAILED"), 2);
  EXPECT_TRUE(server_.Quiet(100)) << "refused messages are not sent";
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);

  EXPECT_EQ(net_->GetWritePkgs(), 2u);
  EXPECT_EQ(net_->GetWriteBytes(), 16.0 + 16400.0);
  Bytes a = WirePkg(2000, Seal(Blob(1), kZeroKey)), b = WirePkg(1022, Blob(2));
  ASSERT_TRUE(server_.Send(a));
  ASSERT_TRUE(server_.Send(b));
  ASSERT_NE(Next(), nullptr);
  ASSERT_NE(Next(), nullptr);
  EXPECT_EQ(net_->GetReadPkgs(), 2u);
  EXPECT_EQ(net_->GetReadBytes(), double(a.size() + b.size()));
}

TEST_F(Connection, ReceiveFailuresDropOnePackageAndGoOn) {
  ConnectToServer();
  struct Case {
    const char* name;
    Bytes wire;
    _NETWORK_ERROR error;
    const char* log;
  } cases[] = {
      {"not whole blocks", WirePkg(2000, Bytes(13, 1)), NETWORK_ERR_DECRYPT_FAILED,
       "NETWORK_ERR_DECRYPT_FAILED"},
      {"garbage blocks", WirePkg(2000, Bytes(32, 0x77)), NETWORK_ERR_DECRYPT_FAILED,
       "NETWORK_ERR_DECRYPT_FAILED"},
      {"unknown id", WirePkg(3333, Seal(Blob(1), kZeroKey)), NETWORK_ERR_UNPACK_MSG_FAILED,
       "NETWORK_ERR_UNPACK_MSG_FAILED"},
      {"short record", WirePkg(1022, Bytes(5, 1)), NETWORK_ERR_UNPACK_MSG_FAILED,
       "NETWORK_ERR_UNPACK_MSG_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::NetLogReader log;
    // The package count runs on over the cases: wait for this case's two.
    const unsigned long before = net_->GetReadPkgs();
    ASSERT_TRUE(server_.Send(c.wire));
    ASSERT_TRUE(server_.Send(WirePkg(1023, Blob(9))));
    ASSERT_TRUE(WaitFor([&] { return net_->GetReadPkgs() >= before + 2; }, 5000));
    // The bad package is dropped on the way: the same call gives the next.
    tagCSSvrPkg* rec = net_->RecvMsg();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->stHead.shMsgID, 1023);
    EXPECT_EQ(net_->GetLastErr(), c.error);
    std::vector<std::string> lines;
    for (const std::string& l : log.Lines())
      if (!l.empty()) lines.push_back(l);
    std::vector<std::string> want = {c.log, "Unpack error! free recv msg."};
    EXPECT_EQ(lines, want);
    EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
    EXPECT_EQ(net_->RecvMsg(), nullptr) << "nothing more";
  }
}

TEST_F(Connection, TimeStampedMessageGetsTheReceiveTime) {
  ConnectToServer();
  Bytes body = Blob(4);
  uint32_t before = platform::MultimediaTime();
  ASSERT_TRUE(server_.Send(WirePkg(1059, body)));
  tagCSSvrPkg* rec = Next();
  uint32_t after = platform::MultimediaTime();
  ASSERT_NE(rec, nullptr);
  for (int i = 0; i < 16; ++i) {
    if (i < 8 || i >= 12) {
      EXPECT_EQ(rec->abyBody[i], body[i]) << i;
    }
  }
  uint32_t stamp = nettest::Get32(rec->abyBody + 8);
  EXPECT_LE(uint32_t(stamp - before), uint32_t(after - before));
}

// A server that closes, or breaks the framing, fails the connection; what
// was received before is still delivered.
TEST_F(Connection, StreamFaultsFailTheConnectionAndKeepWhatArrived) {
  struct Case {
    const char* name;
    Bytes tail;  // sent after two good packages
    bool close;
    _NETWORK_ERROR error;
    const char* log;
  };
  const Bytes third = WirePkg(1022, Blob(5));
  Case cases[] = {
      {"close mid-package", Bytes(third.begin(), third.begin() + 20), true, NETWORK_ERR_NET_DOWN, "NETWORK_ERR_NET_DOWN, recv len = 0"},
      {"head length 17", WirePkg(1022, {}, 17), false, NETWORK_ERR_BAD_HEAD_LEN,
       "NETWORK_ERR_BAD_HEAD_LEN"},
      {"body length 49153", WirePkg(1022, {}, 16, 49153), false, NETWORK_ERR_BAD_BODY_LEN,
       "NETWORK_ERR_BAD_BODY_LEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::NetLogReader log;
    RawServer server;
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
    Bytes all = WirePkg(1022, Blob(1));
    Bytes second = WirePkg(1023, Blob(2));
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), c.tail.begin(), c.tail.end());
    ASSERT_TRUE(server.Send(all));
    if (c.close) server.CloseClient();
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_FAILED; }, 5000));
    EXPECT_EQ(net->GetLastErr(), c.error);
    EXPECT_EQ(net->GetLastNetErr(), 0);
    EXPECT_EQ(log.Count(c.log), 1);
    tagCSSvrPkg* rec = net->RecvMsg();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->stHead.shMsgID, 1022);
    rec = net->RecvMsg();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->stHead.shMsgID, 1023);
    EXPECT_EQ(net->RecvMsg(), nullptr);
    CNetwork::Destroy(net);
  }
}

TEST_F(Connection, FullRingHoldsPackagesBackAndLosesNone) {
  ConnectToServer();
  testsupport::NetLogReader log;
  const int kCount = 150;  // 150 x 40,016 bytes: about twice the ring
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) {
      Bytes body(40000, uint8_t(i));
      body[0] = uint8_t(i >> 8);
      body[1] = uint8_t(i);
      Bytes sealed = Seal(body, kZeroKey);
      if (!server_.Send(WirePkg(2002, sealed))) return;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return log.Count("receive message buffer is not enough!") > 0; }, 10000));
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
  int got = 0;
  while (got < kCount) {
    tagCSSvrPkg* rec = Next();
    ASSERT_NE(rec, nullptr) << "after " << got;
    ASSERT_EQ(rec->stHead.wBodyLen, 40000);
    ASSERT_EQ(rec->abyBody[0] << 8 | rec->abyBody[1], got);
    ++got;
  }
  sender.join();
  EXPECT_EQ(net_->GetReadPkgs(), unsigned(kCount));
}

TEST_F(Connection, PartialSendsAndAllSlotsInUseKeepOrder) {
  ConnectToServer();
  // The server reads nothing yet: the socket buffers and the send byte buffer
  // fill, then the 64 slots, then SendMsg refuses.
  static uint8_t rec[16374];
  int sent = 0;
  for (;;) {
    rec[0] = uint8_t(sent >> 8);
    rec[1] = uint8_t(sent);
    if (!net_->SendMsg(2004, rec, sizeof rec)) {
      // Give the worker time to move what it can, then try once more.
      platform::SleepMs(50);
      if (!net_->SendMsg(2004, rec, sizeof rec)) break;
    }
    ++sent;
    ASSERT_LT(sent, 100000);
  }
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_NONE) << "full slots are not an error";
  EXPECT_GT(sent, 64);
  for (int i = 0; i < sent; ++i) {
    Pkg pkg;
    ASSERT_TRUE(server_.RecvPkg(&pkg)) << i;
    Bytes plain = Open(pkg.body, kZeroKey);
    ASSERT_EQ(plain.size(), sizeof rec);
    ASSERT_EQ(plain[0] << 8 | plain[1], i & 0xFFFF);
  }
  EXPECT_TRUE(server_.Quiet(100));
  EXPECT_EQ(net_->GetWriteBytes(), double(sent) * 16400);
  EXPECT_TRUE(net_->SendMsg(2004, rec, sizeof rec)) << "slots come back once written";
}

}  // namespace
