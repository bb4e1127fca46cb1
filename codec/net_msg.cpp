// The codec object: set-up from a file or a memory block, the library search,
// the message index and the message lookup in front of Pack and Unpack.
#include "codec/net_msg.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "codec/check.h"
#include "codec/plan.h"

CNetMsg::CNetMsg()
    : libraryId_(0),
      description_(nullptr),
      library_(nullptr),
      index_(nullptr),
      indexSize_(0),
      version_(0),
      descriptionSize_(0),
      packProgram_(nullptr),
      unpackProgram_(nullptr) {
  path_[0] = '\0';
}

CNetMsg::~CNetMsg() { Release(); }

void CNetMsg::Release() {
  delete[] description_;
  delete[] index_;
  cn::codec::FreePlanProgram(packProgram_);
  cn::codec::FreePlanProgram(unpackProgram_);
  description_ = nullptr;
  index_ = nullptr;
  packProgram_ = nullptr;
  unpackProgram_ = nullptr;
  library_ = nullptr;
  indexSize_ = 0;
  descriptionSize_ = 0;
}

bool CNetMsg::Init(const char* pszPath, int nVersion, int nLibId) {
  Release();
  std::snprintf(path_, sizeof path_, "%s", pszPath ? pszPath : "");
  libraryId_ = nLibId;
  version_ = nVersion;
  char* pDesc = nullptr;
  int nSize = 0;
  if (LoadDescription(path_, &pDesc, &nSize) != 0) return false;
  return Adopt(pDesc, nSize);
}

bool CNetMsg::InitFromMemory(const void* pData, int nSize, int nVersion, int nLibId) {
  Release();
  path_[0] = '\0';
  libraryId_ = nLibId;
  version_ = nVersion;
  if (!pData || nSize < 1) return false;
  char* pDesc = new (std::nothrow) char[nSize];
  if (!pDesc) return false;
  std::memcpy(pDesc, pData, nSize);
  if (!cn::codec::CheckDescHead(pDesc, nSize)) {
    delete[] pDesc;
    return false;
  }
  return Adopt(pDesc, nSize);
}

// Takes ownership of a block whose head was accepted, then finds the library
// and builds the index. A failure keeps the block until Release.
bool CNetMsg::Adopt(char* pDesc, int nSize) {
  description_ = pDesc;
  descriptionSize_ = nSize;
  if (FindLibrary(description_, libraryId_, &library_) != 0) return false;
  return BuildIndex();
}

int CNetMsg::FindLibrary(const char* pDesc, int nLibId, const cn::codec::STypeDesc** ppLib) {
  *ppLib = nullptr;
  if (!pDesc) return -1;
  cn::codec::SDescHead head;
  std::memcpy(&head, pDesc, sizeof head);
  const int64_t nSize = head.nTotalSize;
  const int64_t nData = nSize - cn::codec::DESC_HEAD_SIZE;
  const int64_t nCount = head.nLibCount;
  if (nCount < 1 || head.nLibDirOffset < 0 || head.nLibTableOffset < 0) return -1;
  if (head.nLibDirOffset > nData - nCount * static_cast<int64_t>(sizeof(cn::codec::SLibDirEntry))) return -1;
  const char* pDir = pDesc + cn::codec::DESC_HEAD_SIZE + head.nLibDirOffset;
  int64_t lo = 0, hi = nCount - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    cn::codec::SLibDirEntry e;
    std::memcpy(&e, pDir + mid * sizeof(cn::codec::SLibDirEntry), sizeof e);
    if (nLibId == e.nLibId) {
      if (e.nSlot < 0) return -1;
      const int64_t nSlotOff = head.nLibTableOffset + static_cast<int64_t>(e.nSlot) * sizeof(cn::codec::SLibSlot);
      if (nSlotOff > nData - static_cast<int64_t>(sizeof(cn::codec::SLibSlot))) return -1;
      cn::codec::SLibSlot slot;
      std::memcpy(&slot, pDesc + cn::codec::DESC_HEAD_SIZE + nSlotOff, sizeof slot);
      const cn::codec::STypeDesc* pLib = cn::codec::TypeRecordAt(pDesc, nSize, slot.nTypeOffset);
      if (!pLib) return -1;
      *ppLib = pLib;
      return 0;
    }
    if (nLibId < e.nLibId)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

bool CNetMsg::BuildIndex() {
  if (!description_ || !library_) return false;
  delete[] index_;
  index_ = nullptr;
  indexSize_ = 0;
  cn::codec::FreePlanProgram(packProgram_);
  cn::codec::FreePlanProgram(unpackProgram_);
  packProgram_ = nullptr;
  unpackProgram_ = nullptr;
  const int n = library_->nFieldCount;
  const cn::codec::SFieldDesc* f = cn::codec::DescFields(library_);
  // The index takes the last record's id as the highest: the records must be
  // in ascending order, with ids a package head can carry. An id may repeat
  // (several records of id 0, say); of repeated ids with a body the last
  // record in order fills the slot.
  if (n < 1) return false;
  for (int i = 0; i < n; ++i) {
    if (f[i].nId < 0 || f[i].nId > cn::codec::DESC_MAX_MSG_ID) return false;
    if (i > 0 && f[i].nId < f[i - 1].nId) return false;
  }
  const int64_t nData = static_cast<int64_t>(descriptionSize_) - cn::codec::DESC_HEAD_SIZE;
  uint8_t* pSeen = new (std::nothrow) uint8_t[nData > 0 ? nData : 1]();
  if (!pSeen) return false;
  bool bOk = true;
  for (int i = 0; i < n && bOk; ++i)
    if (f[i].nId != 0 && f[i].nTypeOffset != cn::codec::DESC_NO_TYPE)
      bOk = cn::codec::CheckTypeGraph(description_, descriptionSize_, f[i].nTypeOffset, pSeen);
  delete[] pSeen;
  if (!bOk) return false;
  const int nIndexSize = f[n - 1].nId + 1;
  index_ = new (std::nothrow) const cn::codec::STypeDesc*[nIndexSize]();
  if (!index_) return false;
  indexSize_ = nIndexSize;
  const char* pData = description_ + cn::codec::DESC_HEAD_SIZE;
  for (int i = 0; i < n; ++i)
    if (f[i].nId != 0 && f[i].nTypeOffset != cn::codec::DESC_NO_TYPE)
      index_[f[i].nId] = reinterpret_cast<const cn::codec::STypeDesc*>(pData + f[i].nTypeOffset);
  // The plans rely on the checks above and on the version cut-off.
  packProgram_ = cn::codec::BuildPlanProgram(library_, version_, cn::codec::PLAN_PACK);
  unpackProgram_ = cn::codec::BuildPlanProgram(library_, version_, cn::codec::PLAN_UNPACK);
  return packProgram_ != nullptr && unpackProgram_ != nullptr;
}

const cn::codec::STypeDesc* CNetMsg::FindMessage(int nMsgId) const {
  if (!index_ || nMsgId < 0 || nMsgId >= indexSize_) return nullptr;
  return index_[nMsgId];
}

namespace {

// What Pack and Unpack check before their walk: the message is served (a
// body type found), the input of nInLen bytes at pIn and the room nLen at pOut
// are not negative and have a buffer where they have bytes. walk(room, &n)
// then runs the plan. nLen gives the room on entry and what was produced on
// return (0 on failure).
template <class Walk>
bool CheckedWalk(const cn::codec::STypeDesc* pType, const char* pIn, int nInLen, const char* pOut, int& nLen,
                 Walk walk) {
  const int nCap = nLen;
  nLen = 0;
  if (!pType || nCap < 0 || nInLen < 0) return false;
  if ((!pIn && nInLen > 0) || (!pOut && nCap > 0)) return false;
  int n = 0;
  if (walk(nCap, &n) != 0) return false;
  nLen = n;
  return true;
}

}  // namespace

bool CNetMsg::Pack(int nMsgId, const char* pHost, int nHostLen, char* pOut, int& nOutLen) {
  return CheckedWalk(FindMessage(nMsgId), pHost, nHostLen, pOut, nOutLen, [&](int nCap, int* pnWritten) {
    return cn::codec::PackWithPlan(packProgram_, nMsgId, pOut, nCap, pHost, nHostLen, pnWritten);
  });
}

bool CNetMsg::Unpack(int nMsgId, const char* pNet, int nNetLen, char* pHost, int& nHostLen) {
  return CheckedWalk(FindMessage(nMsgId), pNet, nNetLen, pHost, nHostLen, [&](int nCap, int* pnHostLen) {
    return cn::codec::UnpackWithPlan(unpackProgram_, nMsgId, pHost, nCap, pNet, nNetLen, pnHostLen);
  });
}

const char* CNetMsg::FindMessageName(int nMsgId, int* pnLen) const {
  if (pnLen) *pnLen = 0;
  if (!library_) return nullptr;
  const cn::codec::SFieldDesc* f = cn::codec::DescFields(library_);
  for (int i = 0; i < library_->nFieldCount; ++i)
    if (f[i].nId == nMsgId) {
      if (pnLen) *pnLen = static_cast<int>(strnlen(f[i].szName, sizeof f[i].szName));
      return f[i].szName;
    }
  return nullptr;
}
