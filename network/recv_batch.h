#pragma once
// Packages RecvMsg takes from the ring together when several wait, so that
// the sealed ones among them are opened side by side (the cipher's chains
// keep the processor waiting on each step; several chains give it work).
// Game's thread only. Internal to network/.
#include "cn/package.h"

namespace cn::network {

// Packages taken at once at most.
const int kRecvBatchPackages = 8;
// Sealed bodies up to this long are opened with the others; a longer one is
// opened alone when it is delivered.
const int kRecvBatchBodyMost = 2048;

// One package of a batch.
struct RecvBatchEntry {
  int opened = 0;  // 1: plain holds the body, 0: refused, -1: not opened
  int plainLen = 0;
  unsigned char plain[kRecvBatchBodyMost];
  tagCSSvrPkg raw;
};

struct RecvBatch {
  // Packages held and the next to deliver (count == next: none held; the
  // held ones are counted as taken only when delivered).
  int count = 0;
  int next = 0;
  // The key the opened ones were opened under. One opened under a key that
  // is no longer the connection's (the game set another, or a key message
  // before it was delivered) is opened again under the key in force.
  unsigned char key[16] = {0};
  RecvBatchEntry entry[kRecvBatchPackages];
};

}  // namespace cn::network
