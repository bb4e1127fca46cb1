// The game key and the ping: the key message, which messages go encrypted
// either way, and the ping on the wire with the delay of its answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/unit/network/connection_fixture.h"

namespace {

using nettest::Blob;
using nettest::Connection;
using nettest::kZeroKey;
using nettest::Open;
using nettest::Seal;
using testsupport::Bytes;
using testsupport::Pkg;
using testsupport::RawServer;
using testsupport::WaitFor;
using testsupport::WirePkg;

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
  } cases[] = {{2000, true, true},   {1001, true, false},  {1006, false, true}, {1064, false, true},
               {1022, false, false}, {1023, false, false}, {1612, false, false}};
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
  std::string schema = testsupport::TestSchema();
  const std::pair<std::string, std::string> shortened[] = {
      {"<message id=\"1028\" name=\"key\" type=\"SKey\"/>", "<message id=\"1028\" name=\"key\" type=\"STiny\"/>"},
      {"<message id=\"1\" name=\"pong\" type=\"SPing\"/>", "<message id=\"1\" name=\"pong\" type=\"STiny\"/>"}};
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
    testsupport::WorkDir work(true, schemaPath);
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
  EXPECT_EQ(testsupport::Get32(ping.body.data()), 0u);
  uint32_t sent = testsupport::Get32(ping.body.data() + 4);
  uint32_t now = cn::platform::TickCount();
  EXPECT_LT(uint32_t(now - sent), 1000u) << "the body carries the client's tick";
  EXPECT_TRUE(server_.Quiet(300)) << "the next ping waits 8 s of quiet";
  EXPECT_EQ(net_->GetWritePkgs(), 0u) << "pings are not counted";
  cn::platform::SleepMs(40);
  ASSERT_TRUE(server_.Send(WirePkg(1, ping.body)));
  tagCSSvrPkg* rec = Next();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->stHead.shMsgID, 1);
  EXPECT_GE(net_->GetDelay(), 40u);
  EXPECT_LT(net_->GetDelay(), 5000u);
}

}  // namespace
