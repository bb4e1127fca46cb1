/*
 * Turns the text of tshark -V into frames and packages, and looks for expected lines in a package.
 * ParseTshark reads the text once and goes by indentation: an unindented line opens a section, and
 * indented lines belong to the section above them. HasLinesInOrder then searches those lines,
 * stored without their leading spaces.
 */
#include "tests/integration/wireshark/tshark_output.h"

#include <sstream>

namespace wstest {

namespace {
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a);
}
}  // namespace

Output ParseTshark(const std::string& text, const std::string& titlePrefix) {
  Output out;
  std::istringstream in(text);
  std::string line;
  // An index, since push_back may move the packages; -1 while the current section is not a wanted
  // one.
  long open = -1;  // index of the package being read
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "Frame ") == 0 && line.find(" bytes on wire") != std::string::npos) {
      out.frames.emplace_back();
      open = -1;
    }
    if (out.frames.empty()) continue;
    out.frames.back() += line + "\n";
    const bool top = !line.empty() && line[0] != ' ';
    if (top && line.compare(0, titlePrefix.size(), titlePrefix) == 0) {
      out.packages.push_back(Package{line, {}, out.frames.size() - 1});
      open = static_cast<long>(out.packages.size()) - 1;
    } else if (top) {
      open = -1;
    } else if (open >= 0) {
      out.packages[static_cast<size_t>(open)].lines.push_back(Trim(line));
    }
  }
  return out;
}

bool HasLinesInOrder(const Package& pkg, const std::vector<std::string>& wanted, std::string* why) {
  size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < pkg.lines.size() && pkg.lines[at].compare(0, w.size(), w) != 0) ++at;
    if (at == pkg.lines.size()) {
      *why = "\"" + w + "\" not found (in order) in " + pkg.title;
      return false;
    }
    // Steps past the match, so a line wanted twice must be there twice.
    ++at;
  }
  return true;
}

}  // namespace wstest
