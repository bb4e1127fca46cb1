#pragma once
// Messages SendMsg leaves to the send side to seal, so that the queued ones
// are sealed several at once as they go to the send buffer (the cipher's
// chains keep the processor waiting on each step; several chains give it
// work). Only a connection the module made itself (CNetwork::Create) does
// this: a derived one may take its slots elsewhere or replace what queues
// them, and gets its slots sealed by SendMsg as before. Internal to network/.
#include "cn/package.h"
#include "crypto/cipher.h"

namespace cn::network {

// What a slot still needs: written by SendMsg before it queues the slot,
// read by whichever thread moves the slot to the send buffer (the queue
// orders the two). The slot's head holds the sealed length, its body the
// encoded body in clear.
struct SendSeal {
  bool pending = false;
  int plainLen = 0;
  unsigned char key[16] = {0};  // the key in force when SendMsg took it
};

// Slots moved to the send buffer whose bodies are sealed there together,
// all under one key; the slots go back to the free queue once sealed.
struct SealRun {
  int n = 0;
  unsigned char key[16];
  cn::crypto::PaddedJob jobs[cn::crypto::kPaddedLanes];
  tagCSCltPkg* slots[cn::crypto::kPaddedLanes];
};

}  // namespace cn::network
