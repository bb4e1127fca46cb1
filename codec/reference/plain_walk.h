#pragma once
// The plain walks: the encoder and the decoder over the field records as they
// stand, without a plan. The module runs the plans (plan.h); these are the
// reference the plans are held against in tests, fuzzers and benchmarks, and
// are not part of the module.
#include "codec/description.h"

namespace cn::codec {

// Encodes the host record pHost (nHostLen bytes) of body type pType, which
// passed CheckTypeGraph, into pOut (nOutCap bytes) for protocol version
// nVersion (0: every version). 0 with *pnWritten the bytes written, or -1.
int PackRecord(const STypeDesc* pType, char* pOut, int nOutCap, const char* pHost, int nHostLen, int nVersion,
               int* pnWritten);

// Decodes nNetLen wire bytes at pNet of body type pType into the host buffer
// pHost (nHostCap bytes). 0 with *pnHostLen the host length produced, or -1.
int UnpackRecord(const STypeDesc* pType, char* pHost, int nHostCap, const char* pNet, int nNetLen, int nVersion,
                 int* pnHostLen);

}  // namespace cn::codec
