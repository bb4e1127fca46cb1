// Queue records and package heads written by a hostile second process: the
// receiving end refuses what does not name one of its slots or does not fit
// a slot, logs it, and never reads or writes outside its areas. A bad entry
// is dropped, so the packages after it still come through; a record whose
// numbers are out of range stays refused.
#include <algorithm>
#include <cstring>
#include <ostream>

#include "tests/integration/bridge/bridge_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_os.h"

namespace bridgetest {
namespace {

enum Op {
  kRecv,      // the game's RecvMsg meets the corruption
  kSend,      // the game's SendMsg meets it
  kHeldSlot,  // the game holds a package; its slot is queued to it again
  kToolRecv,  // cn-bridge-end (the other end) receives from a spoilt send area
};

struct Case {
  const char* corruption;
  Op op;
  bool thenWorks;  // whether the next call after the refused one succeeds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.corruption; }

const Case kCases[] = {
    {"used-capacity", kRecv, false},          {"used-head-negative", kRecv, false},
    {"used-tail-beyond", kRecv, false},       {"entry-outside", kRecv, true},
    {"entry-misaligned", kRecv, true},        {"entry-queue-record", kRecv, true},
    {"body-too-long", kRecv, true},           {"head-length", kRecv, true},
    {"requeue-held-slot", kHeldSlot, true},   {"free-send-capacity", kSend, false},
    {"free-send-entry-outside", kSend, true}, {"used-send-tail", kSend, false},
    {"send-body-too-long", kToolRecv, true},  {"send-head-length", kToolRecv, true},
};

bool Logged(const testsupport::LogCapture& log) {
  std::vector<std::string> texts = log.Texts();
  return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.compare(0, 8, "bridge: ") == 0; });
}

void ExpectGood(tagCSSvrPkg* p) {
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->stHead.shMsgID, 77);
  EXPECT_EQ(p->stHead.wBodyLen, 2);
  EXPECT_EQ(memcmp(p->abyBody, "ok", 2), 0);
}

class Hostile : public BridgeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Hostile, CorruptRecordsAreRefusedLoggedAndNothingOutsideIsTouched) {
  const Case& c = GetParam();
  testsupport::LogCapture log;
  ASSERT_NE(OpenGame(), nullptr);
  std::vector<std::string> args = {"corrupt", c.corruption};
  tagCSSvrPkg* held = nullptr;
  if (c.op == kHeldSlot) {
    StartTool({"--count", "0", PackageArg(5, {9})});
    held = RecvWithin();
    ASSERT_NE(held, nullptr);
    // The game holds a private copy; the shared slot it holds is the one
    // the tool wrote the package into (the only one written so far).
    char* view = reinterpret_cast<char*>(g_pFreeRecvQueue) - BRIDGE_RECV_FREE_QUEUE;
    int slot = -1;
    for (int i = 0; i < BRIDGE_SLOTS && slot < 0; ++i) {
      const tagCSSvrPkg* p = reinterpret_cast<const tagCSSvrPkg*>(view + i * BRIDGE_RECV_SLOT_SIZE);
      if (p->stHead.shMsgID == 5 && p->stHead.wBodyLen == 1 && p->abyBody[0] == 9) slot = i;
    }
    ASSERT_GE(slot, 0);
    args.push_back(std::to_string(slot));
  }
  int peer = StartPeer(args, "done");
  ASSERT_EQ(WaitExit(peer), 0);
  switch (c.op) {
    case kRecv:
    case kHeldSlot: {
      EXPECT_EQ(game_->RecvMsg(), nullptr);
      EXPECT_TRUE(Logged(log));
      tagCSSvrPkg* next = game_->RecvMsg();
      if (c.thenWorks) {
        ExpectGood(next);
        game_->FreeRecvMsg(next);
      } else {
        EXPECT_EQ(next, nullptr);
      }
      if (held) {
        EXPECT_EQ(held->stHead.shMsgID, 5) << "the held package was overwritten";
        game_->FreeRecvMsg(held);
      }
      break;
    }
    case kSend: {
      uint8_t body[4] = {1, 2, 3, 4};
      EXPECT_FALSE(game_->SendMsg(11, body, 4));
      EXPECT_TRUE(Logged(log));
      EXPECT_EQ(game_->SendMsg(11, body, 4), c.thenWorks);
      break;
    }
    case kToolRecv: {
      // The tool drops the spoilt package and prints the good one after it.
      ASSERT_TRUE(game_->SendMsg(77, const_cast<char*>("ok"), 2));
      int tool = StartTool({"--count", "1"});
      int status = WaitExit(tool);
      ASSERT_TRUE(testsupport::ExitedByItself(status)) << status;
      EXPECT_EQ(testsupport::ExitCode(status), 0);
      std::vector<std::string> recv;
      for (const std::string& l : Lines(tool))
        if (l.compare(0, 5, "recv ") == 0) recv.push_back(l);
      EXPECT_EQ(recv, std::vector<std::string>{ExpectedLine(77, {'o', 'k'})});
      break;
    }
  }
  // The game's end is still whole: a send in the other direction is refused
  // or accepted, but never crashes, and closing works.
  uint8_t b = 0;
  game_->SendMsg(1, &b, 1);
  CloseGame();
}

// The other process rewrites the slot of a package the game holds, after the
// game's checks (a body length of 65,535 and a body of its own): the package
// the game reads is its private copy and keeps what was checked.
TEST_F(BridgeTest, HeldPackageIsNotChangedByTheOtherProcess) {
  ASSERT_NE(OpenGame(), nullptr);
  StartTool({"--count", "0", PackageArg(5, {9, 8, 7})});
  tagCSSvrPkg* held = RecvWithin();
  ASSERT_NE(held, nullptr);
  char* view = reinterpret_cast<char*>(g_pFreeRecvQueue) - BRIDGE_RECV_FREE_QUEUE;
  int slot = -1;
  for (int i = 0; i < BRIDGE_SLOTS && slot < 0; ++i) {
    const tagCSSvrPkg* p = reinterpret_cast<const tagCSSvrPkg*>(view + i * BRIDGE_RECV_SLOT_SIZE);
    if (p->stHead.shMsgID == 5 && p->stHead.wBodyLen == 3) slot = i;
  }
  ASSERT_GE(slot, 0);
  int peer = StartPeer({"corrupt", "rewrite-slot", std::to_string(slot)}, "done");
  ASSERT_EQ(WaitExit(peer), 0);
  ASSERT_EQ(reinterpret_cast<tagCSSvrPkg*>(view + slot * BRIDGE_RECV_SLOT_SIZE)->stHead.wBodyLen, 65535)
      << "the peer rewrote the shared slot";
  EXPECT_EQ(held->stHead.wHeadLen, CS_PKG_HEAD_LEN);
  EXPECT_EQ(held->stHead.wBodyLen, 3);
  EXPECT_EQ(held->stHead.shMsgID, 5);
  const uint8_t body[3] = {9, 8, 7};
  EXPECT_EQ(memcmp(held->abyBody, body, 3), 0);
  game_->FreeRecvMsg(held);
  // The slot went back to the free queue and carries the next package.
  int tool = StartTool({"--count", "0", PackageArg(6, {1})});
  EXPECT_EQ(WaitExit(tool), 0);
  tagCSSvrPkg* next = RecvWithin();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->stHead.shMsgID, 6);
  EXPECT_EQ(next->stHead.wBodyLen, 1);
  game_->FreeRecvMsg(next);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& i) {
  std::string n = i.param.corruption;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
});

}  // namespace
}  // namespace bridgetest
