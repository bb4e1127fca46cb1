// Sending: the send slots, partial sends of the socket, the limits of a
// message and the send statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/test_tick.h"
#include "tests/unit/network/connection_fixture.h"

namespace {

using nettest::Blob;
using nettest::Connection;
using nettest::kZeroKey;
using nettest::Open;
using nettest::Seal;
using testsupport::Bytes;
using testsupport::Pkg;
using testsupport::TestNet;
using testsupport::WaitFor;
using testsupport::WirePkg;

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
  net->OnSlotReturned([](TestNet*) { cn::platform::SetSendLimitForTest(7); });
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
  EXPECT_EQ(log.CountStartingWith("NETWORK_ERR_PACK_MSG_FAILED"), 1);
  // An id the description does not know, a second on (a refusal repeated
  // within the second is counted into the next line instead).
  testsupport::TestTick::Skip(1000);
  EXPECT_FALSE(net_->SendMsg(3333, big, 16));
  EXPECT_EQ(log.CountStartingWith("NETWORK_ERR_PACK_MSG_FAILED"), 2);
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
      cn::platform::SleepMs(50);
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
