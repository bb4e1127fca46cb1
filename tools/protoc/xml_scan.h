#pragma once
// The XML position scanner of the description compiler: the line and column
// of a byte of a schema's text, the place of each element and attribute in
// it (tinyxml2 keeps lines only), and a light scan of the text that says in
// words, at its place, why it is not well-formed XML.
#include <tinyxml2.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tools/protoc/schema.h"

namespace cn::tool::protoc {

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

// Where each element's start tag begins, found by walking the document in
// order and the text alongside it.
class ElementPlaces {
 public:
  ElementPlaces(const TextPlaces& text, const tinyxml2::XMLDocument& doc);
  // The element's place; its line alone when the text did not show it.
  SchemaPlace Of(const tinyxml2::XMLElement* e, int fileIndex) const;
  // The place of attribute name in e's start tag (else e's own).
  SchemaPlace OfAttribute(const tinyxml2::XMLElement* e, const char* name, int fileIndex) const;

 private:
  void Walk(const tinyxml2::XMLElement* e, size_t* cursor);

  const TextPlaces& text_;
  std::map<const tinyxml2::XMLElement*, size_t> offsets_;
};

// Why text t is not well-formed XML, in words, with the place in *at: a light
// scan of tags, comments and quoted values that finds what tinyxml2 only
// numbers. Empty when the scan finds nothing wrong.
std::string ScanXml(const std::string& t, const TextPlaces& places, SchemaPlace* at);

// What tinyxml2's error numbers mean, for what the scan did not find.
std::string XmlErrorWords(tinyxml2::XMLError e);

}  // namespace cn::tool::protoc
