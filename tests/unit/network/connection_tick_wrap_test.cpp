// The millisecond tick wraps at 32 bits every 49.7 days: a connection made,
// refused, kept alive or timed across the wrap behaves as anywhere else. The
// seam's tick is driven by the test: held or running from just before the
// wrap, and moved on in steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/test_tick.h"
#include "tests/unit/network/connection_fixture.h"

namespace {

using testsupport::Bytes;
using testsupport::Pkg;
using testsupport::RawServer;
using testsupport::WaitFor;
using testsupport::WirePkg;

using testsupport::TestTick;

// The fixture's end gives the system's tick back.
typedef nettest::Connection TickWrap;

// The connect step that follows the start: the start sets the deadline to the
// tick, the step after it connects. With the start at the last tick before
// the wrap, the next tick must count as later.
TEST_F(TickWrap, AConnectionStartedAtTheLastTickBeforeTheWrapConnects) {
  TestTick::Hold(0xFFFFFFFFu);
  ASSERT_TRUE(Create(server_.port()));
  ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_CONNECTING; }, 5000));
  TestTick::Run(0xFFFFFFFFu);
  ASSERT_TRUE(server_.Accept());
  EXPECT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_CONNECTED; }, 5000))
      << "state " << net_->GetState() << " at tick " << TestTick::Now();
}

// A failed connect a second before the wrap (a name that does not resolve:
// the failure that waits out its second; a refusal fails at once): its
// deadline is the last tick before the wrap, and the connection fails once
// the tick has wrapped past it.
TEST_F(TickWrap, AFailedConnectASecondBeforeTheWrapFails) {
  const uint32_t attempt = 0xFFFFFFFFu - 1000;
  // A label longer than 63 characters is refused by the resolver itself,
  // without asking any name server.
  const std::string unresolvable(100, 'x');
  // The start at the tick before, the one attempt at `attempt` (the first
  // step after the start's tick), both held there.
  TestTick::Hold(attempt - 1);
  ASSERT_TRUE(CNetwork::Create(&net_, const_cast<char*>(unresolvable.c_str()), server_.port(), nullptr));
  ASSERT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_CONNECTING; }, 5000));
  TestTick::Hold(attempt);
  // The error is kept at once, while the state stays 3 for the second.
  ASSERT_TRUE(WaitFor([&] { return net_->GetLastErr() == NETWORK_ERR_CONNECT_FAILED; }, 5000));
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTING);
  TestTick::Run(attempt);
  EXPECT_TRUE(WaitFor([&] { return net_->GetState() == NETWORK_STATE_FAILED; }, 5000))
      << "state " << net_->GetState() << " at tick " << TestTick::Now();
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_CONNECT_FAILED);
}

// Keep-alives and the idle time across the wrap: a ping just before it, none
// 4 s later (after the wrap), the next 8 s after the first; the idle time
// and the delay of a ping's answer measured across the wrap.
TEST_F(TickWrap, KeepAliveIdleTimeAndDelayAcrossTheWrap) {
  TestTick::Run(0xFFFFFFFFu - 100);
  ConnectToServer();
  net_->SetPing(true);
  Pkg first;
  ASSERT_TRUE(server_.RecvPkg(&first));
  ASSERT_EQ(first.id, 1);
  const uint32_t sentAt = testsupport::Get32(first.body.data() + 4);
  EXPECT_GT(sentAt, 0xFFFFFFFFu - 1000) << "sent before the wrap";

  // The answer comes back after the wrap, 250 ms after the ping.
  TestTick::Skip(250);
  ASSERT_TRUE(server_.Send(WirePkg(1, first.body)));
  tagCSSvrPkg* rec = Next();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->stHead.shMsgID, 1);
  EXPECT_GE(net_->GetDelay(), 250u);
  EXPECT_LT(net_->GetDelay(), 5000u);
  // Idle since that answer, which came in after the wrap.
  TestTick::Skip(3000);
  EXPECT_GE(net_->GetRecvIdleMs(), 3000u);
  EXPECT_LT(net_->GetRecvIdleMs(), 8000u);

  // 4 s after the ping (SetPing wakes the worker to look at the tick again):
  // too early for the next.
  TestTick::Run(sentAt + 4000);
  net_->SetPing(true);
  EXPECT_TRUE(server_.Quiet(300)) << "a ping 4 s after the last";
  TestTick::Run(sentAt + 8001);
  net_->SetPing(true);
  Pkg second;
  ASSERT_TRUE(server_.RecvPkg(&second));
  EXPECT_EQ(second.id, 1);
  const uint32_t secondAt = testsupport::Get32(second.body.data() + 4);
  EXPECT_LT(secondAt, 0x10000u) << "sent after the wrap";
  EXPECT_GE(uint32_t(secondAt - sentAt), 8001u);
  EXPECT_LT(uint32_t(secondAt - sentAt), 12000u);
}

}  // namespace
