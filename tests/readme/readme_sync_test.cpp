// The README's code snippets are the marked regions of tests/readme/guide.cpp,
// which the test build compiles and guide_test runs. This test keeps the two
// the same: each block under a "<!-- snippet: FILE [NAME] -->" line must be
// the region between the two "// [NAME]" lines of FILE (less its indent), and
// every region of the guide must appear in the README.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string SourceDir() {
  const char* dir = getenv("CN_SOURCE_DIR");
  return dir ? dir : ".";
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The regions of a source file by name, their common indent removed.
std::map<std::string, std::string> Regions(const std::vector<std::string>& lines, std::string* error) {
  static const std::regex mark(R"(^\s*// \[([a-z0-9-]+)\]\s*$)");
  std::map<std::string, std::string> regions;
  std::string open;
  std::vector<std::string> body;
  for (const std::string& line : lines) {
    std::smatch m;
    if (!std::regex_match(line, m, mark)) {
      if (!open.empty()) body.push_back(line);
      continue;
    }
    if (open.empty()) {
      open = m[1];
      body.clear();
      continue;
    }
    if (m[1] != open) {
      *error = "region [" + open + "] is closed by [" + m[1].str() + "]";
      return {};
    }
    size_t indent = std::string::npos;
    for (const std::string& b : body)
      if (b.find_first_not_of(' ') != std::string::npos) indent = std::min(indent, b.find_first_not_of(' '));
    std::string text;
    for (const std::string& b : body) text += (b.size() > indent ? b.substr(indent) : "") + "\n";
    if (!regions.emplace(open, text).second) *error = "region [" + open + "] twice";
    open.clear();
  }
  if (!open.empty()) *error = "region [" + open + "] is not closed";
  return regions;
}

TEST(Readme, SnippetsAreTheCompiledGuide) {
  const std::vector<std::string> readme = ReadLines(SourceDir() + "/README.md");
  ASSERT_FALSE(readme.empty());
  static const std::regex snippet(R"(^<!-- snippet: (\S+) \[([a-z0-9-]+)\] -->$)");
  std::map<std::string, std::map<std::string, std::string>> files;
  std::set<std::string> shown;
  for (size_t i = 0; i < readme.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(readme[i], m, snippet)) continue;
    const std::string file = m[1], name = m[2];
    SCOPED_TRACE("README.md line " + std::to_string(i + 1) + ": " + file + " [" + name + "]");
    if (!files.count(file)) {
      std::string error;
      files[file] = Regions(ReadLines(SourceDir() + "/" + file), &error);
      ASSERT_TRUE(error.empty()) << file << ": " << error;
    }
    ASSERT_TRUE(files[file].count(name)) << "no such region";
    ASSERT_LT(i + 1, readme.size());
    ASSERT_EQ(readme[i + 1], "```cpp") << "a cpp block follows the mark";
    std::string block;
    size_t j = i + 2;
    for (; j < readme.size() && readme[j] != "```"; ++j) block += readme[j] + "\n";
    ASSERT_LT(j, readme.size()) << "the block is not closed";
    EXPECT_EQ(block, files[file][name]);
    shown.insert(file + " [" + name + "]");
  }
  std::string error;
  const auto guide = Regions(ReadLines(SourceDir() + "/tests/readme/guide.cpp"), &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_FALSE(guide.empty());
  for (const auto& region : guide)
    EXPECT_TRUE(shown.count("tests/readme/guide.cpp [" + region.first + "]")) << "not in the README: " << region.first;
}

}  // namespace
