// The game's end in this process, cn-bridge-end (or the test peer) at the
// other end.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/integration/bridge/bridge_fixture.h"
#include "tests/support/test_os.h"

namespace bridgetest {
namespace {

struct Pkg {
  int id;
  std::vector<uint8_t> body;
};

bool Send(CNetwork* net, const Pkg& p) {
  return net->SendMsg(p.id, p.body.empty() ? nullptr : const_cast<uint8_t*>(p.body.data()),
                      static_cast<int>(p.body.size()));
}

uint16_t HeadXor(tagCSPkgHead h) {
  h.wCheckSum = 0;
  uint16_t words[8];
  memcpy(words, &h, sizeof words);
  uint16_t x = 0;
  for (uint16_t w : words) x ^= w;
  return x;
}

// Whichever end opens first, the game's packages reach the tool in order with
// their head (length 16, body length, id, checksum of the head) and body as
// sent; when the game opened first they were already waiting for the tool.
class EitherFirst : public BridgeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EitherFirst, ToolReceivesTheGamesPackagesAsSent) {
  const bool toolFirst = GetParam();
  const std::vector<Pkg> pkgs = {
      {7, Pattern(5, 1)}, {1001, {}}, {2300, Pattern(16384, 2)}, {-5, Pattern(1, 3)}, {30000, Pattern(300, 4)}};
  int tool = -1;
  const std::vector<std::string> args = {"--count", std::to_string(pkgs.size())};
  if (toolFirst) tool = StartTool(args);
  ASSERT_NE(OpenGame(), nullptr);
  EXPECT_EQ(game_->GetState(), NETWORK_STATE_CONNECTED);
  for (const Pkg& p : pkgs) ASSERT_TRUE(Send(game_, p)) << p.id;
  if (!toolFirst) tool = StartTool(args);
  int status = WaitExit(tool);
  ASSERT_TRUE(testsupport::ExitedByItself(status)) << status;
  EXPECT_EQ(testsupport::ExitCode(status), 0);
  std::vector<std::string> got;
  for (const std::string& l : Lines(tool))
    if (l.compare(0, 5, "recv ") == 0) got.push_back(l);
  ASSERT_EQ(got.size(), pkgs.size());
  for (size_t i = 0; i < pkgs.size(); ++i) EXPECT_EQ(got[i], ExpectedLine(pkgs[i].id, pkgs[i].body)) << i;
}

INSTANTIATE_TEST_SUITE_P(Order, EitherFirst, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("ToolFirst") : std::string("GameFirst");
                         });

// Both ends opening at the same moment agree on one set of queues: neither
// sets up an area the other already uses (which would lose the packages sent
// in between), and neither uses one that nobody set up.
TEST_F(BridgeTest, EndsOpeningTogetherShareOneSetOfQueues) {
  for (int round = 0; round < 10; ++round) {
    int tool = StartPeerProgram(CN_BRIDGE_END, {"--prefix", prefix_, "--count", "1",
                                                PackageArg(40 + round, {static_cast<uint8_t>(round)})});
    ASSERT_NE(OpenGame(), nullptr) << round;
    uint8_t b = static_cast<uint8_t>(100 + round);
    ASSERT_TRUE(game_->SendMsg(50 + round, &b, 1)) << round;
    tagCSSvrPkg* r = RecvWithin();
    ASSERT_NE(r, nullptr) << round;
    EXPECT_EQ(r->stHead.shMsgID, 40 + round);
    game_->FreeRecvMsg(r);
    ASSERT_EQ(WaitExit(tool), 0) << round;
    EXPECT_TRUE(WaitForLine(tool, ExpectedLine(50 + round, {b}))) << round;
    CloseGame();
  }
}

// The tool's packages, waiting before the game opens (a second Init finds
// them), come out in order and unchanged; message 1028 installs bytes 8..23
// of its body as the game key; a 1028 too short to carry a key changes
// nothing.
TEST_F(BridgeTest, GameReceivesWaitingPackagesInOrderAndTakesTheGameKey) {
  std::vector<uint8_t> key(24);
  for (int i = 0; i < 24; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  const std::vector<Pkg> pkgs = {
      {1028, key}, {12, Pattern(49152, 9)}, {13, {}}, {1028, Pattern(23, 5)}, {14, Pattern(3, 6)}};
  std::vector<std::string> args = {"--no-recv", "--duration", "60000"};
  for (const Pkg& p : pkgs) args.push_back(PackageArg(p.id, p.body));
  int tool = StartTool(args);
  ASSERT_TRUE(WaitForLine(tool, "sent id=14"));
  ASSERT_NE(OpenGame(), nullptr);
  EXPECT_FALSE(game_->HasGameKey());
  for (size_t i = 0; i < pkgs.size(); ++i) {
    tagCSSvrPkg* r = game_->RecvMsg();
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->stHead.wHeadLen, 16);
    EXPECT_EQ(r->stHead.shMsgID, pkgs[i].id);
    ASSERT_EQ(r->stHead.wBodyLen, pkgs[i].body.size());
    EXPECT_EQ(r->stHead.wCheckSum, HeadXor(r->stHead)) << i;
    if (!pkgs[i].body.empty()) {
      EXPECT_EQ(memcmp(r->abyBody, pkgs[i].body.data(), pkgs[i].body.size()), 0) << i;
    }
    if (i == 0) {
      EXPECT_EQ(memcmp(game_->GetGameKey(), key.data() + 8, 16), 0);
      EXPECT_TRUE(game_->HasGameKey());
    }
    game_->FreeRecvMsg(r);
  }
  EXPECT_EQ(memcmp(game_->GetGameKey(), key.data() + 8, 16), 0) << "a 23-byte 1028 carries no key";
  EXPECT_EQ(game_->RecvMsg(), nullptr);
}

// The answer to a ping carries the tick it was sent with; the delay is the
// time since then.
TEST_F(BridgeTest, PingAnswerSetsTheDelay) {
  ASSERT_NE(OpenGame(), nullptr);
  uint32_t sentAt = cn::platform::TickCount() - 5000;
  std::vector<uint8_t> body(8, 0);
  memcpy(body.data() + 4, &sentAt, 4);
  StartTool({"--count", "0", PackageArg(1, body)});
  tagCSSvrPkg* r = RecvWithin();
  ASSERT_NE(r, nullptr);
  game_->FreeRecvMsg(r);
  EXPECT_GE(game_->GetDelay(), 5000u);
  EXPECT_LT(game_->GetDelay(), 65000u);
}

// With the tool reading nothing, 64 packages fit and the 65th is refused;
// once a (restarted) tool has read one, exactly one more fits.
TEST_F(BridgeTest, SixtyFourPackagesFitUntilTheOtherEndReads) {
  int idle = StartTool({"--no-recv", "--duration", "60000"});
  ASSERT_NE(OpenGame(), nullptr);
  for (int i = 0; i < 64; ++i) {
    uint8_t b = static_cast<uint8_t>(i);
    ASSERT_TRUE(game_->SendMsg(100 + i, &b, 1)) << i;
  }
  uint8_t b = 0;
  EXPECT_FALSE(game_->SendMsg(164, &b, 1));
  Peer(idle).Stop();  // SIGTERM: the tool closes; the game keeps the areas
  int reader = StartTool({"--count", "1"});
  ASSERT_EQ(WaitExit(reader), 0);
  EXPECT_TRUE(WaitForLine(reader, ExpectedLine(100, {0})));
  EXPECT_TRUE(game_->SendMsg(165, &b, 1));
  EXPECT_FALSE(game_->SendMsg(166, &b, 1));
}

// Bodies longer than a slot are refused at both ends before anything is
// written; the longest that fits goes through.
TEST_F(BridgeTest, BodiesLongerThanTheSlotAreRefused) {
  ASSERT_NE(OpenGame(), nullptr);
  std::vector<uint8_t> big(16385, 0x5A);
  EXPECT_FALSE(game_->SendMsg(3, big.data(), 16385));
  EXPECT_FALSE(game_->SendMsg(3, big.data(), -1));
  EXPECT_FALSE(game_->SendMsg(3, nullptr, 4));
  EXPECT_TRUE(game_->SendMsg(3, big.data(), 16384));
  int peer = StartPeer({"send-sizes", "49152", "49153", "0"}, "done");
  std::vector<std::string> lines = Lines(peer);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sent 49152 1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sent 49153 0"), lines.end());
  const int sizes[] = {49152, 0};
  for (int size : sizes) {
    tagCSSvrPkg* r = RecvWithin();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->stHead.wBodyLen, size);
    game_->FreeRecvMsg(r);
  }
  EXPECT_EQ(game_->RecvMsg(), nullptr);
}

// When both ends have closed, the objects are gone: the next Init starts as
// the first, with nothing left waiting.
TEST_F(BridgeTest, AfterBothCloseTheNextInitStartsFresh) {
  const char* const names[] = {"VORNRecvMsgData", "VORNSendMsgData", "VORNRecvMsgMute", "VORNSendMsgMute"};
  auto present = [&](const char* name) { return testsupport::PathExists("/dev/shm/" + prefix_ + name); };
  int tool = StartTool({"--count", "0", PackageArg(9, {1, 2, 3})});
  ASSERT_NE(OpenGame(), nullptr);
  ASSERT_EQ(WaitExit(tool), 0);
  for (const char* n : names) EXPECT_TRUE(present(n)) << n << " gone while the game holds it";
  CloseGame();
  for (const char* n : names) EXPECT_FALSE(present(n)) << n << " left after both closed";
  ASSERT_NE(OpenGame(), nullptr);
  EXPECT_EQ(game_->RecvMsg(), nullptr) << "a package of the closed session came back";
  uint8_t b = 1;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(game_->SendMsg(1, &b, 1)) << i;
  EXPECT_FALSE(game_->SendMsg(1, &b, 1));
}

// Packages the game read and never gave back are returned when it closes,
// so that the other end, still running, finds all 64 slots for the game's
// next bridge.
TEST_F(BridgeTest, ClosingGivesHeldPackagesBack) {
  std::vector<std::string> args = {"--no-recv", "--duration", "60000"};
  for (int i = 0; i < 3; ++i) args.push_back(PackageArg(30 + i, {static_cast<uint8_t>(i)}));
  int tool = StartTool(args);
  ASSERT_TRUE(WaitForLine(tool, "sent id=32"));
  ASSERT_NE(OpenGame(), nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_NE(game_->RecvMsg(), nullptr) << i;  // kept, not given back
  CloseGame();
  ASSERT_NE(OpenGame(), nullptr);
  int peer = StartPeer({"fill", "64"}, "done");
  EXPECT_TRUE(WaitForLine(peer, "filled 64 refused 1"));
}

// A second FreeRecvMsg of one package, or of a pointer the bridge did not
// hand out, gives nothing back: otherwise a slot would sit twice in the free
// queue and two of the other end's packages would share it.
TEST_F(BridgeTest, ForeignAndDoubleGiveBacksAreIgnored) {
  ASSERT_NE(OpenGame(), nullptr);
  StartTool({"--count", "0", PackageArg(9, {1}), PackageArg(9, {2})});
  tagCSSvrPkg* first = RecvWithin();
  ASSERT_NE(first, nullptr);
  tagCSSvrPkg* second = RecvWithin();
  ASSERT_NE(second, nullptr);
  game_->FreeRecvMsg(first);
  game_->FreeRecvMsg(first);
  game_->FreeRecvMsg(reinterpret_cast<tagCSSvrPkg*>(reinterpret_cast<char*>(second) + 8));
  tagCSSvrPkg* local = new tagCSSvrPkg;
  game_->FreeRecvMsg(local);
  delete local;
  game_->FreeRecvMsg(second);
  FillAllSlotsAndReadThemInOrder();
}

}  // namespace
}  // namespace bridgetest
