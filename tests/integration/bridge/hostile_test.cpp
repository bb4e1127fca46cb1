// Queue records and package heads written by a hostile second process: the
// game's end refuses what does not name one of its slots or does not fit a
// slot, logs it, and never reads or writes outside its areas. A bad entry is
// dropped, so the packages after it still come through; a record whose
// numbers are out of range stays refused.
#include <cstring>

#include "tests/integration/bridge/bridge_fixture.h"

namespace bridgetest {
namespace {

enum Op { kRecv, kSend };

struct Case {
  const char* corruption;
  Op op;
  bool thenWorks;  // whether the next call after the refused one succeeds
};

const Case kCases[] = {
    {"used-capacity", kRecv, false},
    {"used-head-negative", kRecv, false},
    {"used-tail-beyond", kRecv, false},
    {"entry-outside", kRecv, true},
    {"entry-misaligned", kRecv, true},
    {"entry-queue-record", kRecv, true},
    {"body-too-long", kRecv, true},
    {"head-length", kRecv, true},
    {"free-send-capacity", kSend, false},
    {"free-send-entry-outside", kSend, true},
    {"used-send-tail", kSend, false},
};

class Hostile : public BridgeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Hostile, CorruptRecordsAreRefusedAndNothingOutsideIsTouched) {
  const Case& c = GetParam();
  ASSERT_NE(OpenGame(), nullptr);
  int peer = StartPeer({"corrupt", c.corruption}, "done");
  ASSERT_EQ(WaitExit(peer), 0);
  if (c.op == kRecv) {
    EXPECT_EQ(game_->RecvMsg(), nullptr);
    tagCSSvrPkg* next = game_->RecvMsg();
    if (c.thenWorks) {
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->stHead.shMsgID, 77);
      EXPECT_EQ(next->stHead.wBodyLen, 2);
      EXPECT_EQ(memcmp(next->abyBody, "ok", 2), 0);
      game_->FreeRecvMsg(next);
    } else {
      EXPECT_EQ(next, nullptr);
    }
  } else {
    uint8_t body[4] = {1, 2, 3, 4};
    EXPECT_FALSE(game_->SendMsg(11, body, 4));
    EXPECT_EQ(game_->SendMsg(11, body, 4), c.thenWorks);
  }
  // The game's end is still whole: a send in the other direction is refused
  // or accepted, but never crashes, and closing works.
  uint8_t b = 0;
  game_->SendMsg(1, &b, 1);
  CloseGame();
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.corruption;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace bridgetest
