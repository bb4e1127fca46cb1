// The dissector generator: the description's type records and libraries as
// Lua tables, field for field as the codec reads them (offsets, counts,
// count and selector fields, size fields, versions), followed by the fixed
// runtime that walks them.
#include "tools/protoc/dissector.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "cn/package.h"
#include "codec/check.h"
#include "codec/protocol_facts.h"
#include "codec/type_table.h"

namespace cn::tool::protoc {

namespace {

std::string Name(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// A Lua string literal; bytes outside printable ASCII as decimal escapes.
std::string LuaString(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 32 || c > 126) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03u", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

// Text for a comment line of the generated file: a name or path from outside
// in quotes, escaped as a Lua string is, so that nothing in it can end the
// comment (no control character survives) or the line.
std::string CommentText(const std::string& s) { return LuaString(s); }

std::string TypeTableName(const codec::SFieldDesc& f, const char* desc, int64_t size) {
  if (f.nTypeCode == codec::TYPE_CODE_UNION || f.nTypeCode == codec::TYPE_CODE_STRUCT) {
    const codec::STypeDesc* t = codec::TypeRecordAt(desc, size, f.nTypeOffset);
    return t ? Name(t->szName, sizeof t->szName) : "?";
  }
  if (f.nTypeTableIndex > 0 && f.nTypeTableIndex <= codec::g_nTypeTableSize)
    return codec::g_astTypeTable[f.nTypeTableIndex - 1].pszName;
  const codec::STypeInfo* info = codec::FindTypeInfoByCode(f.nTypeCode, f.nElemSize);
  return info ? info->pszName : "code" + std::to_string(f.nTypeCode);
}

}  // namespace

std::string DissectorFacts() {
  const struct {
    const char* name;
    long long value;
    const char* what;
  } facts[] = {
      {"HEAD_LEN", CS_PKG_HEAD_LEN, "the only head length"},
      {"MAX_BODY", CS_SVR_MAX_BODY_LEN > CS_CLT_MAX_BODY_LEN ? CS_SVR_MAX_BODY_LEN : CS_CLT_MAX_BODY_LEN,
       "the longest body either end accepts"},
      {"HOST_ROOM", sizeof(tagCSSvrPkg::abyBody), "room of the decoded record, as the connection gives it"},
      {"SERVER_LIB", codec::kServerLibrary, "the library of what the server sends"},
      {"CLIENT_LIB", codec::kClientLibrary, "the library of what the client sends"},
      {"GAME_KEY_ID", CS_MSG_GAME_KEY, "the game key, at record bytes GAME_KEY_OFFSET on"},
      {"GAME_KEY_OFFSET", CS_GAME_KEY_OFFSET, nullptr},
      {"GAME_KEY_LEN", CS_GAME_KEY_LEN, nullptr},
      {"PING_ID", CS_MSG_PING, "the ping and its answer"},
      {"STAMP_ID", CS_MSG_TIME_STAMP, "time-stamped by the client on arrival"},
  };
  std::ostringstream o;
  o << "-- The protocol's facts, as the module holds them (cn/package.h, codec/protocol_facts.h).\n";
  for (const auto& f : facts) {
    o << "local " << f.name << " = " << f.value;
    if (f.what) o << "  -- " << f.what;
    o << "\n";
  }
  o << "-- Ids that travel without encryption: [id] = {client encrypts, client decrypts}.\n"
    << "local EXEMPT = {\n";
  for (const codec::ClearId& c : codec::kClearIds)
    o << "  [" << c.id << "] = {" << (c.encryptedToServer ? "true" : "false") << ", "
      << (c.encryptedToClient ? "true" : "false") << "},\n";
  o << "}\n\n";
  return o.str();
}

bool WriteDissector(const std::vector<char>& d, const std::string& source, std::string* lua, std::string* error) {
  const int64_t size = static_cast<int64_t>(d.size());
  const char* desc = d.data();
  if (!codec::CheckDescHead(desc, size)) {
    *error = "not a description (total size, magic or format version do not match)";
    return false;
  }
  codec::SDescHead head;
  std::memcpy(&head, desc, sizeof head);
  const int64_t data = size - codec::DESC_HEAD_SIZE;
  std::vector<uint8_t> seen(static_cast<size_t>(data > 0 ? data : 1), 0);

  // Libraries by id, and every type their messages reach.
  std::map<int, const codec::STypeDesc*> libs;
  for (int64_t i = 0; i < head.nLibCount; ++i) {
    const int64_t eo = head.nLibDirOffset + i * 8;
    if (head.nLibDirOffset < 0 || eo + 8 > data) {
      *error = "the library directory lies outside the file";
      return false;
    }
    codec::SLibDirEntry e;
    std::memcpy(&e, desc + codec::DESC_HEAD_SIZE + eo, sizeof e);
    const int64_t so = head.nLibTableOffset + static_cast<int64_t>(e.nSlot) * 8;
    if (head.nLibTableOffset < 0 || e.nSlot < 0 || so + 8 > data) {
      *error = "library " + std::to_string(e.nLibId) + " has a slot outside the file";
      return false;
    }
    codec::SLibSlot slot;
    std::memcpy(&slot, desc + codec::DESC_HEAD_SIZE + so, sizeof slot);
    const codec::STypeDesc* lib = codec::TypeRecordAt(desc, size, slot.nTypeOffset);
    if (!lib) {
      *error = "library " + std::to_string(e.nLibId) + " has a bad record";
      return false;
    }
    libs[e.nLibId] = lib;
  }
  std::vector<int64_t> types;
  std::map<int64_t, bool> listed;
  for (const auto& l : libs) {
    const codec::SFieldDesc* f = codec::DescFields(l.second);
    for (int k = 0; k < l.second->nFieldCount; ++k) {
      if (f[k].nId == 0 || f[k].nTypeOffset == codec::DESC_NO_TYPE) continue;
      if (!codec::CheckTypeGraph(desc, size, f[k].nTypeOffset, seen.data())) {
        *error = "message " + std::to_string(f[k].nId) + " of library " + std::to_string(l.first) +
                 " has a type the codec refuses";
        return false;
      }
      if (!listed[f[k].nTypeOffset]) {
        listed[f[k].nTypeOffset] = true;
        types.push_back(f[k].nTypeOffset);
      }
    }
  }
  for (size_t i = 0; i < types.size(); ++i) {
    const codec::STypeDesc* t = codec::TypeRecordAt(desc, size, types[i]);
    const codec::SFieldDesc* f = codec::DescFields(t);
    for (int k = 0; k < t->nFieldCount; ++k)
      if ((f[k].nTypeCode == codec::TYPE_CODE_UNION || f[k].nTypeCode == codec::TYPE_CODE_STRUCT) &&
          !listed[f[k].nTypeOffset]) {
        listed[f[k].nTypeOffset] = true;
        types.push_back(f[k].nTypeOffset);
      }
  }

  std::ostringstream o;
  o << "-- Wireshark dissector for the ClientNetwork protocol " << CommentText(Name(head.szName, sizeof head.szName))
    << ",\n"
    << "-- generated by cn-protoc dissector from " << CommentText(source)
    << ". Regenerate it when the schema changes.\n"
    << "-- Use: tshark -X lua_script:THIS_FILE -o cn.port:GAME_PORT -o cnlogin.port:ACCOUNT_PORT -r capture.pcap -V\n"
    << "-- or copy it into Wireshark's personal Lua plugins folder.\n\n"
    << "local CN_DESC = {\n  schema = " << LuaString(Name(head.szName, sizeof head.szName)) << ",\n  types = {\n";
  for (int64_t off : types) {
    const codec::STypeDesc* t = codec::TypeRecordAt(desc, size, off);
    o << "    [" << off << "] = {name = " << LuaString(Name(t->szName, sizeof t->szName))
      << ", kind = " << (t->nKind == codec::TYPE_CODE_UNION ? 0 : 1) << ", host = " << t->nHostSize
      << ", version = " << t->nVersion << ", fields = {\n";
    const codec::SFieldDesc* f = codec::DescFields(t);
    for (int k = 0; k < t->nFieldCount; ++k) {
      const bool nested = f[k].nTypeCode == codec::TYPE_CODE_UNION || f[k].nTypeCode == codec::TYPE_CODE_STRUCT;
      o << "      {name = " << LuaString(Name(f[k].szName, sizeof f[k].szName))
        << ", tname = " << LuaString(TypeTableName(f[k], desc, size)) << ", id = " << f[k].nId
        << ", type = " << (nested ? f[k].nTypeOffset : -1) << ", version = " << f[k].nVersion
        << ", host = " << f[k].nHostOffset << ", count = " << f[k].nCount << ", elem = " << f[k].nElemSize
        << ", code = " << f[k].nTypeCode << ", place = " << f[k].nSizePlace << ", width = " << f[k].nSizeWidth
        << ", cntoff = " << f[k].nCountOffset << ", cntw = " << f[k].nCountWidth
        << ", seloff = " << f[k].nSelectorOffset << ", selw = " << f[k].nSelectorWidth << "},\n";
    }
    o << "    }},\n";
  }
  o << "  },\n  libs = {\n";
  for (const auto& l : libs) {
    o << "    [" << l.first << "] = {name = " << LuaString(Name(l.second->szName, sizeof l.second->szName))
      << ", messages = {\n";
    const codec::SFieldDesc* f = codec::DescFields(l.second);
    for (int k = 0; k < l.second->nFieldCount; ++k) {
      if (f[k].nId <= 0) continue;  // never looked up by the codec
      o << "      [" << f[k].nId << "] = {name = " << LuaString(Name(f[k].szName, sizeof f[k].szName));
      if (f[k].nTypeOffset != codec::DESC_NO_TYPE) o << ", type = " << f[k].nTypeOffset;
      o << "},\n";
    }
    o << "    }},\n";
  }
  o << "  },\n}\n\n" << DissectorFacts() << DissectorRuntime();
  *lua = o.str();
  return true;
}

}  // namespace cn::tool::protoc
