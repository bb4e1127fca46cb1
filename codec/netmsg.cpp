// The codec object: set-up from a file or a memory block, the library search,
// the message index and the message lookup in front of Pack and Unpack.
#include "codec/netmsg.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "codec/plan.h"
#include "codec/walk.h"

// Holds one description block and what is derived from it: a pointer to the library record inside
// the block, an id-indexed table of body types, and one plan per direction. Init and
// InitFromMemory drop the old state, obtain a block with an accepted head and pass it to Adopt,
// which finds the library and then builds the index and plans. Pack and Unpack look the id up in
// the index, then run the plan for their direction. They fail until one of the two set-up calls
// has succeeded, because the lookup finds no index.
CNetMsg::CNetMsg()
    : m_nLibId(0),
      m_pDesc(nullptr),
      m_pLib(nullptr),
      m_ppIndex(nullptr),
      m_nIndexSize(0),
      m_nVersion(0),
      m_nDescSize(0),
      m_pPackProgram(nullptr),
      m_pUnpackProgram(nullptr) {
  m_szPath[0] = '\0';
}

CNetMsg::~CNetMsg() { Release(); }

void CNetMsg::Release() {
  delete[] m_pDesc;
  delete[] m_ppIndex;
  cn::codec::FreePlanProgram(m_pPackProgram);
  cn::codec::FreePlanProgram(m_pUnpackProgram);
  m_pDesc = nullptr;
  m_ppIndex = nullptr;
  m_pPackProgram = nullptr;
  m_pUnpackProgram = nullptr;
  m_pLib = nullptr;
  m_nIndexSize = 0;
  m_nDescSize = 0;
}

bool CNetMsg::Init(const char* pszPath, int nVersion, int nLibId) {
  Release();
  // A null path becomes an empty one, and a path over 1023 characters is cut; the cut form is what
  // gets opened.
  std::snprintf(m_szPath, sizeof m_szPath, "%s", pszPath ? pszPath : "");
  m_nLibId = nLibId;
  m_nVersion = nVersion;
  char* pDesc = nullptr;
  int nSize = 0;
  if (LoadDescription(m_szPath, &pDesc, &nSize) != 0) return false;
  return Adopt(pDesc, nSize);
}

bool CNetMsg::InitFromMemory(const void* pData, int nSize, int nVersion, int nLibId) {
  Release();
  m_szPath[0] = '\0';
  m_nLibId = nLibId;
  m_nVersion = nVersion;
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
  m_pDesc = pDesc;
  m_nDescSize = nSize;
  if (FindLibrary(m_pDesc, m_nLibId, &m_pLib) != 0) return false;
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
  if (!m_pDesc || !m_pLib) return false;
  delete[] m_ppIndex;
  m_ppIndex = nullptr;
  m_nIndexSize = 0;
  cn::codec::FreePlanProgram(m_pPackProgram);
  cn::codec::FreePlanProgram(m_pUnpackProgram);
  m_pPackProgram = nullptr;
  m_pUnpackProgram = nullptr;
  const int n = m_pLib->nFieldCount;
  const cn::codec::SFieldDesc* f = cn::codec::DescFields(m_pLib);
  // The index takes the last record's id as the highest: the records must be
  // in ascending order, with ids a package head can carry. An id may repeat
  // (several records of id 0, say); of repeated ids with a body the last
  // record in order fills the slot.
  if (n < 1) return false;
  for (int i = 0; i < n; ++i) {
    if (f[i].nId < 0 || f[i].nId > cn::codec::DESC_MAX_MSG_ID) return false;
    if (i > 0 && f[i].nId < f[i - 1].nId) return false;
  }
  const int64_t nData = static_cast<int64_t>(m_nDescSize) - cn::codec::DESC_HEAD_SIZE;
  uint8_t* pSeen = new (std::nothrow) uint8_t[nData > 0 ? nData : 1]();
  if (!pSeen) return false;
  bool bOk = true;
  for (int i = 0; i < n && bOk; ++i)
    if (f[i].nId != 0 && f[i].nTypeOffset != cn::codec::DESC_NO_TYPE)
      bOk = cn::codec::CheckTypeGraph(m_pDesc, m_nDescSize, f[i].nTypeOffset, pSeen);
  delete[] pSeen;
  if (!bOk) return false;
  const int nIndexSize = f[n - 1].nId + 1;
  m_ppIndex = new (std::nothrow) const cn::codec::STypeDesc*[nIndexSize]();
  if (!m_ppIndex) return false;
  m_nIndexSize = nIndexSize;
  const char* pData = m_pDesc + cn::codec::DESC_HEAD_SIZE;
  for (int i = 0; i < n; ++i)
    if (f[i].nId != 0 && f[i].nTypeOffset != cn::codec::DESC_NO_TYPE)
      m_ppIndex[f[i].nId] = reinterpret_cast<const cn::codec::STypeDesc*>(pData + f[i].nTypeOffset);
  // The plans rely on the checks above and on the version cut-off.
  m_pPackProgram = cn::codec::BuildPlanProgram(m_pLib, m_nVersion, cn::codec::PLAN_PACK);
  m_pUnpackProgram = cn::codec::BuildPlanProgram(m_pLib, m_nVersion, cn::codec::PLAN_UNPACK);
  return m_pPackProgram != nullptr && m_pUnpackProgram != nullptr;
}

const cn::codec::STypeDesc* CNetMsg::FindMessage(int nMsgId) const {
  if (!m_ppIndex || nMsgId < 0 || nMsgId >= m_nIndexSize) return nullptr;
  return m_ppIndex[nMsgId];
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
    return cn::codec::PackWithPlan(m_pPackProgram, nMsgId, pOut, nCap, pHost, nHostLen, pnWritten);
  });
}

bool CNetMsg::Unpack(int nMsgId, const char* pNet, int nNetLen, char* pHost, int& nHostLen) {
  return CheckedWalk(FindMessage(nMsgId), pNet, nNetLen, pHost, nHostLen, [&](int nCap, int* pnHostLen) {
    return cn::codec::UnpackWithPlan(m_pUnpackProgram, nMsgId, pHost, nCap, pNet, nNetLen, pnHostLen);
  });
}

const char* CNetMsg::FindMessageName(int nMsgId, int* pnLen) const {
  if (pnLen) *pnLen = 0;
  if (!m_pLib) return nullptr;
  const cn::codec::SFieldDesc* f = cn::codec::DescFields(m_pLib);
  for (int i = 0; i < m_pLib->nFieldCount; ++i)
    if (f[i].nId == nMsgId) {
      if (pnLen) *pnLen = static_cast<int>(strnlen(f[i].szName, sizeof f[i].szName));
      return f[i].szName;
    }
  return nullptr;
}
