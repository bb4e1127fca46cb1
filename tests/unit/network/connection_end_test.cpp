// The end of a connection: the server's last packages reach the game whatever
// ended the transfer (the server's close, a reset, a failed write), and the
// failed state comes only once the game has taken the last of them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/socket_ends.h"
#include "tests/support/test_tick.h"
#include "tests/unit/network/connection_fixture.h"

namespace {

using nettest::Blob;
using nettest::Connection;
using nettest::kZeroKey;
using nettest::Seal;
using testsupport::Bytes;
using testsupport::TestTick;
using testsupport::WaitFor;
using testsupport::WirePkg;

// Package seq of the server's run: 1 KB records of message 2006, sealed,
// numbered in their first four bytes.
Bytes KiloPkg(uint32_t seq) {
  Bytes body(1024, uint8_t(seq * 13));
  body[0] = uint8_t(seq >> 24);
  body[1] = uint8_t(seq >> 16);
  body[2] = uint8_t(seq >> 8);
  body[3] = uint8_t(seq);
  return WirePkg(2006, Seal(body, kZeroKey));
}

Bytes KiloRun(uint32_t count) {
  Bytes all;
  for (uint32_t i = 0; i < count; ++i) {
    Bytes pkg = KiloPkg(i);
    all.insert(all.end(), pkg.begin(), pkg.end());
  }
  return all;
}

// The log's lines of a failed transfer.
std::vector<std::string> NetDownLines(const testsupport::NetLogReader& log) {
  std::vector<std::string> down;
  for (const std::string& l : log.Lines())
    if (l.rfind("NETWORK_ERR_NET_DOWN", 0) == 0) down.push_back(l);
  return down;
}

uint32_t SeqOf(const tagCSSvrPkg* rec) {
  uint32_t seq;
  memcpy(&seq, rec->abyBody, sizeof seq);  // decoded in host order
  return seq;
}

// The server sends its packages and closes cleanly. However they fit the
// ring, the state stays connected, with SendMsg refused and the error
// already there, until the game has taken the last; then it is failed.
TEST_F(Connection, TheStateStaysConnectedUntilTheGameTookTheLastPackage) {
  struct Case {
    const char* name;
    uint32_t count;
    bool takeAfterTheEnd;  // the game takes nothing until the end was seen
  } cases[] = {
      {"the run fits the ring", 2000, true},
      {"the run is larger than the ring", 3500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RawServer server;
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
    std::thread sender([&] {
      server.Send(KiloRun(c.count));
      server.CloseClient();
    });
    // However the case ends: the connection goes first, so that a sender
    // held back by a full ring sees its socket closed, and then the sender.
    struct End {
      CNetwork*& net;
      std::thread& sender;
      ~End() {
        CNetwork::Destroy(net);
        net = nullptr;
        sender.join();
      }
    } end{net, sender};
    if (c.takeAfterTheEnd) {
      ASSERT_TRUE(WaitFor([&] { return net->GetLastErr() == NETWORK_ERR_NET_DOWN; }, 10000));
    }
    uint32_t taken = 0;
    bool endSeenEarly = false;
    while (taken < c.count) {
      tagCSSvrPkg* rec = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (rec = net->RecvMsg()) != nullptr; }, 10000)) << "after " << taken;
      ASSERT_EQ(SeqOf(rec), taken);
      ++taken;
      if (taken == c.count) break;
      ASSERT_EQ(net->GetState(), NETWORK_STATE_CONNECTED) << taken << " of " << c.count << " taken";
      if (net->GetLastErr() == NETWORK_ERR_NET_DOWN) {
        endSeenEarly = true;
        EXPECT_FALSE(net->SendMsg(2000, Blob(1).data(), 16)) << "nothing is written after the end";
      }
    }
    EXPECT_TRUE(endSeenEarly) << "the end came while packages waited in the ring";
    EXPECT_TRUE(testsupport::NothingMoreThenFailed(net, 5000));
    EXPECT_EQ(net->GetLastErr(), NETWORK_ERR_NET_DOWN);
    EXPECT_EQ(net->GetWritePkgs(), 0u);
  }
}

// The server sends more than the ring and the receive buffer hold, so that
// the rest waits in the system's buffers while the game has not yet taken
// anything, and then closes or resets the connection. The game's next writes
// (its own messages, or keep-alives) fail; the worker still reads what the
// system kept, to the end of the stream, and the game gets every package.
TEST_F(Connection, AFailedWriteStillReadsTheServersLastPackages) {
  enum Writes { kMessages, kKeepAlives };
  struct Case {
    const char* name;
    bool reset;
    Writes writes;
  } cases[] = {
      {"close, then the game's messages", false, kMessages},
      {"close, then keep-alives only", false, kKeepAlives},
      {"reset, then the game's messages", true, kMessages},
  };
  // 3,040 packages of 1,056 bytes: about 15 KB more than the ring and the
  // receive buffer take, which the client's system holds (well inside its
  // receive window, so that the server's system sees every byte taken).
  const uint32_t kCount = 3040;
  const Bytes run = KiloRun(kCount);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::NetLogReader log;
    testsupport::RawServer server;
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
    ASSERT_TRUE(server.Send(run));
    // The ring and the receive buffer are full, the rest is with the
    // client's system.
    ASSERT_TRUE(WaitFor([&] { return net->GetReadBytes() >= NETWORK_RECV_RING_SIZE; }, 10000));
    ASSERT_TRUE(testsupport::WaitAllAcknowledged(server.fd(), 10000));
    ASSERT_LT(net->GetReadBytes(), double(run.size())) << "some of the run is still with the system";
    if (c.reset)
      server.AbortClient();
    else
      server.CloseClient();
    // Write until a write fails: the first after a close usually still goes
    // out (the server's system answers it with a reset).
    for (int i = 0; i < 20 && net->GetLastErr() != NETWORK_ERR_NET_DOWN; ++i) {
      const double written = net->GetWriteBytes();
      if (c.writes == kMessages) {
        if (!net->SendMsg(2000, Blob(uint8_t(i)).data(), 16)) break;
      } else {
        TestTick::Skip(8001);
        net->SetPing(true);  // and the worker looks at the tick again
      }
      WaitFor([&] { return net->GetWriteBytes() > written || net->GetLastErr() == NETWORK_ERR_NET_DOWN; }, 2000);
    }
    ASSERT_EQ(net->GetLastErr(), NETWORK_ERR_NET_DOWN);
    EXPECT_FALSE(net->SendMsg(2000, Blob(99).data(), 16)) << "nothing is written after a failed write";
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED) << "packages wait in the ring";
    uint32_t taken = 0;
    while (taken < kCount) {
      tagCSSvrPkg* rec = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (rec = net->RecvMsg()) != nullptr; }, 5000))
          << "after " << taken << " of " << kCount;
      ASSERT_EQ(SeqOf(rec), taken);
      ++taken;
    }
    EXPECT_TRUE(testsupport::NothingMoreThenFailed(net, 5000));
    // The failure is the write's: its line, its socket error, and no line
    // about the end of the stream read after it.
    const std::vector<std::string> down = NetDownLines(log);
    ASSERT_EQ(down.size(), 1u);
    const int code = net->GetLastNetErr();
    EXPECT_NE(code, 0);
    EXPECT_EQ(down[0], "NETWORK_ERR_NET_DOWN, sendlen = 0, lasterr=" + std::to_string(code) +
                           ", winerr=" + std::to_string(code));
    CNetwork::Destroy(net);
    TestTick::Restore();
  }
}

// The same ends met by RecvMsg's own read of the socket: the game polls
// without pause from before the server's run until the connection failed,
// so that RecvMsg reads what comes and meets the close or the reset itself.
// The rules stay the worker's: every package, in order; one line; the reset's
// socket error kept (its code is handed to the worker), none for a close;
// failed once the game took the last.
TEST_F(Connection, AnEndMetByRecvMsgsOwnReadFollowsTheSameRules) {
  struct Case {
    const char* name;
    bool reset;
  } cases[] = {{"close", false}, {"reset", true}};
  const uint32_t kCount = 300;
  const Bytes run = KiloRun(kCount);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::NetLogReader log;
    testsupport::RawServer server;
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
    const std::unique_ptr<CNetwork, void (*)(CNetwork*)> end(net, &CNetwork::Destroy);
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 5000));
    uint32_t taken = 0;
    bool ended = false;
    std::thread sender([&] {
      server.Send(run);
      // Every byte is with the client's system before the end.
      testsupport::WaitAllAcknowledged(server.fd(), 10000);
      if (c.reset)
        server.AbortClient();
      else
        server.CloseClient();
      ended = true;
    });
    const int64_t until = testsupport::NowMs() + 20000;
    while (testsupport::NowMs() < until) {
      tagCSSvrPkg* rec = net->RecvMsg();
      if (!rec) {
        if (net->GetState() == NETWORK_STATE_FAILED) break;
        continue;
      }
      ASSERT_EQ(SeqOf(rec), taken);
      ++taken;
    }
    sender.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(taken, kCount);
    EXPECT_EQ(net->GetState(), NETWORK_STATE_FAILED);
    EXPECT_EQ(net->GetLastErr(), NETWORK_ERR_NET_DOWN);
    const std::vector<std::string> down = NetDownLines(log);
    ASSERT_EQ(down.size(), 1u);
    const int code = net->GetLastNetErr();
    if (c.reset) {
      EXPECT_NE(code, 0);
      EXPECT_EQ(down[0], "NETWORK_ERR_NET_DOWN, recv len = 0, neterr=" + std::to_string(code) +
                             ", winerr=" + std::to_string(code));
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(down[0], "NETWORK_ERR_NET_DOWN, recv len = 0");
    }
  }
}

}  // namespace
