// The plain walks: the walk loop of walk.h over the field records themselves.
#include "codec/reference/plain_walk.h"

#include "codec/walk.h"

namespace cn::codec {

namespace {

template <class Side>
CN_CODEC_WALK_INLINE int WalkRecord(const STypeDesc* pType, const Side& side, int nVersion, int* pnResult) {
  *pnResult = 0;
  const int nCut = nVersion == 0 ? DESC_VERSION_ALL : nVersion;
  if (pType->nVersion > nCut) return -1;
  // Data offsets count from the record's own offset back to the data start.
  const RecordSource src{pType, reinterpret_cast<const char*>(pType) - pType->nOwnOffset};
  return WalkFrames(src, side, nCut, pnResult);
}

}  // namespace

int PackRecord(const STypeDesc* pType, char* pOut, int nOutCap, const char* host, int nHostLen, int nVersion,
               int* pnWritten) {
  return WalkRecord(pType, PackSide{host, nHostLen, pOut, nOutCap}, nVersion, pnWritten);
}

int UnpackRecord(const STypeDesc* pType, char* host, int nHostCap, const char* pNet, int nNetLen, int nVersion,
                 int* pnHostLen) {
  return WalkRecord(pType, UnpackSide{host, nHostCap, pNet, nNetLen}, nVersion, pnHostLen);
}

}  // namespace cn::codec
