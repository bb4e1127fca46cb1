// Name resolution of a parsed schema: the type each field and message names,
// the count and selector fields each field reads, the fields' prefixes and
// the rules that need the whole type (a field without a size limit comes
// last, names and case ids once). One error at most per field, every field
// checked.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "codec/type_table.h"
#include "tools/protoc/schema.h"

namespace cn::tool::protoc {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return prefix && s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A field name carries the prefix of its type, with an 'a' in front for an
// array ("adwIds", "astItems").
bool PrefixFits(const SchemaField& f) {
  const codec::STypeInfo* t = f.info;
  const bool array = f.info->nCode != codec::TYPE_CODE_STRING && (f.count != 1 || !f.countField.empty());
  for (const char* p : {t->pszPrefix, t->pszPrefix2}) {
    if (!p) continue;
    if (StartsWith(f.name, p)) return true;
    if (array && f.name.size() > 1 && f.name[0] == 'a' && StartsWith(f.name.substr(1), p)) return true;
  }
  return false;
}

// Resolves type names, count fields and selectors, and checks prefixes; one
// error at most per field, every field checked.
struct Resolver {
  Schema* s;
  bool* ok;
  std::map<std::string, int> byName;

  bool Fail(const SchemaPlace& at, const std::string& msg) {
    AddError(s, at, msg);
    *ok = false;
    return false;
  }

  bool Field(SchemaType& t, size_t i, const std::map<std::string, int>& seen) {
    SchemaField& f = t.fields[i];
    if (const codec::STypeInfo* info = codec::FindTypeInfo(f.typeName.c_str())) {
      if (info->nCode == codec::TYPE_CODE_UNION || info->nCode == codec::TYPE_CODE_STRUCT)
        return Fail(f, "field '" + f.name + "' needs a declared type, not '" + f.typeName + "'");
      f.info = info;
    } else {
      auto it = byName.find(f.typeName);
      if (it == byName.end()) return Fail(f, "unknown type '" + f.typeName + "'");
      f.typeIndex = it->second;
      f.info = codec::FindTypeInfo(s->types[it->second].isUnion ? "union" : "struct");
    }
    const bool isUnionField = f.typeIndex >= 0 && s->types[f.typeIndex].isUnion;
    if (isUnionField != !f.selector.empty())
      return Fail(f, isUnionField ? "union field '" + f.name + "' needs selector=\"field\""
                                  : "selector= is only for union fields");
    if (f.sizeWidth && f.typeIndex < 0) return Fail(f, "sizewidth= is only for structure and union fields");
    // Counts and selectors are read from the host record; the decoder fills
    // it in field order, so they must come first.
    for (int which = 0; which < 2; ++which) {
      const std::string& ref = which == 0 ? f.countField : f.selector;
      if (ref.empty()) continue;
      const char* what = which == 0 ? "count field" : "selector";
      if (t.isUnion) return Fail(f, std::string("a union case cannot have a ") + what);
      auto it = seen.find(ref);
      if (it == seen.end() && std::find(t.dropped.begin(), t.dropped.end(), ref) != t.dropped.end())
        return false;  // the field it names was reported already
      if (it == seen.end()) {
        for (size_t j = i + 1; j < t.fields.size(); ++j)
          if (t.fields[j].name == ref)
            return Fail(f, std::string(what) + " '" + ref + "' is declared after '" + f.name + "', which it governs");
        return Fail(f, std::string(what) + " '" + ref + "' is not a field of '" + t.name + "'");
      }
      const SchemaField& r = t.fields[it->second];
      if (!r.info) return false;  // reported at its own line
      const int code = r.info->nCode;
      if (r.typeIndex >= 0 || code == codec::TYPE_CODE_STRING || code == 16 || code == 17 || r.info->nHostSize == 8 ||
          r.count != 1 || !r.countField.empty())
        return Fail(f, std::string(what) + " '" + ref + "' must be a single integer of 1, 2 or 4 bytes");
      if (which == 0)
        f.countFieldIndex = it->second;
      else
        f.selectorIndex = it->second;
    }
    if (s->checkPrefixes && !PrefixFits(f)) {
      std::string want = std::string("'") + f.info->pszPrefix + "'";
      if (f.info->pszPrefix2) want += std::string(" or '") + f.info->pszPrefix2 + "'";
      return Fail(f, "field name '" + f.name + "' does not start with " + want + ", the prefix of " + f.typeName);
    }
    if (f.flexible && i + 1 != t.fields.size())
      return Fail(f, "'" + f.name + "' has no size limit and must be the last field");
    return true;
  }

  void Run() {
    for (size_t i = 0; i < s->types.size(); ++i)
      if (!byName.emplace(s->types[i].name, static_cast<int>(i)).second)
        Fail(s->types[i], "duplicate type name '" + s->types[i].name + "'");
    for (SchemaType& t : s->types) {
      std::map<std::string, int> seen;
      std::set<int> caseIds;
      for (size_t i = 0; i < t.fields.size(); ++i) {
        SchemaField& f = t.fields[i];
        if (seen.count(f.name)) {
          Fail(f, "duplicate field name '" + f.name + "' in '" + t.name + "'");
          continue;
        }
        if (t.isUnion && !caseIds.insert(f.caseId).second)
          Fail(f, "duplicate case id " + std::to_string(f.caseId) + " in '" + t.name + "'");
        else
          Field(t, i, seen);
        seen.emplace(f.name, static_cast<int>(i));
      }
    }
    for (SchemaLibrary& lib : s->libraries)
      for (SchemaMessage& m : lib.messages) {
        if (m.typeName.empty()) continue;
        auto it = byName.find(m.typeName);
        if (it == byName.end())
          Fail(m, "unknown type '" + m.typeName + "'");
        else
          m.typeIndex = it->second;
      }
    if (s->libraries.empty() && *ok) {
      SchemaPlace top;
      top.line = 1;
      top.column = 1;
      Fail(top, "the schema declares no <library>");
    }
  }
};

}  // namespace

void ResolveNames(Schema* schema, bool* ok) { Resolver{schema, ok, {}}.Run(); }

}  // namespace cn::tool::protoc
