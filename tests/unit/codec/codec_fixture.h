#pragma once
// Helpers of the codec tests: compile a tiny schema with the description
// compiler, and hex text for bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/net_msg.h"
#include "tools/protoc/protoc_cli.h"

namespace codectest {

// "12 34 ab" -> bytes.
inline std::vector<char> Hex(const std::string& text) {
  std::vector<char> out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const char* p, int n) {
  static const char* h = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += h[(p[i] >> 4) & 15];
    s += h[p[i] & 15];
  }
  return s;
}

// Compiles types (XML of <struct>/<union> elements, one of them named "M")
// with message 100 of body M in library 1, and loads it into codec.
inline void LoadSchema(CNetMsg& codec, const std::string& types, int version = 0) {
  const std::string text = "<protocol name=\"t\" prefixes=\"off\">" + types +
                           "<library id=\"1\"><message id=\"100\" type=\"M\"/></library></protocol>";
  std::vector<char> desc;
  std::string error;
  ASSERT_TRUE(cn::tool::protoc::CompileSchemaText(text, "case.xml", -1, &desc, nullptr, &error)) << error;
  ASSERT_TRUE(codec.InitFromMemory(desc.data(), static_cast<int>(desc.size()), version, 1));
}

}  // namespace codectest
