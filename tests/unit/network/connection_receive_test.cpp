// Receiving: bad packages dropped one at a time, the time stamp, faults of
// the stream, and a full receive ring.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/test_os.h"
#include "tests/support/test_tick.h"
#include "tests/unit/network/connection_fixture.h"

namespace {

using nettest::Blob;
using nettest::Connection;
using nettest::kZeroKey;
using nettest::Seal;
using testsupport::Bytes;
using testsupport::RawServer;
using testsupport::WaitFor;
using testsupport::WirePkg;

TEST_F(Connection, ReceiveFailuresDropOnePackageAndGoOn) {
  ConnectToServer();
  struct Case {
    const char* name;
    Bytes wire;
    _NETWORK_ERROR error;
    const char* log;
    const char* why;  // the line after it that says why ("": none)
  } cases[] = {
      {"not whole blocks", WirePkg(2000, Bytes(13, 1)), NETWORK_ERR_DECRYPT_FAILED, "NETWORK_ERR_DECRYPT_FAILED", ""},
      {"garbage blocks", WirePkg(2000, Bytes(32, 0x77)), NETWORK_ERR_DECRYPT_FAILED, "NETWORK_ERR_DECRYPT_FAILED", ""},
      {"unknown id", WirePkg(3333, Seal(Blob(1), kZeroKey)), NETWORK_ERR_UNPACK_MSG_FAILED,
       "NETWORK_ERR_UNPACK_MSG_FAILED",
       "RecvMsg 3333 (16 bytes) refused: message 3333 of library 1: the description has no such message (the "
       "server's schema is newer than this client's description, or it is another game's)"},
      {"short record", WirePkg(1022, Bytes(5, 1)), NETWORK_ERR_UNPACK_MSG_FAILED, "NETWORK_ERR_UNPACK_MSG_FAILED",
       "RecvMsg 1022 (5 bytes) refused: message 1022 of library 1: the body of 5 bytes ends inside field 'abyData' "
       "(wire byte 0, 16 bytes more)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each kind of line is written at most once a second: a second on, this
    // case's lines are due.
    testsupport::TestTick::Skip(1000);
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
    if (*c.why) want.insert(want.begin() + 1, c.why);
    // The lines of the drop (a limited one may count drops of earlier tests
    // within its second).
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i].rfind(want[i], 0), 0u) << lines[i];
    EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
    EXPECT_EQ(net_->RecvMsg(), nullptr) << "nothing more";
  }
}

TEST_F(Connection, TimeStampedMessageGetsTheReceiveTime) {
  ConnectToServer();
  Bytes body = Blob(4);
  uint32_t before = cn::platform::MultimediaTime();
  ASSERT_TRUE(server_.Send(WirePkg(1059, body)));
  tagCSSvrPkg* rec = Next();
  uint32_t after = cn::platform::MultimediaTime();
  ASSERT_NE(rec, nullptr);
  for (int i = 0; i < 16; ++i) {
    if (i < 8 || i >= 12) {
      EXPECT_EQ(rec->abyBody[i], body[i]) << i;
    }
  }
  uint32_t stamp = testsupport::Get32(rec->abyBody + 8);
  EXPECT_LE(uint32_t(stamp - before), uint32_t(after - before));
}

// A server that closes, or breaks the framing, fails the connection; what
// was received before is still delivered, and the state says failed only
// once the game has taken it.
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
      {"close mid-package", Bytes(third.begin(), third.begin() + 20), true, NETWORK_ERR_NET_DOWN,
       "NETWORK_ERR_NET_DOWN, recv len = 0"},
      {"head length 17", WirePkg(1022, {}, 17), false, NETWORK_ERR_BAD_HEAD_LEN, "NETWORK_ERR_BAD_HEAD_LEN"},
      {"body length 49153", WirePkg(1022, {}, 16, 49153), false, NETWORK_ERR_BAD_BODY_LEN, "NETWORK_ERR_BAD_BODY_LEN"},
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
    ASSERT_TRUE(WaitFor([&] { return net->GetLastErr() == c.error; }, 5000));
    EXPECT_EQ(net->GetLastNetErr(), 0);
    EXPECT_EQ(log.Count(c.log), 1);
    // Both packages counted, the end seen: still connected, nothing sent.
    ASSERT_TRUE(WaitFor([&] { return net->GetReadPkgs() == 2; }, 5000));
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED);
    EXPECT_FALSE(net->SendMsg(2000, Blob(1).data(), 16));
    tagCSSvrPkg* rec = net->RecvMsg();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->stHead.shMsgID, 1022);
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED);
    rec = net->RecvMsg();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->stHead.shMsgID, 1023);
    EXPECT_TRUE(testsupport::NothingMoreThenFailed(net, 5000));
    EXPECT_EQ(log.Count(c.log), 1);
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

// A server that sends nothing but undecryptable packages: the log gets at
// most a line of each kind a second (the bound asked of a 10 s flood is
// 100 KB; this run is 2 s long and held to a fifth of it), and the game's
// thread keeps polling all along.
TEST_F(Connection, AFloodOfUndecryptablePackagesCostsTheLogALineASecond) {
  ConnectToServer();
  const int kSeconds = 2;
  testsupport::NetLogReader log;
  const long long logBefore = testsupport::FileSize(testsupport::NetLogReader::Path());
  std::atomic<bool> stop{false}, done{false};
  std::atomic<long> sent{0};
  std::thread flood([&] {
    Bytes batch;
    for (int i = 0; i < 1024; ++i) {
      Bytes pkg = WirePkg(2000, Bytes(32, 0x77));
      batch.insert(batch.end(), pkg.begin(), pkg.end());
    }
    while (!stop.load() && server_.Send(batch)) sent += 1024;
    done = true;
  });
  long calls = 0, nonNull = 0;
  const int64_t end = testsupport::NowMs() + kSeconds * 1000;
  // Polled until the flood's last send went through: a ring left full would
  // hold its last send back.
  while (testsupport::NowMs() < end || !done.load()) {
    if (testsupport::NowMs() >= end) stop = true;
    if (net_->RecvMsg() != nullptr) ++nonNull;
    ++calls;
  }
  flood.join();
  EXPECT_EQ(nonNull, 0);
  EXPECT_GT(sent.load(), 10000) << "the flood came";
  EXPECT_GT(net_->GetReadPkgs(), 10000ul);
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_DECRYPT_FAILED);
  const long long written = testsupport::FileSize(testsupport::NetLogReader::Path()) - logBefore;
  EXPECT_LT(written, 100 * 1024 * kSeconds / 10) << written << " bytes of log";
  // One line of each of the two kinds when the flood starts, then at most
  // one of each a second.
  EXPECT_LE(log.CountStartingWith("NETWORK_ERR_DECRYPT_FAILED"), kSeconds + 1);
  EXPECT_LE(log.CountStartingWith("Unpack error! free recv msg."), kSeconds + 1);
  EXPECT_GE(log.CountStartingWith("NETWORK_ERR_DECRYPT_FAILED"), 1);
  EXPECT_GT(calls, 1000) << "the game's thread was held up";
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
}

// However many undeliverable packages wait in the ring, one RecvMsg drops at
// most 64 of them or 32 KB of them, and gives the game its thread back; the
// next call goes on, and the good package behind them comes in its turn.
TEST_F(Connection, OneRecvMsgDropsABoundedRunOfBadPackages) {
  ConnectToServer();
  struct Case {
    const char* name;
    int bodyLen;    // undecryptable bodies of this length
    int bad;        // that many before one good package
    int nullCalls;  // RecvMsg calls that give null before the good one
  } cases[] = {
      {"small bodies: 64 a call", 32, 640, 10},
      {"1 KB bodies: 32 KB a call", 1024, 320, 10},
      {"one short of a whole call", 32, 63, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned long before = net_->GetReadPkgs();
    Bytes all;
    for (int i = 0; i < c.bad; ++i) {
      Bytes pkg = WirePkg(2000, Bytes(c.bodyLen, 0x77));
      all.insert(all.end(), pkg.begin(), pkg.end());
    }
    Bytes good = WirePkg(1023, Blob(7));
    all.insert(all.end(), good.begin(), good.end());
    ASSERT_TRUE(server_.Send(all));
    ASSERT_TRUE(WaitFor([&] { return net_->GetReadPkgs() == before + c.bad + 1; }, 5000));
    int nulls = 0;
    tagCSSvrPkg* rec = nullptr;
    while ((rec = net_->RecvMsg()) == nullptr && nulls <= c.bad) ++nulls;
    EXPECT_EQ(nulls, c.nullCalls);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->stHead.shMsgID, 1023);
    EXPECT_EQ(net_->RecvMsg(), nullptr) << "nothing more";
  }
}

}  // namespace
