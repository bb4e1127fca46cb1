// Checks of a loaded description. Nothing in the block is trusted: every data
// offset, count and record is held against the block before the walk may use
// it, so a corrupted file gives a failed Init instead of a stray read.
#include "codec/check.h"

#include <cstring>
#include <vector>

#include "codec/type_table.h"
#include "codec/wire_bytes.h"

namespace cn::codec {

bool CheckDescHead(const char* pDesc, int64_t nSize) {
  if (!pDesc || nSize < static_cast<int64_t>(sizeof(SDescHead))) return false;
  SDescHead head;
  std::memcpy(&head, pDesc, sizeof head);
  return head.nTotalSize == nSize && head.wMagic == DESC_MAGIC && head.wFormat == DESC_FORMAT;
}

const STypeDesc* TypeRecordAt(const char* pDesc, int64_t nSize, int64_t nOffset) {
  const int64_t nData = nSize - DESC_HEAD_SIZE;
  if (nOffset < 0 || nOffset > nData - static_cast<int64_t>(sizeof(STypeDesc))) return nullptr;
  const STypeDesc* pType = reinterpret_cast<const STypeDesc*>(pDesc + DESC_HEAD_SIZE + nOffset);
  if (pType->nOwnOffset != nOffset || pType->nFieldCount < 0) return nullptr;
  const int64_t nBytes = static_cast<int64_t>(sizeof(STypeDesc)) +
                         static_cast<int64_t>(sizeof(SFieldDesc)) * pType->nFieldCount;
  if (nBytes > nData - nOffset) return nullptr;
  return pType;
}

namespace {

// One field of a structure or union type.
bool CheckField(const SFieldDesc& f) {
  if (f.nCount < 0 || f.nHostOffset < 0) return false;
  if (f.nCountWidth > 0 && f.nCountOffset < 0) return false;
  if (f.nSizeWidth < 0) return false;
  if (f.nSizeWidth > 0 && f.nSizePlace < 0) {
    // The reserved bytes in front of an instance must hold the size itself,
    // else it would be written over the instance's own first bytes.
    if (-static_cast<int64_t>(f.nSizePlace) < SizeFieldBytes(f.nSizeWidth)) return false;
    if (f.nSizePlace < -65536) return false;
  }
  switch (f.nTypeCode) {
    case TYPE_CODE_UNION:
      if (f.nSelectorOffset < 0) return false;
      return f.nElemSize >= 0;
    case TYPE_CODE_STRUCT:
    case TYPE_CODE_STRING:
      return f.nElemSize >= 0;
    default:
      return f.nElemSize == 1 || f.nElemSize == 2 || f.nElemSize == 4 || f.nElemSize == 8;
  }
}

}  // namespace

bool CheckTypeGraph(const char* pDesc, int64_t nSize, int64_t nOffset, uint8_t* pSeen) {
  // An explicit work list: descriptions may be deep or cyclic, and the check
  // must not recurse.
  try {
    std::vector<int64_t> todo;
    todo.push_back(nOffset);
    while (!todo.empty()) {
      const int64_t off = todo.back();
      todo.pop_back();
      const STypeDesc* pType = TypeRecordAt(pDesc, nSize, off);
      if (!pType) return false;
      if (pSeen[off]) continue;
      pSeen[off] = 1;
      if (pType->nHostSize < 0) return false;
      const SFieldDesc* f = DescFields(pType);
      for (int i = 0; i < pType->nFieldCount; ++i) {
        if (!CheckField(f[i])) return false;
        // Union cases are found by id; the search relies on ascending ids.
        if (pType->nKind == TYPE_CODE_UNION && i > 0 && f[i].nId < f[i - 1].nId) return false;
        if (f[i].nTypeCode == TYPE_CODE_UNION || f[i].nTypeCode == TYPE_CODE_STRUCT) {
          if (!TypeRecordAt(pDesc, nSize, f[i].nTypeOffset)) return false;
          if (!pSeen[f[i].nTypeOffset]) todo.push_back(f[i].nTypeOffset);
        }
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace cn::codec
