// Writes the binary description of a laid-out schema: head, library
// directory, library table, then one type record per declared type and per
// library. Names go into the bytes the codec does not interpret.
#include <algorithm>
#include <cstring>

#include "codec/description.h"
#include "tools/protoc/schema.h"

namespace cn::tool::protoc {

namespace {

// Works in two passes over the schema: the first only adds up sizes and fixes an offset for each
// record, the second copies the records to those places, so a field can refer to a type declared
// after it. Layout() has to have run before, since host sizes, offsets and element sizes are taken
// from the schema as they stand. Offsets count from the end of the head, not from the start of the
// buffer. Records are filled as local structs and copied in with memcpy, so their places need no
// alignment.
template <size_t N>
void PutName(char (&dst)[N], const std::string& name) {
  std::memset(dst, 0, N);
  // At most N - 1 bytes are copied, so the zero fill leaves a terminator; a longer name is cut
  // without an error.
  std::memcpy(dst, name.data(), std::min(name.size(), N - 1));
}

int TableIndex(const codec::STypeInfo* info) { return info ? static_cast<int>(info - codec::g_astTypeTable) + 1 : 0; }

}  // namespace

std::vector<char> WriteDescription(const Schema& s) {
  const int nLibs = static_cast<int>(s.libraries.size());
  const int dirOff = 0;
  const int tableOff = dirOff + nLibs * static_cast<int>(sizeof(codec::SLibDirEntry));
  int cur = tableOff + nLibs * static_cast<int>(sizeof(codec::SLibSlot));
  std::vector<int> typeOff(s.types.size());
  for (size_t i = 0; i < s.types.size(); ++i) {
    typeOff[i] = cur;
    cur += static_cast<int>(sizeof(codec::STypeDesc) + sizeof(codec::SFieldDesc) * s.types[i].fields.size());
  }
  std::vector<int> libOff(nLibs);
  for (int i = 0; i < nLibs; ++i) {
    libOff[i] = cur;
    cur += static_cast<int>(sizeof(codec::STypeDesc) + sizeof(codec::SFieldDesc) * s.libraries[i].messages.size());
  }
  std::vector<char> out(codec::DESC_HEAD_SIZE + cur, 0);
  char* data = out.data() + codec::DESC_HEAD_SIZE;

  codec::SDescHead head{};
  head.wMagic = codec::DESC_MAGIC;
  head.wFormat = codec::DESC_FORMAT;
  head.nTotalSize = static_cast<int32_t>(out.size());
  PutName(head.szName, s.name);
  head.nLibCount = nLibs;
  head.nLibDirOffset = dirOff;
  head.nLibTableOffset = tableOff;
  std::memcpy(out.data(), &head, sizeof head);

  // The directory is searched by id; the table keeps declaration order.
  std::vector<int> order(nLibs);
  for (int i = 0; i < nLibs; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int a, int b) { return s.libraries[a].id < s.libraries[b].id; });
  for (int i = 0; i < nLibs; ++i) {
    codec::SLibDirEntry e{s.libraries[order[i]].id, order[i]};
    std::memcpy(data + dirOff + i * sizeof e, &e, sizeof e);
    codec::SLibSlot slot{libOff[i], 0};
    std::memcpy(data + tableOff + i * sizeof slot, &slot, sizeof slot);
  }

  for (size_t i = 0; i < s.types.size(); ++i) {
    const SchemaType& t = s.types[i];
    codec::STypeDesc td{};
    PutName(td.szName, t.name);
    td.nHostSize = t.hostSize;
    td.nOwnOffset = typeOff[i];
    td.nFieldCount = static_cast<int32_t>(t.fields.size());
    td.nKind = t.isUnion ? codec::TYPE_CODE_UNION : codec::TYPE_CODE_STRUCT;
    td.nVersion = t.version;
    std::memcpy(data + typeOff[i], &td, sizeof td);
    // Union cases are found by id, so their records go in ascending order.
    std::vector<int> fo(t.fields.size());
    for (size_t k = 0; k < fo.size(); ++k) fo[k] = static_cast<int>(k);
    if (t.isUnion)
      std::stable_sort(fo.begin(), fo.end(), [&](int a, int b) { return t.fields[a].caseId < t.fields[b].caseId; });
    for (size_t k = 0; k < fo.size(); ++k) {
      const SchemaField& f = t.fields[fo[k]];
      codec::SFieldDesc fd{};
      fd.nId = t.isUnion ? f.caseId : 0;
      fd.nTypeOffset = f.typeIndex >= 0 ? typeOff[f.typeIndex] : codec::DESC_NO_TYPE;
      fd.nVersion = f.version;
      fd.nHostOffset = f.hostOffset;
      fd.nCount = f.count;
      fd.nElemSize = f.elemSize;
      fd.nTypeTableIndex = f.typeIndex >= 0 ? 0 : TableIndex(f.info);
      fd.nTypeCode = f.info->nCode;
      fd.nSizePlace = f.sizeWidth ? f.sizePlace : 0;
      fd.nSizeWidth = f.sizeWidth;
      if (f.countFieldIndex >= 0) {
        fd.nCountOffset = t.fields[f.countFieldIndex].hostOffset;
        fd.nCountWidth = t.fields[f.countFieldIndex].elemSize;
      }
      if (f.selectorIndex >= 0) {
        fd.nSelectorOffset = t.fields[f.selectorIndex].hostOffset;
        fd.nSelectorWidth = t.fields[f.selectorIndex].elemSize;
      }
      PutName(fd.szName, f.name);
      std::memcpy(data + typeOff[i] + sizeof(codec::STypeDesc) + k * sizeof fd, &fd, sizeof fd);
    }
  }

  for (int i = 0; i < nLibs; ++i) {
    const SchemaLibrary& lib = s.libraries[i];
    codec::STypeDesc td{};
    PutName(td.szName, lib.name);
    td.nOwnOffset = libOff[i];
    td.nFieldCount = static_cast<int32_t>(lib.messages.size());
    td.nKind = codec::TYPE_CODE_STRUCT;
    std::memcpy(data + libOff[i], &td, sizeof td);
    std::vector<SchemaMessage> msgs = lib.messages;
    std::sort(msgs.begin(), msgs.end(), [](const SchemaMessage& a, const SchemaMessage& b) { return a.id < b.id; });
    for (size_t k = 0; k < msgs.size(); ++k) {
      codec::SFieldDesc fd{};
      fd.nId = msgs[k].id;
      fd.nTypeOffset = msgs[k].typeIndex >= 0 ? typeOff[msgs[k].typeIndex] : codec::DESC_NO_TYPE;
      fd.nCount = 1;
      fd.nTypeCode = codec::TYPE_CODE_STRUCT;
      fd.nElemSize = msgs[k].typeIndex >= 0 ? s.types[msgs[k].typeIndex].hostSize : 0;
      PutName(fd.szName, msgs[k].name);
      std::memcpy(data + libOff[i] + sizeof(codec::STypeDesc) + k * sizeof fd, &fd, sizeof fd);
    }
  }
  return out;
}

}  // namespace cn::tool::protoc
