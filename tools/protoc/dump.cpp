// The dump: a readable account of a description file. Every record is held
// against the block before it is read, so a damaged file is described as far
// as it goes.
#include <cstring>
#include <set>
#include <sstream>

#include "codec/check.h"
#include "codec/type_table.h"
#include "tools/protoc/inspect.h"

namespace cn::tool::protoc {

namespace {

// Stops at the first NUL or after n bytes, so a name that fills its array without a NUL still ends
// at the array's edge.
std::string Name(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

std::string TypeName(const codec::SFieldDesc& f, const char* desc, int64_t size) {
  if (f.nTypeCode == codec::TYPE_CODE_UNION || f.nTypeCode == codec::TYPE_CODE_STRUCT) {
    const codec::STypeDesc* t = codec::TypeRecordAt(desc, size, f.nTypeOffset);
    if (!t) return "<bad type offset " + std::to_string(f.nTypeOffset) + ">";
    const std::string n = Name(t->szName, sizeof t->szName);
    return n.empty() ? "@" + std::to_string(f.nTypeOffset) : n;
  }
  if (f.nTypeTableIndex > 0 && f.nTypeTableIndex <= codec::g_nTypeTableSize)
    return codec::g_astTypeTable[f.nTypeTableIndex - 1].pszName;
  const codec::STypeInfo* info = codec::FindTypeInfoByCode(f.nTypeCode, f.nElemSize);
  return info ? info->pszName : "code" + std::to_string(f.nTypeCode);
}

}  // namespace

bool DumpDescription(const std::vector<char>& d, std::string* out, std::string* error) {
  const int64_t size = static_cast<int64_t>(d.size());
  if (!codec::CheckDescHead(d.data(), size)) {
    *error = "not a description (total size, magic or format version do not match)";
    return false;
  }
  const char* desc = d.data();
  codec::SDescHead head;
  std::memcpy(&head, desc, sizeof head);
  std::ostringstream o;
  o << "description \"" << Name(head.szName, sizeof head.szName) << "\": " << size << " bytes, " << head.nLibCount
    << " libraries\n";
  std::vector<int64_t> types;
  std::set<int64_t> seen;
  const int64_t data = size - codec::DESC_HEAD_SIZE;
  for (int64_t i = 0; i < head.nLibCount; ++i) {
    const int64_t eo = head.nLibDirOffset + i * 8;
    if (head.nLibDirOffset < 0 || eo + 8 > data) {
      o << "  directory record " << i << " lies outside the file\n";
      break;
    }
    codec::SLibDirEntry e;
    std::memcpy(&e, desc + codec::DESC_HEAD_SIZE + eo, sizeof e);
    const int64_t so = head.nLibTableOffset + static_cast<int64_t>(e.nSlot) * 8;
    if (head.nLibTableOffset < 0 || e.nSlot < 0 || so + 8 > data) {
      o << "library " << e.nLibId << ": slot " << e.nSlot << " outside the file\n";
      continue;
    }
    codec::SLibSlot slot;
    std::memcpy(&slot, desc + codec::DESC_HEAD_SIZE + so, sizeof slot);
    const codec::STypeDesc* lib = codec::TypeRecordAt(desc, size, slot.nTypeOffset);
    if (!lib) {
      o << "library " << e.nLibId << ": bad record at " << slot.nTypeOffset << "\n";
      continue;
    }
    o << "library " << e.nLibId << " \"" << Name(lib->szName, sizeof lib->szName) << "\" at " << slot.nTypeOffset
      << ": " << lib->nFieldCount << " messages\n";
    const codec::SFieldDesc* f = codec::DescFields(lib);
    for (int k = 0; k < lib->nFieldCount; ++k) {
      o << "  message " << f[k].nId << " \"" << Name(f[k].szName, sizeof f[k].szName) << "\": ";
      if (f[k].nTypeOffset == codec::DESC_NO_TYPE) {
        o << "no body\n";
        continue;
      }
      const codec::STypeDesc* t = codec::TypeRecordAt(desc, size, f[k].nTypeOffset);
      if (!t) {
        o << "<bad type offset " << f[k].nTypeOffset << ">\n";
        continue;
      }
      o << Name(t->szName, sizeof t->szName) << " @" << f[k].nTypeOffset << "\n";
      if (seen.insert(f[k].nTypeOffset).second) types.push_back(f[k].nTypeOffset);
    }
  }
  for (size_t i = 0; i < types.size(); ++i) {
    const codec::STypeDesc* t = codec::TypeRecordAt(desc, size, types[i]);
    o << (t->nKind == codec::TYPE_CODE_UNION ? "union " : "struct ") << Name(t->szName, sizeof t->szName) << " @"
      << types[i] << ": host size " << t->nHostSize << ", " << t->nFieldCount << " fields, version " << t->nVersion
      << "\n";
    const codec::SFieldDesc* f = codec::DescFields(t);
    for (int k = 0; k < t->nFieldCount; ++k) {
      o << "  ";
      if (t->nKind == codec::TYPE_CODE_UNION)
        o << "case " << (f[k].nId == -1 ? std::string("default") : std::to_string(f[k].nId)) << " ";
      o << TypeName(f[k], desc, size) << " " << Name(f[k].szName, sizeof f[k].szName) << ": host offset "
        << f[k].nHostOffset << ", count " << f[k].nCount << ", element " << f[k].nElemSize;
      if (f[k].nCountWidth > 0) o << ", count field at " << f[k].nCountOffset << " width " << f[k].nCountWidth;
      if (f[k].nTypeCode == codec::TYPE_CODE_UNION)
        o << ", selector at " << f[k].nSelectorOffset << " width " << f[k].nSelectorWidth;
      if (f[k].nSizeWidth) o << ", size field width " << f[k].nSizeWidth << " place " << f[k].nSizePlace;
      if (f[k].nVersion) o << ", version " << f[k].nVersion;
      o << "\n";
      if ((f[k].nTypeCode == codec::TYPE_CODE_UNION || f[k].nTypeCode == codec::TYPE_CODE_STRUCT) &&
          codec::TypeRecordAt(desc, size, f[k].nTypeOffset) && seen.insert(f[k].nTypeOffset).second)
        types.push_back(f[k].nTypeOffset);
    }
  }
  *out = o.str();
  return true;
}

}  // namespace cn::tool::protoc
