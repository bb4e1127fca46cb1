// Reads an XML schema (and the schemas it includes) into the model and checks
// everything that does not need the layout: names, types, ids, count and
// selector fields, size fields. It goes on after an error, so that one run
// shows every error of a schema, each at its line and column.
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "codec/description.h"
#include "tools/common/numbers.h"
#include "tools/protoc/schema.h"

namespace cn::tool::protoc {

namespace {

using tinyxml2::XMLElement;

// Includes may nest this deep (a cycle is reported before).
const int kMaxIncludeDepth = 16;

// Lines and columns of a text's bytes (tinyxml2 keeps lines only).
class TextPlaces {
 public:
  explicit TextPlaces(const std::string& text) : text_(text) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  const std::string& text() const { return text_; }
  size_t LineStart(int line) const {
    if (line < 1) return 0;
    return static_cast<size_t>(line) <= starts_.size() ? starts_[line - 1] : text_.size();
  }
  void Place(size_t offset, SchemaPlace* at) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    at->line = static_cast<int>(it - starts_.begin());
    at->column = static_cast<int>(offset - starts_[at->line - 1]) + 1;
  }

 private:
  const std::string& text_;
  std::vector<size_t> starts_;
};

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// Where each element's start tag begins, found by walking the document in
// order and the text alongside it.
class ElementPlaces {
 public:
  ElementPlaces(const TextPlaces& text, const tinyxml2::XMLDocument& doc) : text_(text) {
    size_t cursor = 0;
    for (const XMLElement* e = doc.FirstChildElement(); e; e = e->NextSiblingElement()) Walk(e, &cursor);
  }
  // The element's place; its line alone when the text did not show it.
  SchemaPlace Of(const XMLElement* e, int fileIndex) const {
    SchemaPlace at;
    at.fileIndex = fileIndex;
    auto it = offsets_.find(e);
    if (it != offsets_.end()) {
      text_.Place(it->second, &at);
    } else {
      at.line = e->GetLineNum();
      at.column = 1;
    }
    return at;
  }
  // The place of attribute name in e's start tag (else e's own).
  SchemaPlace OfAttribute(const XMLElement* e, const char* name, int fileIndex) const {
    SchemaPlace at = Of(e, fileIndex);
    auto it = offsets_.find(e);
    if (it == offsets_.end()) return at;
    const std::string& t = text_.text();
    const size_t end = t.find('>', it->second);
    const size_t n = std::strlen(name);
    for (size_t p = t.find(name, it->second); p != std::string::npos && p < end; p = t.find(name, p + 1)) {
      if (!std::isspace(static_cast<unsigned char>(t[p - 1]))) continue;
      size_t q = p + n;
      while (q < t.size() && std::isspace(static_cast<unsigned char>(t[q]))) ++q;
      if (q < t.size() && t[q] == '=') {
        text_.Place(p, &at);
        break;
      }
    }
    return at;
  }

 private:
  void Walk(const XMLElement* e, size_t* cursor) {
    const std::string& t = text_.text();
    const std::string open = std::string("<") + e->Name();
    size_t from = std::max(*cursor, text_.LineStart(e->GetLineNum()));
    for (size_t p = t.find(open, from); p != std::string::npos; p = t.find(open, p + 1)) {
      if (p + open.size() < t.size() && IsNameChar(t[p + open.size()])) continue;
      offsets_[e] = p;
      *cursor = p + 1;
      break;
    }
    for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) Walk(c, cursor);
  }

  const TextPlaces& text_;
  std::map<const XMLElement*, size_t> offsets_;
};

// Why a text is not well-formed XML, in words, with the place: a light scan
// of tags, comments and quoted values that finds what tinyxml2 only numbers.
// Empty when the scan finds nothing wrong.
std::string ScanXml(const std::string& t, const TextPlaces& places, SchemaPlace* at) {
  struct Open {
    std::string name;
    size_t offset;
  };
  std::vector<Open> open;
  auto fail = [&](size_t offset, const std::string& why) {
    places.Place(offset, at);
    return why;
  };
  auto where = [&](size_t offset) {
    SchemaPlace p;
    places.Place(offset, &p);
    return "line " + std::to_string(p.line) + " column " + std::to_string(p.column);
  };
  size_t i = 0;
  while ((i = t.find('<', i)) != std::string::npos) {
    if (t.compare(i, 4, "<!--") == 0) {
      const size_t e = t.find("-->", i + 4);
      if (e == std::string::npos) return fail(i, "this comment is never closed with -->");
      i = e + 3;
    } else if (t.compare(i, 9, "<![CDATA[") == 0) {
      const size_t e = t.find("]]>", i + 9);
      if (e == std::string::npos) return fail(i, "this CDATA section is never closed with ]]>");
      i = e + 3;
    } else if (t.compare(i, 9, "<!DOCTYPE") == 0 && t.find('[', i) < t.find('>', i)) {
      const size_t e = t.find("]>", i);
      if (e == std::string::npos) return fail(i, "this <!DOCTYPE is never closed with ]>");
      i = e + 2;
    } else if (t.compare(i, 2, "<?") == 0 || t.compare(i, 2, "<!") == 0) {
      const bool pi = t[i + 1] == '?';
      const size_t e = t.find(pi ? "?>" : ">", i + 2);
      if (e == std::string::npos)
        return fail(i,
                    pi ? "this <? declaration is never closed with ?>" : "this <! declaration is never closed with >");
      i = e + (pi ? 2 : 1);
    } else if (t.compare(i, 2, "</") == 0) {
      size_t n = i + 2;
      while (n < t.size() && IsNameChar(t[n])) ++n;
      const std::string name = t.substr(i + 2, n - i - 2);
      const size_t e = t.find('>', n);
      if (e == std::string::npos) return fail(i, "the end tag </" + name + " is never closed with >");
      if (open.empty()) return fail(i, "the end tag </" + name + "> closes no element");
      if (open.back().name != name)
        return fail(i, "the end tag </" + name + "> does not match <" + open.back().name + ">, opened at " +
                           where(open.back().offset));
      open.pop_back();
      i = e + 1;
    } else {
      size_t n = i + 1;
      while (n < t.size() && IsNameChar(t[n])) ++n;
      const std::string name = t.substr(i + 1, n - i - 1);
      if (name.empty()) return fail(i, "a '<' that starts no tag (write &lt; for the character)");
      // The attributes: name="value" or name='value', each name once.
      std::set<std::string> names;
      size_t e = n;
      for (;;) {
        while (e < t.size() && std::isspace(static_cast<unsigned char>(t[e]))) ++e;
        if (e >= t.size()) return fail(i, "the start tag <" + name + " is never closed with >");
        if (t[e] == '>' || (t[e] == '/' && e + 1 < t.size() && t[e + 1] == '>')) break;
        const size_t a = e;
        while (e < t.size() && IsNameChar(t[e])) ++e;
        const std::string attr = t.substr(a, e - a);
        if (attr.empty())
          return fail(e, "'" + std::string(1, t[e]) + "' where an attribute of <" + name + "> or > should be");
        while (e < t.size() && std::isspace(static_cast<unsigned char>(t[e]))) ++e;
        if (e >= t.size() || t[e] != '=')
          return fail(a, "attribute '" + attr + "' of <" + name + "> has no value (" + attr + "=\"...\")");
        ++e;
        while (e < t.size() && std::isspace(static_cast<unsigned char>(t[e]))) ++e;
        if (e >= t.size() || (t[e] != '"' && t[e] != '\''))
          return fail(a, "the value of attribute '" + attr + "' of <" + name + "> is not in quotes");
        const size_t close = t.find(t[e], e + 1);
        if (close == std::string::npos || t.find('<', e + 1) < close)
          return fail(a, "the quoted value of attribute '" + attr + "' of <" + name + "> is never closed");
        if (!names.insert(attr).second) return fail(a, "attribute '" + attr + "' appears twice in <" + name + ">");
        e = close + 1;
      }
      const bool selfClosed = t[e] == '/';
      if (selfClosed) ++e;
      if (!selfClosed) open.push_back({name, i});
      i = e + 1;
    }
  }
  if (!open.empty()) return fail(open.back().offset, "<" + open.back().name + "> is never closed");
  return std::string();
}

// What tinyxml2's error numbers mean, for what the scan did not find.
std::string XmlErrorWords(tinyxml2::XMLError e) {
  switch (e) {
    case tinyxml2::XML_ERROR_PARSING_ATTRIBUTE:
      return "an attribute is not name=\"value\" (each value quoted, each name once per element)";
    case tinyxml2::XML_ERROR_PARSING_TEXT:
      return "text between the tags is not well-formed (a '&' must start an entity such as &amp;)";
    case tinyxml2::XML_ERROR_PARSING_ELEMENT:
      return "an element is not well-formed";
    case tinyxml2::XML_ERROR_PARSING_COMMENT:
      return "a comment is not closed with -->";
    case tinyxml2::XML_ERROR_PARSING_CDATA:
      return "a CDATA section is not closed with ]]>";
    case tinyxml2::XML_ERROR_PARSING_DECLARATION:
      return "the <?xml ...?> declaration is not well-formed";
    case tinyxml2::XML_ERROR_PARSING_UNKNOWN:
      return "a <! ...> declaration is not well-formed";
    case tinyxml2::XML_ERROR_EMPTY_DOCUMENT:
      return "the file holds no XML element";
    case tinyxml2::XML_ERROR_MISMATCHED_ELEMENT:
      return "an end tag does not match the element it closes";
    default:
      return "the text is not well-formed XML";
  }
}

// The parse of one file (the schema or one it includes).
struct Reader {
  Schema* s;
  int fileIndex;
  const ElementPlaces& places;
  int depth;  // of includes
  bool* ok;   // false once any error is found

  SchemaPlace At(const XMLElement* e) const { return places.Of(e, fileIndex); }
  bool Fail(const XMLElement* e, const std::string& msg) { return FailAt(At(e), msg); }
  bool FailAttr(const XMLElement* e, const char* attr, const std::string& msg) {
    return FailAt(places.OfAttribute(e, attr, fileIndex), msg);
  }
  bool FailAt(const SchemaPlace& at, const std::string& msg) {
    AddError(s, at, msg);
    *ok = false;
    return false;
  }
};

// Schema numbers are decimal, as on the command line: "010" is 10.
bool ParseInt(const char* text, long long lo, long long hi, int* out) {
  if (!text) return false;
  long long v = 0;
  if (!cn::tool::DecimalProblem(text, lo, hi, &v).empty()) return false;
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

// Reports every attribute of e that is not allowed.
bool CheckAttributes(Reader& r, const XMLElement* e, const std::set<std::string>& allowed) {
  bool fine = true;
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
    if (!allowed.count(a->Name()))
      fine = r.FailAttr(e, a->Name(), std::string("unknown attribute '") + a->Name() + "' of <" + e->Name() + ">");
  return fine;
}

// Names travel in fixed character arrays of the description (with their NUL),
// where the dump and the JSON tools find them; a longer name would be cut.
constexpr size_t kMaxDescName = sizeof(codec::SDescHead::szName) - 1;    // the protocol
constexpr size_t kMaxTypeName = sizeof(codec::STypeDesc::szName) - 1;    // types and libraries
constexpr size_t kMaxFieldName = sizeof(codec::SFieldDesc::szName) - 1;  // fields, cases and messages

// A name also goes into generated files (the C header, the dissector's Lua,
// their comments): a control character there could end a comment or a
// string and start code of the schema's choosing, so none is taken.
bool NameFits(Reader& r, const XMLElement* e, const char* what, const std::string& name, size_t max) {
  for (unsigned char c : name)
    if (c < 32 || c == 127)
      return r.FailAttr(e, "name",
                        std::string(what) + " name holds the control character " + std::to_string(c) +
                            "; names are printable text");
  if (name.size() <= max) return true;
  return r.FailAttr(e, "name",
                    std::string(what) + " name '" + name + "' has " + std::to_string(name.size()) +
                        " characters; the description holds at most " + std::to_string(max));
}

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

// One field or case; false at its first error (then it is not kept).
bool ParseField(Reader& r, const XMLElement* e, bool isCase, SchemaField* f) {
  static const std::set<std::string> kFieldAttrs = {"name",     "type",      "count",     "max",    "size",
                                                    "selector", "sizewidth", "sizeplace", "version"};
  std::set<std::string> allowed = kFieldAttrs;
  if (isCase) allowed.insert("id");
  if (!CheckAttributes(r, e, allowed)) return false;
  static_cast<SchemaPlace&>(*f) = r.At(e);
  f->isCase = isCase;
  const char* name = e->Attribute("name");
  const char* type = e->Attribute("type");
  if (!name || !IsIdentifier(name)) return r.Fail(e, "a field needs a name that is a C identifier");
  f->name = name;
  if (!NameFits(r, e, isCase ? "case" : "field", f->name, kMaxFieldName)) return false;
  if (!type || !*type) return r.Fail(e, "field '" + f->name + "' has no type");
  f->typeName = type;
  if (isCase) {
    const char* id = e->Attribute("id");
    if (id && std::string(id) == "default")
      f->caseId = -1;
    else if (!ParseInt(id, INT_MIN, INT_MAX, &f->caseId))
      return r.FailAttr(e, "id", "case '" + f->name + "' needs an id (a number or \"default\")");
  }
  if (const char* v = e->Attribute("version"))
    if (!ParseInt(v, 0, INT_MAX, &f->version))
      return r.FailAttr(e, "version", "version of '" + f->name + "' is not a number from 0");
  const bool isString = f->typeName == "string";
  if (const char* c = e->Attribute("count")) {
    if (IsNumber(c)) {
      if (isString) return r.FailAttr(e, "count", "a string's array size is given with size=, not count=");
      if (!ParseInt(c, 1, INT_MAX, &f->count))
        return r.FailAttr(e, "count", "count of '" + f->name + "' must be a number from 1 or a field name");
    } else {
      if (!IsIdentifier(c)) return r.FailAttr(e, "count", "count of '" + f->name + "' is not a field name");
      f->countField = c;
      f->count = 0;
      if (const char* m = e->Attribute("max"))
        if (!ParseInt(m, 0, INT_MAX, &f->count))
          return r.FailAttr(e, "max", "max of '" + f->name + "' is not a number from 0");
      if (!isString && f->count == 0) f->flexible = true;
    }
  } else if (e->Attribute("max")) {
    return r.FailAttr(e, "max", "max= needs a count field (count=\"name\")");
  }
  if (isString) {
    const char* sz = e->Attribute("size");
    if (!sz) return r.Fail(e, "string '" + f->name + "' needs size= (its array size, 0: to the end)");
    int size = 0;
    if (!ParseInt(sz, 0, INT_MAX, &size))
      return r.FailAttr(e, "size", "size of '" + f->name + "' is not a number from 0");
    if (!f->countField.empty() && size == 0)
      return r.FailAttr(e, "size", "string '" + f->name + "' with a count field needs a size from 1");
    f->count = size;
    if (size == 0) f->flexible = true;
  } else if (e->Attribute("size")) {
    return r.FailAttr(e, "size", "size= is for strings; use count= for arrays");
  }
  if (const char* sel = e->Attribute("selector")) {
    if (!IsIdentifier(sel)) return r.FailAttr(e, "selector", "selector of '" + f->name + "' is not a field name");
    f->selector = sel;
  }
  if (const char* w = e->Attribute("sizewidth")) {
    if (!ParseInt(w, 0, 4, &f->sizeWidth) || f->sizeWidth == 3)
      return r.FailAttr(e, "sizewidth", "sizewidth of '" + f->name + "' must be 0, 1, 2 or 4");
    f->sizePlace = -f->sizeWidth;
  }
  if (const char* p = e->Attribute("sizeplace")) {
    if (!f->sizeWidth) return r.FailAttr(e, "sizeplace", "sizeplace= needs sizewidth=");
    if (!ParseInt(p, -65536, 65535, &f->sizePlace))
      return r.FailAttr(e, "sizeplace", "sizeplace of '" + f->name + "' is not a number");
    if (f->sizePlace < 0 && -f->sizePlace < f->sizeWidth)
      return r.FailAttr(e, "sizeplace",
                        "sizeplace " + std::to_string(f->sizePlace) + " reserves fewer bytes than the width " +
                            std::to_string(f->sizeWidth));
  }
  return true;
}

// A struct or union with every field that parses (each bad one reported).
void ParseType(Reader& r, const XMLElement* e) {
  SchemaType t;
  static_cast<SchemaPlace&>(t) = r.At(e);
  t.isUnion = std::string(e->Name()) == "union";
  CheckAttributes(r, e, {"name", "version"});
  const char* name = e->Attribute("name");
  if (!name || !IsIdentifier(name)) {
    r.Fail(e, "a type needs a name that is a C identifier");
    return;
  }
  t.name = name;
  NameFits(r, e, "type", t.name, kMaxTypeName);
  if (codec::FindTypeInfo(name)) r.FailAttr(e, "name", "type name '" + t.name + "' is a built-in type");
  if (const char* v = e->Attribute("version"))
    if (!ParseInt(v, 0, INT_MAX, &t.version))
      r.FailAttr(e, "version", "version of '" + t.name + "' is not a number from 0");
  const char* want = t.isUnion ? "case" : "field";
  for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (std::string(c->Name()) != want) {
      r.Fail(c, std::string("<") + c->Name() + "> in <" + e->Name() + ">; expected <" + want + ">");
      continue;
    }
    SchemaField f;
    if (ParseField(r, c, t.isUnion, &f))
      t.fields.push_back(f);
    else if (const char* n = c->Attribute("name"))
      t.dropped.push_back(n);
  }
  // A type with an error of its own is still kept, so that the fields that
  // use it are not reported as well.
  r.s->types.push_back(t);
}

// A library; one whose id an included file declared takes its messages in.
void ParseLibrary(Reader& r, const XMLElement* e) {
  CheckAttributes(r, e, {"id", "name"});
  SchemaLibrary lib;
  static_cast<SchemaPlace&>(lib) = r.At(e);
  if (!ParseInt(e->Attribute("id"), INT_MIN, INT_MAX, &lib.id)) {
    r.FailAttr(e, "id", "a library needs a numeric id");
    return;
  }
  if (const char* n = e->Attribute("name")) lib.name = n;
  NameFits(r, e, "library", lib.name, kMaxTypeName);
  SchemaLibrary* into = &lib;
  for (SchemaLibrary& other : r.s->libraries) {
    if (other.id != lib.id) continue;
    if (other.fileIndex == r.fileIndex) {
      r.Fail(e, "duplicate library id " + std::to_string(lib.id));
      return;
    }
    if (!lib.name.empty() && !other.name.empty() && lib.name != other.name)
      r.FailAttr(e, "name",
                 "library " + std::to_string(lib.id) + " is named '" + other.name + "' in " +
                     r.s->files[other.fileIndex] + "; one library has one name");
    if (other.name.empty()) other.name = lib.name;
    into = &other;
  }
  for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (std::string(c->Name()) != "message") {
      r.Fail(c, std::string("<") + c->Name() + "> in <library>; expected <message>");
      continue;
    }
    if (!CheckAttributes(r, c, {"id", "name", "type", "special"})) continue;
    SchemaMessage m;
    static_cast<SchemaPlace&>(m) = r.At(c);
    if (!ParseInt(c->Attribute("id"), 1, 65535, &m.id)) {
      r.FailAttr(c, "id", "a message needs an id from 1 to 65535");
      continue;
    }
    auto same = std::find_if(into->messages.begin(), into->messages.end(),
                             [&](const SchemaMessage& o) { return o.id == m.id; });
    if (same != into->messages.end()) {
      r.FailAttr(c, "id",
                 "duplicate message id " + std::to_string(m.id) +
                     (same->fileIndex == r.fileIndex
                          ? std::string()
                          : " (declared in " + r.s->files[same->fileIndex] + ":" + std::to_string(same->line) + ")"));
      continue;
    }
    if (const char* n = c->Attribute("name")) m.name = n;
    if (!NameFits(r, c, "message", m.name, kMaxFieldName)) continue;
    if (const char* t = c->Attribute("type")) m.typeName = t;
    if (const char* sp = c->Attribute("special")) {
      m.specialPlace = r.places.OfAttribute(c, "special", r.fileIndex);
      std::istringstream words(sp);
      bool fine = true;
      for (std::string w; words >> w;) {
        if (w != "clear" && w != "stamped") {
          fine = r.FailAttr(c, "special",
                            "special= of message " + std::to_string(m.id) + " names '" + w +
                                "'; its words are \"clear\" (travels unencrypted) and \"stamped\" (record bytes 8 "
                                "to 11 overwritten with the client's timer on arrival)");
          continue;
        }
        if (std::find(m.special.begin(), m.special.end(), w) == m.special.end()) m.special.push_back(w);
      }
      if (!fine) continue;
    }
    into->messages.push_back(m);
  }
  if (into == &lib) {
    if (lib.messages.empty()) r.Fail(e, "library " + std::to_string(lib.id) + " has no messages");
    r.s->libraries.push_back(lib);
  }
}

bool ParseText(Schema* s, const std::string& text, int fileIndex, int depth, bool* ok);

// <include file="base.xml"/>: the types and libraries of another schema,
// read as if they stood here. The path is relative to the including file.
void ParseInclude(Reader& r, const XMLElement* e) {
  if (!CheckAttributes(r, e, {"file"})) return;
  const char* file = e->Attribute("file");
  if (!file || !*file) {
    r.Fail(e, "<include> needs file=\"PATH\"");
    return;
  }
  namespace fs = std::filesystem;
  const fs::path base = fs::path(r.s->files[r.fileIndex]).parent_path();
  const fs::path path = fs::path(file).is_absolute() ? fs::path(file) : base / file;
  const std::string shown = path.lexically_normal().generic_string();
  if (r.depth + 1 > kMaxIncludeDepth) {
    r.FailAttr(e, "file", "includes nest deeper than " + std::to_string(kMaxIncludeDepth));
    return;
  }
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  for (const std::string& seen : r.s->files) {
    std::error_code ec2;
    if (fs::weakly_canonical(seen, ec2) == canonical) {
      r.FailAttr(e, "file", "'" + shown + "' is included twice or includes itself");
      return;
    }
  }
  // Beside the including file first, then in each folder of the include
  // path (a relative name only), as a compiler looks for its headers.
  std::vector<fs::path> tried{path};
  if (!fs::path(file).is_absolute())
    for (const std::string& dir : r.s->includePath) tried.push_back(fs::path(dir) / file);
  std::ifstream in;
  std::string found;
  for (const fs::path& p : tried) {
    std::error_code dirEc;
    if (fs::is_directory(p, dirEc)) continue;
    in.open(p, std::ios::binary);
    if (in) {
      found = p.lexically_normal().generic_string();
      break;
    }
    in.clear();
  }
  if (found.empty()) {
    std::string where;
    for (const fs::path& p : tried) where += (where.empty() ? "" : ", ") + p.lexically_normal().generic_string();
    r.FailAttr(e, "file",
               "included file '" + shown + "' cannot be read (looked for at " + where +
                   "; add the folder that holds it with -I DIR)");
    return;
  }
  if (found != shown) {
    // Found on the include path: the same file may not come in twice by
    // another way either.
    std::error_code ec3;
    const fs::path other = fs::weakly_canonical(found, ec3);
    for (const std::string& seen : r.s->files) {
      std::error_code ec2;
      if (fs::weakly_canonical(seen, ec2) == other) {
        r.FailAttr(e, "file", "'" + found + "' is included twice or includes itself");
        return;
      }
    }
  }
  std::stringstream ss;
  ss << in.rdbuf();
  r.s->files.push_back(found);
  const int index = static_cast<int>(r.s->files.size()) - 1;
  ParseText(r.s, ss.str(), index, r.depth + 1, r.ok);
}

// Parses one file's text into s: its root's attributes (the schema's own
// only), then its elements in order.
bool ParseText(Schema* s, const std::string& text, int fileIndex, int depth, bool* ok) {
  const TextPlaces lines(text);
  tinyxml2::XMLDocument doc;
  SchemaPlace at;
  at.fileIndex = fileIndex;
  // The scan first: it finds and places what tinyxml2 misses or only
  // numbers (a stray end tag after the root, an unquoted value).
  std::string why = ScanXml(text, lines, &at);
  if (!why.empty() || doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
    if (why.empty()) {
      at.line = doc.ErrorLineNum() > 0 ? doc.ErrorLineNum() : 1;
      at.column = 1;
      why = XmlErrorWords(doc.ErrorID());
    }
    AddError(s, at, "XML: " + why);
    *ok = false;
    return false;
  }
  const ElementPlaces places(lines, doc);
  Reader r{s, fileIndex, places, depth, ok};
  const XMLElement* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "protocol") {
    SchemaPlace at;
    at.fileIndex = fileIndex;
    at.line = root ? root->GetLineNum() : 1;
    at.column = 1;
    if (root) at = r.At(root);
    return r.FailAt(at, "the root element must be <protocol>");
  }
  CheckAttributes(r, root, {"name", "pack", "prefixes"});
  if (fileIndex == 0) {
    if (const char* n = root->Attribute("name")) s->name = n;
    NameFits(r, root, "protocol", s->name, kMaxDescName);
    if (const char* p = root->Attribute("pack")) {
      if (!ParseInt(p, 0, 8, &s->pack) || (s->pack & (s->pack - 1)))
        r.FailAttr(root, "pack", "pack must be 0 (natural), 1, 2, 4 or 8");
    }
    if (const char* p = root->Attribute("prefixes")) {
      const std::string v = p;
      if (v != "on" && v != "off")
        r.FailAttr(root, "prefixes", "prefixes must be \"on\" or \"off\"");
      else
        s->checkPrefixes = v == "on";
    }
  }
  for (const XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string tag = e->Name();
    if (tag == "struct" || tag == "union")
      ParseType(r, e);
    else if (tag == "library")
      ParseLibrary(r, e);
    else if (tag == "include")
      ParseInclude(r, e);
    else
      r.Fail(e, "unknown element <" + tag + ">");
  }
  return *ok;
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

void AddError(Schema* schema, const SchemaPlace& item, const std::string& message) {
  SchemaError e;
  static_cast<SchemaPlace&>(e) = item;
  e.message = message;
  schema->errors.push_back(e);
}

namespace {
std::string FormatPlaced(const Schema& schema, std::vector<SchemaError> errors, const char* kind) {
  // In the order of the text, file by file (the schema, then its includes).
  std::stable_sort(errors.begin(), errors.end(), [](const SchemaError& a, const SchemaError& b) {
    if (a.fileIndex != b.fileIndex) return a.fileIndex < b.fileIndex;
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  std::string text;
  for (const SchemaError& e : errors) {
    if (!text.empty()) text += '\n';
    const std::string& file = e.fileIndex >= 0 && e.fileIndex < static_cast<int>(schema.files.size())
                                  ? schema.files[e.fileIndex]
                                  : schema.file;
    text += file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + kind + e.message;
  }
  return text;
}
}  // namespace

std::string FormatErrors(const Schema& schema) { return FormatPlaced(schema, schema.errors, ""); }

std::string FormatWarnings(const Schema& schema) { return FormatPlaced(schema, schema.warnings, "warning: "); }

bool ParseSchema(const std::string& text, const std::string& file, Schema* out, std::string* error,
                 const std::vector<std::string>& includePath) {
  *out = Schema();
  out->includePath = includePath;
  out->file = file;
  out->files.push_back(file);
  bool ok = true;
  ParseText(out, text, 0, 0, &ok);
  // Names are resolved even after errors, to find theirs too; a broken
  // document gives nothing to resolve.
  if (!out->types.empty() || !out->libraries.empty() || ok) Resolver{out, &ok, {}}.Run();
  if (!ok) *error = FormatErrors(*out);
  return ok;
}

}  // namespace cn::tool::protoc
