#include "tests/support/net_log_reader.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tests/support/text_file.h"

namespace testsupport {

std::string NetLogReader::Path() {
  char exe[4096];
  if (cn::platform::ExecutablePath(exe, sizeof exe) == 0) return "client.log";
  std::string path(exe);
  size_t slash = path.find_last_of("/\\");
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "client.log";
}

NetLogReader::NetLogReader() {
  // Binary mode makes the mark a true byte offset. If there is no log yet the mark stays 0, and
  // Lines later reads the file from its start.
  FILE* f = fopen(Path().c_str(), "rb");
  if (!f) return;
  fseek(f, 0, SEEK_END);
  offset_ = ftell(f);
  fclose(f);
}

std::vector<std::string> NetLogReader::Lines() const {
  std::vector<std::string> lines;
  FILE* f = fopen(Path().c_str(), "rb");
  if (!f) return lines;
  fseek(f, offset_, SEEK_SET);
  std::string all;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, got);
  fclose(f);
  all = FromTextMode(all);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    // A time-stamped line starts with '[' and the stamp closes with ']';
    // the empty line after a text ending in a newline has no stamp.
    if (!line.empty() && line[0] == '[') {
      // Only the first bracket pair is cut, so "[stamp]a [b]" gives "a [b]"; a line without a
      // closing bracket is kept whole.
      size_t close = line.find(']');
      if (close != std::string::npos) line = line.substr(close + 1);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

int NetLogReader::Count(const std::string& text) const {
  int n = 0;
  for (const std::string& line : Lines())
    if (line == text) ++n;
  return n;
}

int NetLogReader::CountStartingWith(const std::string& text) const {
  int n = 0;
  for (const std::string& line : Lines())
    if (line.compare(0, text.size(), text) == 0) ++n;
  return n;
}

}  // namespace testsupport
