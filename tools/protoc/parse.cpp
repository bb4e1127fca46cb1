// Reads an XML schema into the model and checks everything that does not need
// the layout: names, types, ids, count and selector fields, size fields.
#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "codec/description.h"
#include "tools/protoc/schema.h"

namespace protoc {

namespace {

struct Ctx {
  const std::string& file;
  std::string* error;
  bool Fail(int line, const std::string& msg) {
    *error = file + ":" + std::to_string(line) + ": " + msg;
    return false;
  }
};

bool ParseInt(const char* text, long long lo, long long hi, int* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool IsNumber(const char* text) {
  if (!text || !*text) return false;
  const char* p = text;
  if (*p == '-' || *p == '+') ++p;
  return *p >= '0' && *p <= '9';
}

bool IsIdentifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

bool CheckAttributes(Ctx& ctx, const tinyxml2::XMLElement* e, const std::set<std::string>& allowed) {
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
    if (!allowed.count(a->Name()))
      return ctx.Fail(e->GetLineNum(), std::string("unknown attribute '") + a->Name() + "' of <" +
                                          e->Name() + ">");
  return true;
}

// Names travel in fixed character arrays of the description (with their NUL),
// where the dump and the JSON tools find them; a longer name would be cut.
constexpr size_t kMaxDescName = sizeof(SDescHead::szName) - 1;   // the protocol
constexpr size_t kMaxTypeName = sizeof(STypeDesc::szName) - 1;   // types and libraries
constexpr size_t kMaxFieldName = sizeof(SFieldDesc::szName) - 1; // fields, cases and messages

bool NameFits(Ctx& ctx, int line, const char* what, const std::string& name, size_t max) {
  if (name.size() <= max) return true;
  return ctx.Fail(line, std::string(what) + " name '" + name + "' has " + std::to_string(name.size()) +
                            " characters; the description holds at most " + std::to_string(max));
}

bool StartsWith(const std::string& s, const char* prefix) {
  return prefix && s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A field name carries the prefix of its type, with an 'a' in front for an
// array ("adwIds", "astItems").
bool PrefixFits(const SchemaField& f) {
  const STypeInfo* t = f.info;
  const bool array = f.info->nCode != TYPE_CODE_STRING && (f.count != 1 || !f.countField.empty());
  for (const char* p : {t->pszPrefix, t->pszPrefix2}) {
    if (!p) continue;
    if (StartsWith(f.name, p)) return true;
    if (array && f.name.size() > 1 && f.name[0] == 'a' && StartsWith(f.name.substr(1), p)) return true;
  }
  return false;
}

bool ParseField(Ctx& ctx, const tinyxml2::XMLElement* e, bool isCase, SchemaField* f) {
  static const std::set<std::string> kFieldAttrs = {"name", "type", "count", "max", "size",
                                                    "selector", "sizewidth", "sizeplace", "version"};
  std::set<std::string> allowed = kFieldAttrs;
  if (isCase) allowed.insert("id");
  if (!CheckAttributes(ctx, e, allowed)) return false;
  const int line = e->GetLineNum();
  f->line = line;
  f->isCase = isCase;
  const char* name = e->Attribute("name");
  const char* type = e->Attribute("type");
  if (!name || !IsIdentifier(name)) return ctx.Fail(line, "a field needs a name that is a C identifier");
  f->name = name;
  if (!NameFits(ctx, line, isCase ? "case" : "field", f->name, kMaxFieldName)) return false;
  if (!type || !*type) return ctx.Fail(line, "field '" + f->name + "' has no type");
  f->typeName = type;
  if (isCase) {
    const char* id = e->Attribute("id");
    if (id && std::string(id) == "default")
      f->caseId = -1;
    else if (!ParseInt(id, INT_MIN, INT_MAX, &f->caseId))
      return ctx.Fail(line, "case '" + f->name + "' needs an id (a number or \"default\")");
  }
  if (const char* v = e->Attribute("version"))
    if (!ParseInt(v, 0, INT_MAX, &f->version))
      return ctx.Fail(line, "version of '" + f->name + "' is not a number from 0");
  const bool isString = f->typeName == "string";
  if (const char* c = e->Attribute("count")) {
    if (IsNumber(c)) {
      if (isString) return ctx.Fail(line, "a string's array size is given with size=, not count=");
      if (!ParseInt(c, 1, INT_MAX, &f->count))
        return ctx.Fail(line, "count of '" + f->name + "' must be a number from 1 or a field name");
    } else {
      if (!IsIdentifier(c)) return ctx.Fail(line, "count of '" + f->name + "' is not a field name");
      f->countField = c;
      f->count = 0;
      if (const char* m = e->Attribute("max"))
        if (!ParseInt(m, 0, INT_MAX, &f->count))
          return ctx.Fail(line, "max of '" + f->name + "' is not a number from 0");
      if (!isString && f->count == 0) f->flexible = true;
    }
  } else if (e->Attribute("max")) {
    return ctx.Fail(line, "max= needs a count field (count=\"name\")");
  }
  if (isString) {
    const char* s = e->Attribute("size");
    if (!s) return ctx.Fail(line, "string '" + f->name + "' needs size= (its array size, 0: to the end)");
    int size = 0;
    if (!ParseInt(s, 0, INT_MAX, &size)) return ctx.Fail(line, "size of '" + f->name + "' is not a number from 0");
    if (!f->countField.empty() && size == 0)
      return ctx.Fail(line, "string '" + f->name + "' with a count field needs a size from 1");
    f->count = size;
    if (size == 0) f->flexible = true;
  } else if (e->Attribute("size")) {
    return ctx.Fail(line, "size= is for strings; use count= for arrays");
  }
  if (const char* s = e->Attribute("selector")) {
    if (!IsIdentifier(s)) return ctx.Fail(line, "selector of '" + f->name + "' is not a field name");
    f->selector = s;
  }
  if (const char* w = e->Attribute("sizewidth")) {
    if (!ParseInt(w, 0, 4, &f->sizeWidth) || f->sizeWidth == 3)
      return ctx.Fail(line, "sizewidth of '" + f->name + "' must be 0, 1, 2 or 4");
    f->sizePlace = -f->sizeWidth;
  }
  if (const char* p = e->Attribute("sizeplace")) {
    if (!f->sizeWidth) return ctx.Fail(line, "sizeplace= needs sizewidth=");
    if (!ParseInt(p, -65536, 65535, &f->sizePlace))
      return ctx.Fail(line, "sizeplace of '" + f->name + "' is not a number");
    if (f->sizePlace < 0 && -f->sizePlace < f->sizeWidth)
      return ctx.Fail(line, "sizeplace " + std::to_string(f->sizePlace) + " reserves fewer bytes than the width " +
                                std::to_string(f->sizeWidth));
  }
  return true;
}

bool ParseType(Ctx& ctx, const tinyxml2::XMLElement* e, SchemaType* t) {
  if (!CheckAttributes(ctx, e, {"name", "version"})) return false;
  t->line = e->GetLineNum();
  t->isUnion = std::string(e->Name()) == "union";
  const char* name = e->Attribute("name");
  if (!name || !IsIdentifier(name)) return ctx.Fail(t->line, "a type needs a name that is a C identifier");
  t->name = name;
  if (!NameFits(ctx, t->line, "type", t->name, kMaxTypeName)) return false;
  if (name && FindTypeInfo(name))
    return ctx.Fail(t->line, "type name '" + t->name + "' is a built-in type");
  if (const char* v = e->Attribute("version"))
    if (!ParseInt(v, 0, INT_MAX, &t->version))
      return ctx.Fail(t->line, "version of '" + t->name + "' is not a number from 0");
  const char* want = t->isUnion ? "case" : "field";
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (std::string(c->Name()) != want)
      return ctx.Fail(c->GetLineNum(), std::string("<") + c->Name() + "> in <" + e->Name() + ">; expected <" +
                                           want + ">");
    SchemaField f;
    if (!ParseField(ctx, c, t->isUnion, &f)) return false;
    t->fields.push_back(f);
  }
  return true;
}

bool ParseLibrary(Ctx& ctx, const tinyxml2::XMLElement* e, SchemaLibrary* lib) {
  if (!CheckAttributes(ctx, e, {"id", "name"})) return false;
  lib->line = e->GetLineNum();
  if (!ParseInt(e->Attribute("id"), INT_MIN, INT_MAX, &lib->id))
    return ctx.Fail(lib->line, "a library needs a numeric id");
  if (const char* n = e->Attribute("name")) lib->name = n;
  if (!NameFits(ctx, lib->line, "library", lib->name, kMaxTypeName)) return false;
  std::set<int> ids;
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const int line = c->GetLineNum();
    if (std::string(c->Name()) != "message")
      return ctx.Fail(line, std::string("<") + c->Name() + "> in <library>; expected <message>");
    if (!CheckAttributes(ctx, c, {"id", "name", "type"})) return false;
    SchemaMessage m;
    m.line = line;
    if (!ParseInt(c->Attribute("id"), 1, 65535, &m.id))
      return ctx.Fail(line, "a message needs an id from 1 to 65535");
    if (!ids.insert(m.id).second) return ctx.Fail(line, "duplicate message id " + std::to_string(m.id));
    if (const char* n = c->Attribute("name")) m.name = n;
    if (!NameFits(ctx, line, "message", m.name, kMaxFieldName)) return false;
    if (const char* t = c->Attribute("type")) m.typeName = t;
    lib->messages.push_back(m);
  }
  if (lib->messages.empty()) return ctx.Fail(lib->line, "library " + std::to_string(lib->id) + " has no messages");
  return true;
}

// Resolves type names, count fields and selectors, and checks prefixes.
bool Resolve(Ctx& ctx, Schema* s) {
  std::map<std::string, int> byName;
  for (size_t i = 0; i < s->types.size(); ++i)
    if (!byName.emplace(s->types[i].name, static_cast<int>(i)).second)
      return ctx.Fail(s->types[i].line, "duplicate type name '" + s->types[i].name + "'");
  for (SchemaType& t : s->types) {
    std::map<std::string, int> seen;
    std::set<int> caseIds;
    for (size_t i = 0; i < t.fields.size(); ++i) {
      SchemaField& f = t.fields[i];
      if (seen.count(f.name)) return ctx.Fail(f.line, "duplicate field name '" + f.name + "' in '" + t.name + "'");
      if (t.isUnion && !caseIds.insert(f.caseId).second)
        return ctx.Fail(f.line, "duplicate case id " + std::to_string(f.caseId) + " in '" + t.name + "'");
      if (const STypeInfo* info = FindTypeInfo(f.typeName.c_str())) {
        if (info->nCode == TYPE_CODE_UNION || info->nCode == TYPE_CODE_STRUCT)
          return ctx.Fail(f.line, "field '" + f.name + "' needs a declared type, not '" + f.typeName + "'");
        f.info = info;
      } else {
        auto it = byName.find(f.typeName);
        if (it == byName.end()) return ctx.Fail(f.line, "unknown type '" + f.typeName + "'");
        f.typeIndex = it->second;
        f.info = FindTypeInfo(s->types[it->second].isUnion ? "union" : "struct");
      }
      const bool isUnionField = f.typeIndex >= 0 && s->types[f.typeIndex].isUnion;
      if (isUnionField != !f.selector.empty())
        return ctx.Fail(f.line, isUnionField ? "union field '" + f.name + "' needs selector=\"field\""
                                             : "selector= is only for union fields");
      if (f.sizeWidth && f.typeIndex < 0)
        return ctx.Fail(f.line, "sizewidth= is only for structure and union fields");
      // Counts and selectors are read from the host record; the decoder fills
      // it in field order, so they must come first.
      for (int which = 0; which < 2; ++which) {
        const std::string& ref = which == 0 ? f.countField : f.selector;
        if (ref.empty()) continue;
        const char* what = which == 0 ? "count field" : "selector";
        if (t.isUnion) return ctx.Fail(f.line, std::string("a union case cannot have a ") + what);
        auto it = seen.find(ref);
        if (it == seen.end()) {
          for (size_t j = i + 1; j < t.fields.size(); ++j)
            if (t.fields[j].name == ref)
              return ctx.Fail(f.line, std::string(what) + " '" + ref + "' is declared after '" + f.name +
                                          "', which it governs");
          return ctx.Fail(f.line, std::string(what) + " '" + ref + "' is not a field of '" + t.name + "'");
        }
        const SchemaField& r = t.fields[it->second];
        const int code = r.info->nCode;
        if (r.typeIndex >= 0 || code == TYPE_CODE_STRING || code == 16 || code == 17 || r.info->nHostSize == 8 ||
            r.count != 1 || !r.countField.empty())
          return ctx.Fail(f.line, std::string(what) + " '" + ref + "' must be a single integer of 1, 2 or 4 bytes");
        if (which == 0)
          f.countFieldIndex = it->second;
        else
          f.selectorIndex = it->second;
      }
      if (s->checkPrefixes && !PrefixFits(f)) {
        std::string want = std::string("'") + f.info->pszPrefix + "'";
        if (f.info->pszPrefix2) want += std::string(" or '") + f.info->pszPrefix2 + "'";
        return ctx.Fail(f.line, "field name '" + f.name + "' does not start with " + want + ", the prefix of " +
                                    f.typeName);
      }
      if (f.flexible && i + 1 != t.fields.size())
        return ctx.Fail(f.line, "'" + f.name + "' has no size limit and must be the last field");
      seen.emplace(f.name, static_cast<int>(i));
    }
  }
  std::set<int> libIds;
  for (SchemaLibrary& lib : s->libraries) {
    if (!libIds.insert(lib.id).second) return ctx.Fail(lib.line, "duplicate library id " + std::to_string(lib.id));
    for (SchemaMessage& m : lib.messages) {
      if (m.typeName.empty()) continue;
      auto it = byName.find(m.typeName);
      if (it == byName.end()) return ctx.Fail(m.line, "unknown type '" + m.typeName + "'");
      m.typeIndex = it->second;
    }
  }
  if (s->libraries.empty()) return ctx.Fail(1, "the schema declares no <library>");
  return true;
}

}  // namespace

bool ParseSchema(const std::string& text, const std::string& file, Schema* out, std::string* error) {
  Ctx ctx{file, error};
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
    return ctx.Fail(doc.ErrorLineNum(), std::string("XML error: ") + doc.ErrorStr());
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "protocol")
    return ctx.Fail(root ? root->GetLineNum() : 1, "the root element must be <protocol>");
  if (!CheckAttributes(ctx, root, {"name", "pack", "prefixes"})) return false;
  Schema s;
  s.file = file;
  if (const char* n = root->Attribute("name")) s.name = n;
  if (!NameFits(ctx, root->GetLineNum(), "protocol", s.name, kMaxDescName)) return false;
  if (const char* p = root->Attribute("pack")) {
    if (!ParseInt(p, 0, 8, &s.pack) || (s.pack & (s.pack - 1)))
      return ctx.Fail(root->GetLineNum(), "pack must be 0 (natural), 1, 2, 4 or 8");
  }
  if (const char* p = root->Attribute("prefixes")) {
    const std::string v = p;
    if (v != "on" && v != "off") return ctx.Fail(root->GetLineNum(), "prefixes must be \"on\" or \"off\"");
    s.checkPrefixes = v == "on";
  }
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string tag = e->Name();
    if (tag == "struct" || tag == "union") {
      SchemaType t;
      if (!ParseType(ctx, e, &t)) return false;
      s.types.push_back(t);
    } else if (tag == "library") {
      SchemaLibrary lib;
      if (!ParseLibrary(ctx, e, &lib)) return false;
      s.libraries.push_back(lib);
    } else {
      return ctx.Fail(e->GetLineNum(), "unknown element <" + tag + ">");
    }
  }
  if (!Resolve(ctx, &s)) return false;
  *out = s;
  return true;
}

bool ParseSchemaFile(const std::string& path, Schema* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseSchema(ss.str(), path, out, error);
}

}  // namespace protoc
