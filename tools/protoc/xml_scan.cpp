// The XML position scanner: element and attribute places, and the scan that
// finds and places what makes a schema's text not well-formed XML.
#include "tools/protoc/xml_scan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace cn::tool::protoc {

using tinyxml2::XMLElement;

namespace {

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

}  // namespace

ElementPlaces::ElementPlaces(const TextPlaces& text, const tinyxml2::XMLDocument& doc) : text_(text) {
  size_t cursor = 0;
  for (const XMLElement* e = doc.FirstChildElement(); e; e = e->NextSiblingElement()) Walk(e, &cursor);
}

SchemaPlace ElementPlaces::Of(const XMLElement* e, int fileIndex) const {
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

SchemaPlace ElementPlaces::OfAttribute(const XMLElement* e, const char* name, int fileIndex) const {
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

void ElementPlaces::Walk(const XMLElement* e, size_t* cursor) {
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

}  // namespace cn::tool::protoc
