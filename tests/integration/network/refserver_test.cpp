// The connection end to end against the reference server, run as a real
// process on loopback, directly and through real proxies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/connection_test.h"
#include "tests/support/net_log_reader.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/process.h"
#include "tests/support/net_test_env.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/test_os.h"
#include "tests/support/test_tick.h"

namespace {

using testsupport::Bytes;
using testsupport::WaitFor;

const char kKeyHex[] = "00112233445566778899aabbccddeeff";
const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

using testsupport::HandleReady;

class RefServer : public testsupport::ConnectionTest {
 protected:
  // Starts the server with the tests' description and extra options.
  void StartServer(std::vector<std::string> options) {
    options.insert(options.begin(), {"--proto", work_.DescriptionPath()});
    ASSERT_TRUE(server_.Start(options)) << server_.Log();
  }
  void Connect(proxycfg* proxy = nullptr) {
    ASSERT_TRUE(Create(server_.port(), proxy));
    ASSERT_TRUE(Connected(10000)) << server_.Log();
  }
  // Takes the key message and checks that it installed the server's key.
  void ExpectKey() {
    tagCSSvrPkg* rec = Next();
    ASSERT_NE(rec, nullptr) << server_.Log();
    EXPECT_EQ(rec->stHead.shMsgID, 1028);
    EXPECT_EQ(0, memcmp(net_->GetGameKey(), kKey, 16));
  }

  // A server that sends a million numbered 1022 packages at once, and a
  // connection to it whose game has not read until the ring was full.
  void FloodUntilTheRingIsFull(const testsupport::NetLogReader& log) {
    std::string script = server_.WriteTempFile(
        "flood.txt", "on connect send 1022 00000000000000000000000000000000 times 1000000 seq 0\n");
    ASSERT_NO_FATAL_FAILURE(StartServer({"--no-key", "--script", script}));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(WaitFor([&] { return log.Count("receive message buffer is not enough!") > 0; }, 20000));
  }
  // Takes packages of id whose records carry their number (little-endian,
  // from 0) at offset 0, checking the order, until `count` have come, no
  // package came for idleMs, or (untilFailed) the connection has failed and
  // nothing is left. Returns how many came in order.
  int TakeNumbered(int16_t id, int count, int idleMs, bool untilFailed) {
    int got = 0;
    int64_t idleSince = testsupport::NowMs();
    while (got < count && testsupport::NowMs() - idleSince < idleMs) {
      const bool failed = net_->GetState() == NETWORK_STATE_FAILED;
      tagCSSvrPkg* rec = net_->RecvMsg();
      if (!rec) {
        if (untilFailed && failed) break;  // failed before the look: nothing more comes
        cn::platform::SleepMs(0);
        continue;
      }
      idleSince = testsupport::NowMs();
      uint32_t seq;
      memcpy(&seq, rec->abyBody, 4);
      if (rec->stHead.shMsgID != id || seq != uint32_t(got)) {
        ADD_FAILURE() << "package " << got << ": id " << rec->stHead.shMsgID << " number " << seq;
        return got;
      }
      ++got;
    }
    return got;
  }

  testsupport::RefServerPeer server_;
};

TEST_F(RefServer, KeyThenEncryptedEchoesOfEveryExemptionCase) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex, "--trace"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  // Each id takes its own road through the cipher in each direction; the
  // echo only comes back right if both ends agree on it and on the key.
  const int ids[] = {2000, 1001, 1006, 1022, 1023, 1064, 1612};
  for (int id : ids) {
    SCOPED_TRACE(id);
    uint8_t rec[16];
    for (int i = 0; i < 16; ++i) rec[i] = uint8_t(id + i);
    ASSERT_TRUE(net_->SendMsg(id, rec, sizeof rec));
    tagCSSvrPkg* back = Next();
    ASSERT_NE(back, nullptr) << server_.Log();
    EXPECT_EQ(back->stHead.shMsgID, id);
    ASSERT_EQ(back->stHead.wBodyLen, 16);
    EXPECT_EQ(0, memcmp(back->abyBody, rec, 16));
    net_->FreeRecvMsg(back);
  }
  EXPECT_TRUE(server_.Lines("reject").empty()) << server_.Log();
}

// A description handed over in memory: the connection needs no packages
// and no file in the current folder (here an empty one), and one that does
// not load fails the connection as a missing file does.
TEST_F(RefServer, ADescriptionGivenInMemoryNeedsNoFiles) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex}));
  const std::string bytes = testsupport::ReadFile(work_.DescriptionPath());
  ASSERT_FALSE(bytes.empty());
  testsupport::TempDir empty("cn-no-files");
  const std::string back = testsupport::CurrentDir();
  ASSERT_TRUE(testsupport::ChangeDir(empty.path()));
  std::string damaged = bytes;
  damaged[0] ^= 0x5a;  // the magic number
  const struct {
    const char* name;
    const std::string* description;
    size_t size;
    bool connects;
  } cases[] = {
      {"the whole description", &bytes, bytes.size(), true},
      {"cut short", &bytes, bytes.size() / 2, false},
      {"a damaged head", &damaged, damaged.size(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(CNetwork::CreateWithDescription(&net_, const_cast<char*>("127.0.0.1"), server_.port(), nullptr,
                                                c.description->data(), static_cast<int>(c.size)));
    const _NETWORK_STATE want = c.connects ? NETWORK_STATE_CONNECTED : NETWORK_STATE_FAILED;
    EXPECT_TRUE(WaitFor([&] { return net_->GetState() == want; }, 10000)) << net_->GetState();
    if (c.connects) {
      ASSERT_NO_FATAL_FAILURE(ExpectKey());
      uint8_t rec[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      ASSERT_TRUE(net_->SendMsg(2000, rec, sizeof rec));
      tagCSSvrPkg* echo = Next();
      ASSERT_NE(echo, nullptr) << server_.Log();
      EXPECT_EQ(echo->stHead.shMsgID, 2000);
      EXPECT_EQ(0, memcmp(echo->abyBody, rec, sizeof rec));
      net_->FreeRecvMsg(echo);
    } else {
      EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_INIT_NEW_NET_MSG_FAILED);
    }
    CNetwork::Destroy(net_);
    net_ = nullptr;
  }
  CNetwork* none = reinterpret_cast<CNetwork*>(&none);
  EXPECT_FALSE(CNetwork::CreateWithDescription(&none, const_cast<char*>("127.0.0.1"), server_.port(), nullptr, nullptr,
                                               10));
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(CNetwork::CreateWithDescription(nullptr, const_cast<char*>("127.0.0.1"), server_.port(), nullptr,
                                               bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_TRUE(testsupport::ChangeDir(back));
}

TEST_F(RefServer, PingDelayStatisticsAndOrderOfManyMessages) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  net_->SetPing(true);
  tagCSSvrPkg* rec = Next();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->stHead.shMsgID, 1);
  EXPECT_LT(net_->GetDelay(), 1000u);
  net_->SetPing(false);

  const int kCount = 20000;
  int sent = 0, got = 0;
  uint8_t out[16] = {};
  while (got < kCount) {
    if (sent < kCount) {
      memcpy(out, &sent, 4);  // host order: the codec carries the number big-endian
      if (net_->SendMsg(2001, out, sizeof out)) ++sent;
    }
    while ((rec = net_->RecvMsg()) != nullptr) {
      ASSERT_EQ(rec->stHead.shMsgID, 2001);
      int seq;
      memcpy(&seq, rec->abyBody, 4);
      ASSERT_EQ(seq, got) << "echoes arrive in the order sent";
      ++got;
    }
    if (sent == kCount) cn::platform::SleepMs(0);
  }
  EXPECT_EQ(net_->GetWritePkgs(), unsigned(kCount));
  EXPECT_EQ(net_->GetReadPkgs(), unsigned(kCount + 2));  // key message and ping answer
  // Key message (24-byte record, encrypted: 40), one ping each way, and the
  // echoes of 16-byte records encrypted to 32 bytes, each with its head.
  EXPECT_EQ(net_->GetWriteBytes(), 24.0 + kCount * 48.0);
  EXPECT_EQ(net_->GetReadBytes(), 56.0 + 24.0 + kCount * 48.0);
}

// Keys that change in the middle of a stream, both ways. The server puts a
// new key in force with each key message it sends on a trigger, and sends at
// once after it, under the new key, small and 1 KB packages; the game has not
// taken the key message yet, so packages sealed under two keys wait in the
// ring together and are taken several at a time. Before each trigger the
// game sends numbered messages under the key it holds, which the server
// (strict about keys) echoes only if it opens them.
TEST_F(RefServer, KeysChangedInTheMiddleOfAStreamBothWays) {
  const std::string keyB =
      "0000000000000000"
      "102132435465768798a9bacbdcedfe0f";
  const std::string keyC =
      "0000000000000000"
      "f0e1d2c3b4a5968778695a4b3c2d1e0f";
  const std::string kilo = "00000000" + std::string(2040, '5');
  std::string script =
      server_.WriteTempFile("rekey.txt",
                            "on 2001 echo\n"
                            "on 2000 reply 1028 " +
                                keyB +
                                "\n"
                                "on 2000 reply 2006 " +
                                kilo +
                                " times 40 seq 0\n"
                                "on 2000 reply 2001 00000000000000000000000000000000 times 300 seq 0\n"
                                "on 1001 reply 1028 " +
                                keyC +
                                "\n"
                                "on 1001 reply 2001 00000000000000000000000000000000 times 300 seq 0\n");
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex, "--script", script}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  struct Round {
    int16_t trigger;
    std::string key;
  } rounds[] = {{2000, keyB.substr(16)}, {1001, keyC.substr(16)}};
  int sent = 0;
  for (const Round& r : rounds) {
    SCOPED_TRACE(testing::Message() << "trigger " << r.trigger);
    // Numbered messages under the key the game holds, then the trigger.
    const int first = sent;
    const unsigned long before = net_->GetReadPkgs();
    for (int i = 0; i < 400; ++i, ++sent) {
      uint8_t rec[16] = {};
      memcpy(rec, &sent, 4);
      // A full queue of send slots frees as the worker writes.
      ASSERT_TRUE(WaitFor([&] { return net_->SendMsg(2001, rec, sizeof rec); }, 5000)) << net_->GetLastErr();
    }
    uint8_t blob[16] = {};
    ASSERT_TRUE(WaitFor([&] { return net_->SendMsg(r.trigger, blob, sizeof blob); }, 5000));
    // Wait until all of it is in the ring: the old key's echoes, the key
    // message and the new key's packages are then taken in batches.
    const unsigned long want = before + 400 + 1 + (r.trigger == 2000 ? 40 : 0) + 300;
    ASSERT_TRUE(WaitFor([&] { return net_->GetReadPkgs() >= want; }, 10000)) << server_.Log();
    for (int i = first; i < sent; ++i) {
      tagCSSvrPkg* rec = Next();
      ASSERT_NE(rec, nullptr) << "echo " << i << " error " << net_->GetLastErr() << "\n" << server_.Log();
      int seq;
      memcpy(&seq, rec->abyBody, 4);
      ASSERT_EQ(rec->stHead.shMsgID, 2001);
      ASSERT_EQ(seq, i);
    }
    tagCSSvrPkg* key = Next();
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->stHead.shMsgID, 1028);
    Bytes want16;
    for (size_t i = 0; i < 32; i += 2)
      want16.push_back(static_cast<uint8_t>(std::stoi(r.key.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(0, memcmp(net_->GetGameKey(), want16.data(), 16)) << "the new key is in force";
    if (r.trigger == 2000) {
      ASSERT_EQ(TakeNumbered(2006, 40, 5000, false), 40) << net_->GetLastErr();
    }
    ASSERT_EQ(TakeNumbered(2001, 300, 5000, false), 300) << net_->GetLastErr();
  }
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_NONE);
  EXPECT_EQ(server_.Log().find("refused"), std::string::npos) << server_.Log();
}

// The game changes its key between two messages it sends at once, while the
// ones before wait in the send queue to be sealed: each goes out under the
// key in force when SendMsg took it. The server changes its key at the
// trigger too (its key message, under the old key, cannot be opened by the
// game, which holds the new one already, and is dropped) and echoes every
// message it opens in clear, as 1022.
TEST_F(RefServer, AKeyChangedBetweenQueuedSendsSealsEachUnderItsOwn) {
  const std::string keyB = "102132435465768798a9bacbdcedfe0f";
  std::string script = server_.WriteTempFile("rekey-up.txt",
                                             "on 2001 echo as 1022\n"
                                             "on 2000 reply 1028 0000000000000000" +
                                                 keyB + "\n");
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex, "--script", script, "--trace"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  char b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<char>(std::stoi(keyB.substr(2 * i, 2), nullptr, 16));
  const int kEach = 300;
  int sent = 0;
  auto send = [&](int16_t id, int seq) {
    uint8_t rec[16] = {};
    memcpy(rec, &seq, 4);
    return WaitFor([&] { return net_->SendMsg(id, rec, sizeof rec); }, 5000);
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kEach; ++i, ++sent) ASSERT_TRUE(send(2001, sent));
    if (round == 0) {
      ASSERT_TRUE(send(2000, 0));
      net_->SetGameKey(b);
    }
  }
  ASSERT_EQ(TakeNumbered(1022, sent, 5000, false), sent) << server_.Log();
  EXPECT_EQ(server_.Log().find("reject"), std::string::npos) << server_.Log();
}

// The game changes the key itself while packages that were taken together
// wait: each is opened under the key in force when it is delivered, as one
// taken alone is. Under a wrong key a call drops what it cannot open (at
// most 64) and gives nothing; the right key written back through
// GetGameKey's pointer opens the rest, in order.
TEST_F(RefServer, AKeyTheGameSetsHoldsForPackagesAlreadyTaken) {
  std::string script =
      server_.WriteTempFile("many.txt", "on connect send 2001 00000000000000000000000000000000 times 2000 seq 0\n");
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex, "--script", script}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(WaitFor([&] { return net_->GetReadPkgs() >= 2001; }, 10000)) << server_.Log();
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  ASSERT_EQ(TakeNumbered(2001, 3, 5000, false), 3);
  char wrong[16];
  memcpy(wrong, kKey, 16);
  wrong[5] ^= 1;
  net_->SetGameKey(wrong);
  EXPECT_EQ(net_->RecvMsg(), nullptr) << "nothing opens under the wrong key";
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_DECRYPT_FAILED);
  memcpy(net_->GetGameKey(), kKey, 16);
  tagCSSvrPkg* rec = Next();
  ASSERT_NE(rec, nullptr);
  uint32_t seq;
  memcpy(&seq, rec->abyBody, 4);
  EXPECT_EQ(seq, 3u + 64u) << "the 64 dropped under the wrong key are gone, the next opens";
  int got = static_cast<int>(seq) + 1;
  while ((rec = Next(1000)) != nullptr) {
    memcpy(&seq, rec->abyBody, 4);
    ASSERT_EQ(seq, uint32_t(got));
    ++got;
  }
  EXPECT_EQ(got, 2000);
}

// A long-lived connection that carries only small messages keeps only the
// pages its traffic needs: 100,000 echoes (4.8 MB through the receive ring,
// which is 3 MB, so a ring that only ever moved on would touch all of it)
// leave the process at most 512 KB larger than before the connection was
// made, its worker, buffers and codecs included.
TEST_F(RefServer, ResidentMemoryFollowsTheTrafficOverAHundredThousandMessages) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // A sanitizer's shadow of every page touched is resident too.
  GTEST_SKIP() << "resident memory is not the program's own under a sanitizer";
#endif
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex}));
  // A first connection lets the module's one-time set-up (the log, the
  // socket library, the code's own pages) happen before the measure.
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  CNetwork::Destroy(net_);
  net_ = nullptr;
  const long long before = testsupport::ResidentBytes();
  ASSERT_GT(before, 0);
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  const int kCount = 100000, kInFlight = 32;
  int sent = 0, got = 0;
  uint8_t out[16] = {};
  while (got < kCount) {
    while (sent < kCount && sent - got < kInFlight) {
      memcpy(out, &sent, 4);
      if (!net_->SendMsg(2001, out, sizeof out)) break;
      ++sent;
    }
    tagCSSvrPkg* rec;
    while ((rec = net_->RecvMsg()) != nullptr) {
      int seq;
      memcpy(&seq, rec->abyBody, 4);
      ASSERT_EQ(seq, got) << "echoes arrive in the order sent";
      ++got;
    }
    ASSERT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED) << server_.Log();
  }
  const long long grown = testsupport::ResidentBytes() - before;
  EXPECT_LT(grown, 512 * 1024) << "the connection holds " << grown / 1024 << " KB after " << kCount << " messages";
}

// A game that sleeps on the readiness handle instead of polling: it is
// signalled for what came before it was made, for each echo, for every one
// of a burst taken in a loop that waits on it, never while RecvMsg has
// nothing, and for good once the connection failed.
TEST_F(RefServer, TheReadyHandleIsSignalledExactlyWhileRecvMsgHasSomething) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(WaitFor([&] { return net_->GetReadPkgs() >= 1; }, 5000)) << "the key message came";
  const intptr_t h = net_->GetRecvReadyHandle();
  ASSERT_NE(h, -1);
  EXPECT_EQ(net_->GetRecvReadyHandle(), h) << "one handle for the connection's life";
  EXPECT_TRUE(HandleReady(h, 0)) << "the key message came before the handle was made";
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  EXPECT_EQ(net_->RecvMsg(), nullptr);
  EXPECT_FALSE(HandleReady(h, 0)) << "nothing left to take";
  uint8_t out[16] = {};
  for (int i = 0; i < 200; ++i) {
    memcpy(out, &i, 4);
    ASSERT_TRUE(net_->SendMsg(2001, out, sizeof out));
    ASSERT_TRUE(HandleReady(h, 5000)) << "echo " << i;
    tagCSSvrPkg* rec = net_->RecvMsg();
    ASSERT_NE(rec, nullptr) << "signalled, so RecvMsg has it: echo " << i;
    int seq;
    memcpy(&seq, rec->abyBody, 4);
    EXPECT_EQ(seq, i);
    EXPECT_EQ(net_->RecvMsg(), nullptr);
    EXPECT_FALSE(HandleReady(h, 0)) << "after echo " << i;
  }
  // A burst, taken only after each wake-up: none is missed.
  const int kBurst = 2000;
  int sent = 0, got = 0;
  const int64_t end = testsupport::NowMs() + 20000;
  while (got < kBurst && testsupport::NowMs() < end) {
    while (sent < kBurst && net_->SendMsg(2001, out, sizeof out)) ++sent;
    if (!HandleReady(h, sent < kBurst ? 1 : 5000)) continue;
    while (net_->RecvMsg()) ++got;
  }
  EXPECT_EQ(got, kBurst);
  EXPECT_FALSE(HandleReady(h, 0));

  // A connection that fails: signalled, and it stays so.
  testsupport::RefServerPeer faulty;
  ASSERT_TRUE(faulty.Start({"--proto", work_.DescriptionPath(), "--key", kKeyHex, "--fault", "close-mid",
                            "--fault-after", "0"}))
      << faulty.Log();
  CNetwork* net = nullptr;
  ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), faulty.port(), nullptr));
  const intptr_t fh = net->GetRecvReadyHandle();
  ASSERT_NE(fh, -1);
  const int64_t failEnd = testsupport::NowMs() + 10000;
  while (net->GetState() != NETWORK_STATE_FAILED && testsupport::NowMs() < failEnd)
    if (HandleReady(fh, 1000))
      while (net->RecvMsg()) {
      }
  EXPECT_EQ(net->GetState(), NETWORK_STATE_FAILED);
  while (net->RecvMsg()) {
  }
  EXPECT_TRUE(HandleReady(fh, 0)) << "a failed connection keeps its handle signalled";
  CNetwork::Destroy(net);
}

// The server's faults that end or break its stream, with the error and the
// line each gives.
struct StreamFault {
  const char* mode;
  _NETWORK_ERROR error;
  const char* log;
};
const StreamFault kStreamFaults[] = {{"close-mid", NETWORK_ERR_NET_DOWN, "NETWORK_ERR_NET_DOWN, recv len = 0"},
                                     {"bad-head", NETWORK_ERR_BAD_HEAD_LEN, "NETWORK_ERR_BAD_HEAD_LEN"},
                                     {"long-body", NETWORK_ERR_BAD_BODY_LEN, "NETWORK_ERR_BAD_BODY_LEN"}};

TEST_F(RefServer, StreamFaultsFailTheConnectionWithTheirErrors) {
  for (const StreamFault& c : kStreamFaults) {
    SCOPED_TRACE(c.mode);
    testsupport::NetLogReader log;
    testsupport::RefServerPeer server;
    ASSERT_TRUE(server.Start({"--proto", work_.DescriptionPath(), "--key", kKeyHex, "--fault", c.mode, "--fault-after",
                              "0"}))
        << server.Log();
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
    // The server sends the key message, then the fault. The error is there
    // at once; the state stays connected (nothing more is sent) until the
    // game has taken what arrived before the fault.
    ASSERT_TRUE(WaitFor([&] { return net->GetLastErr() == c.error; }, 10000));
    EXPECT_EQ(net->GetLastNetErr(), 0);
    EXPECT_EQ(log.Count(c.log), 1);
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED);
    uint8_t out[16] = {};
    EXPECT_FALSE(net->SendMsg(2000, out, sizeof out));
    tagCSSvrPkg* got = net->RecvMsg();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->stHead.shMsgID, 1028);
    EXPECT_EQ(0, memcmp(net->GetGameKey(), kKey, 16));
    EXPECT_TRUE(testsupport::NothingMoreThenFailed(net, 5000));
    EXPECT_EQ(log.Count(c.log), 1);
    CNetwork::Destroy(net);
  }
}

// A server that never answers: the connection stays up, sends what it is
// given, receives nothing, and is destroyed cleanly.
TEST_F(RefServer, ASilentServerLeavesTheConnectionUpWithNothingToReceive) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex, "--fault", "silent"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  net_->SetPing(true);
  uint8_t out[16] = {};
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(net_->SendMsg(2001, out, sizeof out)) << i;
  ASSERT_TRUE(WaitFor([&] { return net_->GetWriteBytes() >= 24.0 + 10 * 48.0; }, 5000))
      << "the first ping and the ten messages left";
  EXPECT_FALSE(WaitFor([&] { return net_->RecvMsg() != nullptr; }, 300));
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_NONE);
  EXPECT_EQ(net_->GetReadBytes(), 0.0);
  EXPECT_EQ(net_->GetWriteBytes(), 24.0 + 10 * 48.0) << "one ping in 8 s, no answer, no second";
  EXPECT_EQ(net_->GetDelay(), 0u);
  const uint8_t zero[16] = {};
  EXPECT_EQ(0, memcmp(net_->GetGameKey(), zero, 16)) << "no key message came";
}

// A million packages while the game thread stops reading: the ring fills,
// the worker logs and holds the rest back; after draining every package has
// arrived, in order, none lost.
TEST_F(RefServer, FullRingUnderAStalledGameLosesNoneOfAMillion) {
  const int kCount = 1000000;
  testsupport::NetLogReader log;
  ASSERT_NO_FATAL_FAILURE(FloodUntilTheRingIsFull(log));
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
  EXPECT_EQ(TakeNumbered(1022, kCount, 10000, false), kCount);
  EXPECT_EQ(net_->GetReadPkgs(), unsigned(kCount));
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_NONE);
}

// A server that reads a few kilobytes at a time through a tiny receive
// window, so that the client's bytes queue up in the sockets: every message
// still reaches it and comes back, in order, none lost, and the connection
// stays up. (That a socket taking nothing fills the send byte buffer and then
// all 64 slots is shown against the tests' own server, which can stop
// reading altogether.)
TEST_F(RefServer, SlowReaderHoldsSendsBackWithoutLossOrReorder) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--no-key", "--fault", "slow-read", "--slow-bytes", "2048", "--slow-interval-ms",
                                       "1"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  const int kCount = 3000;
  int sent = 0, got = 0;
  uint8_t out[16] = {};
  int64_t idleSince = testsupport::NowMs();
  while (got < kCount && testsupport::NowMs() - idleSince < 20000) {
    if (sent < kCount) {
      memcpy(out, &sent, 4);
      if (net_->SendMsg(2001, out, sizeof out)) ++sent;
    }
    tagCSSvrPkg* rec;
    while ((rec = net_->RecvMsg()) != nullptr) {
      idleSince = testsupport::NowMs();
      ASSERT_EQ(rec->stHead.shMsgID, 2001);
      int seq;
      memcpy(&seq, rec->abyBody, 4);
      ASSERT_EQ(seq, got) << "echoes arrive in the order sent";
      ++got;
    }
    ASSERT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED) << server_.Log();
    if (sent == kCount) cn::platform::SleepMs(0);
  }
  EXPECT_EQ(got, kCount);
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_NONE);
  EXPECT_EQ(net_->GetWriteBytes(), kCount * 48.0);
  EXPECT_EQ(net_->GetReadBytes(), kCount * 48.0);
}

// A burst larger than the ring, then the server closes while the game is
// still behind: the packages that arrived whole before the end of the stream
// all reach the game, in order, and only then does the connection fail.
TEST_F(RefServer, EveryWholePackageBeforeTheEndOfStreamIsDelivered) {
  // 32-byte packages: the ring holds 98,336 of them, the receive byte buffer
  // the next 1,536; the last 1,000 wait in the buffer when the stream ends.
  const int kRingHolds = NETWORK_RECV_RING_SIZE / 32;
  const int kCount = kRingHolds + 1000;
  std::string script = server_.WriteTempFile("last-words.txt",
                                             "on 2000 reply 1022 00000000000000000000000000000000 times " +
                                                 std::to_string(kCount) + " seq 0\non 2000 close\n");
  ASSERT_NO_FATAL_FAILURE(StartServer({"--no-key", "--script", script}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  uint8_t out[16] = {};
  ASSERT_TRUE(net_->SendMsg(2000, out, sizeof out));
  ASSERT_TRUE(WaitFor([&] { return net_->GetReadBytes() >= kCount * 32.0; }, 20000)) << net_->GetReadBytes();
  cn::platform::SleepMs(200);  // the end of the stream is seen with the ring still full
  EXPECT_EQ(TakeNumbered(1022, kCount + 1, 3000, true), kCount) << "and nothing after them";
  EXPECT_EQ(net_->GetReadPkgs(), unsigned(kCount));
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_FAILED);
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_NET_DOWN);
}

// Messages that cannot be decrypted or decoded are dropped and logged (the
// first of a run, the rest counted into the next line a second on); a game
// loop that takes messages until null still gets every good one behind them
// in the same pass.
TEST_F(RefServer, DroppedMessagesDoNotEndTheGamesReceiveLoop) {
  struct Case {
    const char* name;
    const char* bad;  // a rule answering 2000 with a message the client must drop
    _NETWORK_ERROR error;
    const char* log;
  } cases[] = {
      {"undecryptable", "reply 2001 body:0102", NETWORK_ERR_DECRYPT_FAILED, "NETWORK_ERR_DECRYPT_FAILED"},
      {"undecodable", "reply 1022 body:0102", NETWORK_ERR_UNPACK_MSG_FAILED, "NETWORK_ERR_UNPACK_MSG_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second on since the lines of the case before: this case's first
    // lines are due.
    testsupport::TestTick::Skip(1000);
    testsupport::RefServerPeer server;
    const std::string bad = std::string("on 2000 ") + c.bad + "\n";
    std::string script = server.WriteTempFile("bad.txt",
                                              bad + "on 2000 reply 1023 01000000000000000000000000000000\n" + bad +
                                                  bad + "on 2000 reply 1023 02000000000000000000000000000000\n" + bad);
    ASSERT_TRUE(server.Start({"--proto", work_.DescriptionPath(), "--no-key", "--script", script})) << server.Log();
    testsupport::NetLogReader log;
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 10000));
    uint8_t out[16] = {};
    ASSERT_TRUE(net->SendMsg(2000, out, sizeof out));
    ASSERT_TRUE(WaitFor([&] { return net->GetReadPkgs() == 6; }, 5000)) << net->GetReadPkgs();
    std::vector<int> firsts;
    while (tagCSSvrPkg* rec = net->RecvMsg()) {  // one pass, as a game's frame takes them
      EXPECT_EQ(rec->stHead.shMsgID, 1023);
      firsts.push_back(rec->abyBody[0]);
      net->FreeRecvMsg(rec);
    }
    EXPECT_EQ(firsts, (std::vector<int>{1, 2}));
    EXPECT_EQ(net->GetLastErr(), c.error);
    // Four drops within a second: one line of each kind.
    EXPECT_EQ(log.CountStartingWith(c.log), 1);
    EXPECT_EQ(log.CountStartingWith("Unpack error! free recv msg."), 1);
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED);
    CNetwork::Destroy(net);
  }
}

// While the game keeps the ring full, the full ring is logged when it starts
// and then at most once a second, with how often it was met.
TEST_F(RefServer, AFullRingIsLoggedAtMostOnceASecondWithItsCount) {
  testsupport::NetLogReader log;
  ASSERT_NO_FATAL_FAILURE(FloodUntilTheRingIsFull(log));
  // Three seconds of a game that takes a few hundred messages every 2 ms and
  // so keeps meeting a full ring.
  const int64_t start = testsupport::NowMs();
  uint32_t got = 0;
  int frames = 0;  // frames that took a message
  while (testsupport::NowMs() - start < 3000) {
    if (net_->GetReadPkgs() > got) ++frames;
    for (int i = 0; i < 300; ++i) {
      tagCSSvrPkg* rec = net_->RecvMsg();
      if (!rec) break;
      uint32_t seq;
      memcpy(&seq, rec->abyBody, 4);
      ASSERT_EQ(seq, got);
      ++got;
    }
    cn::platform::SleepMs(2);
  }
  const double seconds = (testsupport::NowMs() - start) / 1000.0;
  int lines = 0, counted = 0;
  for (const std::string& line : log.Lines()) {
    if (line.rfind("receive message buffer is not enough!", 0) != 0) continue;
    ++lines;
    if (line.find(" times") != std::string::npos) ++counted;
  }
  EXPECT_GE(lines, 2) << "the condition lasted: its count is written";
  EXPECT_LE(lines, 2 + int(seconds)) << "at most one line a second after the first";
  EXPECT_GE(counted, 1);
  EXPECT_GE(frames, 100) << "the game took messages all along";
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
}

// The time since the last byte from the server lets the game notice a server
// that accepts and never answers, which no state change reports.
TEST_F(RefServer, TimeSinceTheLastByteFromTheServer) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool answers;
  } cases[] = {{"silent", {"--fault", "silent"}, false}, {"echo", {"--no-key"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RefServerPeer server;
    std::vector<std::string> options = {"--proto", work_.DescriptionPath()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(server.Start(options)) << server.Log();
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 10000));
    cn::platform::SleepMs(600);
    EXPECT_GE(net->GetRecvIdleMs(), 550u) << "nothing came since the connect";
    EXPECT_LT(net->GetRecvIdleMs(), 5000u);
    uint8_t out[16] = {};
    ASSERT_TRUE(net->SendMsg(2000, out, sizeof out));
    bool echoed = WaitFor([&] { return net->RecvMsg() != nullptr; }, c.answers ? 5000 : 300);
    EXPECT_EQ(echoed, c.answers);
    if (c.answers)
      EXPECT_LT(net->GetRecvIdleMs(), 300u) << "the echo was the last byte";
    else
      EXPECT_GE(net->GetRecvIdleMs(), 850u) << "a ping-less silent server gives nothing";
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED);
    CNetwork::Destroy(net);
  }
}

// The worker's polling window after activity, off, at its default and at
// its widest: echoes go both ways in order however the worker waits, and
// the setting reads back as given (bounded at 100 ms).
TEST_F(RefServer, EchoesInOrderWithThePollingWindowOffDefaultAndWidest) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--no-key"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(net_->GetPollWindow(), unsigned(NETWORK_POLL_WINDOW_US));
  struct Case {
    unsigned long set, reads;
  } cases[] = {{0, 0}, {NETWORK_POLL_WINDOW_US, NETWORK_POLL_WINDOW_US}, {5000000, 100000}, {0, 0}};
  int seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    net_->SetPollWindow(c.set);
    EXPECT_EQ(net_->GetPollWindow(), c.reads);
    for (int i = 0; i < 300; ++i, ++seq) {
      uint8_t out[16] = {};
      memcpy(out, &seq, 4);
      ASSERT_TRUE(net_->SendMsg(2001, out, sizeof out));
      tagCSSvrPkg* back = Next();
      ASSERT_NE(back, nullptr) << server_.Log();
      int got;
      memcpy(&got, back->abyBody, 4);
      ASSERT_EQ(got, seq);
      if (i % 3 == 0) cn::platform::SleepMs(1);  // now and then the worker blocks in between
    }
  }
  EXPECT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED);
}

// A game that polls RecvMsg without pause has RecvMsg read the socket
// itself; one that looks away for a few milliseconds has the worker read
// meanwhile; and each takes the reading back from the other as the game's
// looks come and go. Echoes of numbered messages, up to 64 in flight, stay
// in order with none lost or doubled whichever thread read them, and a
// burst sent just before the game stops looking at all still leaves (the
// worker writes what SendMsg left for the game's next look).
TEST_F(RefServer, EchoesStayInOrderWhicheverThreadReadsTheSocket) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  const int kCount = 20000;
  int sent = 0, got = 0, pauses = 0, readInPauses = 0;
  uint8_t out[16] = {};
  auto take = [&](tagCSSvrPkg* rec) {
    ASSERT_EQ(rec->stHead.shMsgID, 2001);
    int seq;
    memcpy(&seq, rec->abyBody, 4);
    ASSERT_EQ(seq, got) << "echoes come in the order sent";
    ++got;
  };
  const int64_t end = testsupport::NowMs() + 60000;
  while (got < kCount && testsupport::NowMs() < end) {
    while (sent < kCount && sent - got < 64) {
      memcpy(out, &sent, 4);
      if (!net_->SendMsg(2001, out, sizeof out)) break;
      ++sent;
    }
    if (got / 500 > pauses && sent > got) {
      // The game looks away with messages on the way (some of them left for
      // its next look): the worker writes what is left and reads the echoes
      // while the game does not look.
      ++pauses;
      const unsigned long before = net_->GetReadPkgs();
      if (WaitFor([&] { return net_->GetReadPkgs() > before; }, 5000)) ++readInPauses;
    }
    while (tagCSSvrPkg* rec = net_->RecvMsg()) ASSERT_NO_FATAL_FAILURE(take(rec));
    ASSERT_EQ(net_->GetState(), NETWORK_STATE_CONNECTED) << server_.Log();
  }
  EXPECT_EQ(got, kCount);
  EXPECT_EQ(readInPauses, pauses) << "the worker read while the game looked away";
  EXPECT_GT(pauses, 0);
  // Looks without pause, then a burst, then no look at all.
  const int64_t busyUntil = testsupport::NowMs() + 5;
  while (testsupport::NowMs() < busyUntil) EXPECT_EQ(net_->RecvMsg(), nullptr);
  const double written = net_->GetWriteBytes();
  for (int i = 0; i < 64; ++i, ++sent) {
    memcpy(out, &sent, 4);
    ASSERT_TRUE(net_->SendMsg(2001, out, sizeof out));
  }
  EXPECT_TRUE(WaitFor([&] { return net_->GetWriteBytes() >= written + 64 * 48.0; }, 2000))
      << "the burst left without another look: " << net_->GetWriteBytes() - written << " bytes";
  for (int i = 0; i < 64; ++i) {
    tagCSSvrPkg* rec = Next();
    ASSERT_NE(rec, nullptr) << "echo " << got;
    ASSERT_NO_FATAL_FAILURE(take(rec));
  }
  EXPECT_EQ(net_->GetLastErr(), NETWORK_ERR_NONE);
  EXPECT_EQ(net_->GetReadPkgs(), unsigned(kCount + 64 + 1)) << "every echo once, and the key message";
}

// A connection destroyed while its game polls without pause (RecvMsg reads
// the socket itself, the worker waits without the socket), with echoes on
// the way and bytes of a package half read: the close ends at once every
// time, whatever point of the stream it meets.
TEST_F(RefServer, DestroyWhileRecvMsgReadsTheSocketEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex}));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server_.port(), nullptr));
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 10000));
    uint8_t out[16] = {};
    int sent = 0, got = 0;
    // A different share of the echoes taken each round before the close.
    const int64_t until = testsupport::NowMs() + 2 + round % 5;
    while (testsupport::NowMs() < until) {
      while (sent - got < 32 && net->SendMsg(2001, out, sizeof out)) ++sent;
      while (net->RecvMsg()) ++got;
    }
    EXPECT_EQ(net->GetState(), NETWORK_STATE_CONNECTED);
    const int64_t start = testsupport::NowMs();
    CNetwork::Destroy(net);
    EXPECT_LT(testsupport::NowMs() - start, 1000) << "after " << got << " of " << sent << " echoes";
  }
}

// The server's stream ends or breaks while the game polls RecvMsg without
// pause, so that RecvMsg's own read meets the end: the failure follows the
// same rules as when the worker reads. Every echo before it, in order; the
// error and its one line; no socket error; SendMsg refused; failed once the
// game took the last.
TEST_F(RefServer, AStreamFaultMetByRecvMsgsOwnReadFollowsTheSameRules) {
  const int kEchoes = 50;
  for (const StreamFault& c : kStreamFaults) {
    SCOPED_TRACE(c.mode);
    testsupport::NetLogReader log;
    testsupport::RefServerPeer server;
    ASSERT_TRUE(server.Start({"--proto", work_.DescriptionPath(), "--key", kKeyHex, "--fault", c.mode, "--fault-after",
                              std::to_string(kEchoes)}))
        << server.Log();
    CNetwork* net = nullptr;
    ASSERT_TRUE(CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), server.port(), nullptr));
    const std::unique_ptr<CNetwork, void (*)(CNetwork*)> end(net, &CNetwork::Destroy);
    ASSERT_TRUE(WaitFor([&] { return net->GetState() == NETWORK_STATE_CONNECTED; }, 10000));
    // One message at a time, each echo awaited by looks without pause.
    int got = 0;
    bool keySeen = false;
    uint8_t out[16] = {};
    const int64_t until = testsupport::NowMs() + 20000;
    while (testsupport::NowMs() < until) {
      if (keySeen && got < kEchoes && got == int(net->GetWritePkgs()) && net->GetLastErr() == NETWORK_ERR_NONE) {
        memcpy(out, &got, 4);
        ASSERT_TRUE(net->SendMsg(2001, out, sizeof out));
      }
      tagCSSvrPkg* rec = net->RecvMsg();
      if (!rec) {
        if (net->GetState() == NETWORK_STATE_FAILED) break;
        continue;
      }
      if (rec->stHead.shMsgID == 1028) {
        keySeen = true;
        continue;
      }
      ASSERT_EQ(rec->stHead.shMsgID, 2001);
      int seq;
      memcpy(&seq, rec->abyBody, 4);
      ASSERT_EQ(seq, got) << "echoes come in the order sent";
      ++got;
    }
    EXPECT_TRUE(keySeen);
    EXPECT_EQ(got, kEchoes) << "every echo before the fault";
    EXPECT_EQ(net->GetState(), NETWORK_STATE_FAILED);
    EXPECT_EQ(net->GetLastErr(), c.error);
    EXPECT_EQ(net->GetLastNetErr(), 0);
    EXPECT_EQ(log.Count(c.log), 1);
    EXPECT_FALSE(net->SendMsg(2001, out, sizeof out));
  }
}

// Through real proxies: the tunnel must carry the key message and the
// encrypted echo exactly as a direct connection does. The server speaks
// first, so its key message may reach the client in the same read as the
// proxy's last reply.
TEST_F(RefServer, ThroughSocks5WithPasswordAndHttpConnect) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex}));
  // dante checks SOCKS5 user names against the system's users.
  testsupport::SystemUser user("cngamer", "s3cret-Pw");
  struct Case {
    const char* name;
    std::unique_ptr<testsupport::ProxyPeer> (*start)();
    int16_t type;
    bool needsSystemUser;
  } cases[] = {
      {"dante SOCKS5 user/password", [] { return testsupport::StartDante(testsupport::DanteMode::kUsername); },
       PROXY_TYPE_SOCKS5, true},
      {"microsocks SOCKS5 user/password", [] { return testsupport::StartMicrosocks("cngamer", "s3cret-Pw"); },
       PROXY_TYPE_SOCKS5, false},
      {"squid CONNECT", [] { return testsupport::StartSquid(testsupport::SquidMode::kOpen); }, PROXY_TYPE_HTTP, false},
      {"squid CONNECT with Basic",
       [] { return testsupport::StartSquid(testsupport::SquidMode::kBasic, "cngamer", "s3cret-Pw"); }, PROXY_TYPE_HTTP,
       false},
      {"tinyproxy CONNECT with Basic", [] { return testsupport::StartTinyproxy("cngamer", "s3cret-Pw"); },
       PROXY_TYPE_HTTP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsSystemUser && !user.ok()) {
      ADD_FAILURE() << "no system user for dante: " << user.why();
      continue;
    }
    std::unique_ptr<testsupport::ProxyPeer> peer = c.start();
    if (peer->absent()) {
      ADD_FAILURE() << "proxy program missing: " << peer->why();
      continue;
    }
    ASSERT_TRUE(peer->running()) << peer->why();
    proxycfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.type = c.type;
    uint32_t ip = cn::platform::DottedToAddress("127.0.0.1");
    cfg.socks5.ip = cfg.tunnel.ip = ip;
    cfg.socks5.port = cfg.tunnel.port = peer->port();
    strcpy(cfg.socks5.user, "cngamer");
    strcpy(cfg.socks5.password, "s3cret-Pw");
    strcpy(cfg.tunnel.user, "cngamer");
    strcpy(cfg.tunnel.password, "s3cret-Pw");
    ASSERT_NO_FATAL_FAILURE(Connect(&cfg)) << peer->LogText();
    ASSERT_NO_FATAL_FAILURE(ExpectKey()) << peer->LogText();
    uint8_t rec[16] = {9, 8, 7};
    ASSERT_TRUE(net_->SendMsg(2000, rec, sizeof rec));
    tagCSSvrPkg* back = Next();
    ASSERT_NE(back, nullptr) << peer->LogText();
    EXPECT_EQ(back->stHead.shMsgID, 2000);
    EXPECT_EQ(0, memcmp(back->abyBody, rec, 16));
    CNetwork::Destroy(net_);
    net_ = nullptr;
  }
}

// A message sent at once on NETWORK_STATE_CONNECTED, before the key message
// was taken, is sealed under the all-zero key of a new connection; the server
// has switched to its key by then but still opens it, as a server that just
// sent the key does. HasGameKey says when the new key is in force.
TEST_F(RefServer, SentBeforeTheKeyArrivedIsStillAccepted) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key", kKeyHex, "--trace", "--no-strict-keys"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_FALSE(net_->HasGameKey());
  uint8_t early[16] = {1, 2, 3};
  ASSERT_TRUE(net_->SendMsg(2000, early, sizeof early));
  ASSERT_NO_FATAL_FAILURE(ExpectKey());
  EXPECT_TRUE(net_->HasGameKey());
  uint8_t later[16] = {4, 5, 6};
  ASSERT_TRUE(net_->SendMsg(2000, later, sizeof later));
  for (const uint8_t* want : {early, later}) {
    tagCSSvrPkg* back = Next();
    ASSERT_NE(back, nullptr) << server_.Log();
    EXPECT_EQ(back->stHead.shMsgID, 2000);
    EXPECT_EQ(0, memcmp(back->abyBody, want, 16));
    net_->FreeRecvMsg(back);
  }
  EXPECT_TRUE(server_.Lines("reject").empty()) << server_.Log();
}

}  // namespace
