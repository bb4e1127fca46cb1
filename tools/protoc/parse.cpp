// The element readers of the description compiler: read an XML schema (and
// the schemas it includes) into the model, element by element, and check
// what each element says by itself: its attributes, names, ids, numbers,
// counts and size fields. They go on after an error, so that one run shows
// every error of a schema, each at its line and column. The places and the
// well-formedness scan are xml_scan's, the names are resolved afterwards by
// resolve.cpp.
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
#include "tools/protoc/xml_scan.h"

namespace cn::tool::protoc {

namespace {

using tinyxml2::XMLElement;

// Includes may nest this deep (a cycle is reported before).
const int kMaxIncludeDepth = 16;

// The parse of one file (the schema or one it includes).
struct Reader {
  Schema* s;
  int fileIndex;
  const ElementPlaces& places;
  int depth;  // of includes
  bool* ok;   // false once any error is found

  SchemaPlace At(const XMLElement* e) const { return places.Of(e, fileIndex); }
  // The Fail methods return false, so a caller can report and give up in one statement. They also
  // clear the flag shared by the whole run, so ignoring the result loses no error.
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
  // A missing attribute arrives as null and fails like a bad number, so callers report both with
  // one message.
  if (!text) return false;
  long long v = 0;
  // An empty answer means that the text is a number within lo and hi. out keeps its old value on
  // failure.
  if (!cn::tool::DecimalProblem(text, lo, hi, &v).empty()) return false;
  *out = static_cast<int>(v);
  return true;
}

// Looks at an optional sign and one digit. "12x" therefore counts as a number and is refused as a
// bad one by ParseInt, not taken for a field name.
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
  // The loop goes on after a bad attribute, so one element can report several.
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

// One field or case; false at its first error (then it is not kept).
bool ParseField(Reader& r, const XMLElement* e, bool isCase, SchemaField* f) {
  static const std::set<std::string> kFieldAttrs = {"name",     "type",      "count",     "max",    "size",
                                                    "selector", "sizewidth", "sizeplace", "version"};
  // The id attribute belongs to cases alone; on a plain field it is reported as unknown.
  std::set<std::string> allowed = kFieldAttrs;
  if (isCase) allowed.insert("id");
  if (!CheckAttributes(r, e, allowed)) return false;
  // Copies the place into the base part of the field and leaves its other members alone.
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
    // The default case is stored as -1, the same value as id="-1". A union with both is reported
    // as having a duplicate case id.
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
    // count= has two forms: a number gives a fixed array, a name gives the field that holds the
    // count at run time.
    if (IsNumber(c)) {
      if (isString) return r.FailAttr(e, "count", "a string's array size is given with size=, not count=");
      if (!ParseInt(c, 1, INT_MAX, &f->count))
        return r.FailAttr(e, "count", "count of '" + f->name + "' must be a number from 1 or a field name");
    } else {
      if (!IsIdentifier(c)) return r.FailAttr(e, "count", "count of '" + f->name + "' is not a field name");
      f->countField = c;
      // With a count field, count holds the upper limit from max=, and 0 stands for no limit.
      f->count = 0;
      if (const char* m = e->Attribute("max"))
        if (!ParseInt(m, 0, INT_MAX, &f->count))
          return r.FailAttr(e, "max", "max of '" + f->name + "' is not a number from 0");
      // Without a limit the field has no fixed end, so Resolver::Field demands that it is the last
      // one and the layout refuses it as a union case. max="0" has the same effect as leaving max
      // out.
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
    // The size is what limits a string with a count field, so the form "to the end" is not open to
    // it.
    if (!f->countField.empty() && size == 0)
      return r.FailAttr(e, "size", "string '" + f->name + "' with a count field needs a size from 1");
    // For a string, count means the array size with its NUL, and it replaces a limit that max= may
    // have set above.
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
    // The range check lets 3 through, so it is excluded by itself.
    if (!ParseInt(w, 0, 4, &f->sizeWidth) || f->sizeWidth == 3)
      return r.FailAttr(e, "sizewidth", "sizewidth of '" + f->name + "' must be 0, 1, 2 or 4");
    // The default place is negative and reserves exactly the field's own width: width 2 gives -2.
    // An explicit sizeplace= replaces it below, so this has to be set first.
    f->sizePlace = -f->sizeWidth;
  }
  if (const char* p = e->Attribute("sizeplace")) {
    // sizewidth="0" fails this test as well, because there is then no size field to place.
    if (!f->sizeWidth) return r.FailAttr(e, "sizeplace", "sizeplace= needs sizewidth=");
    if (!ParseInt(p, -65536, 65535, &f->sizePlace))
      return r.FailAttr(e, "sizeplace", "sizeplace of '" + f->name + "' is not a number");
    // A negative place states how many bytes are reserved: with width 2, -1 is refused and -4 is
    // accepted. Places from 0 up are not touched by this test.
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

// Declared ahead because ParseInclude calls it, and it calls ParseInclude for nested includes.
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

}  // namespace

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
  if (!out->types.empty() || !out->libraries.empty() || ok) ResolveNames(out, &ok);
  if (!ok) *error = FormatErrors(*out);
  return ok;
}

}  // namespace cn::tool::protoc
