/*
 * Finds out once how this system writes a newline in text mode, then uses that to normalise file
 * contents read as bytes.
 */
#include "tests/support/text_file.h"

#include <cstdio>

#include "tests/support/process.h"

namespace testsupport {

const std::string& TextModeNewline() {
  // Asked of the C library itself: write a newline in text mode, read the
  // bytes back.
  static const std::string newline = [] {
    TempDir dir("cn-newline");
    std::string path = dir.File("probe.txt");
    std::string bytes;
    if (FILE* f = fopen(path.c_str(), "w")) {
      fputc('\n', f);
      fclose(f);
      bytes = ReadFile(path);
    }
    // If the probe could not be written or read, '\n' is assumed and FromTextMode changes nothing.
    return bytes.empty() ? std::string("\n") : bytes;
  }();
  return newline;
}

std::string FromTextMode(const std::string& bytes) {
  const std::string& nl = TextModeNewline();
  if (nl == "\n") return bytes;
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    // Only the full sequence is replaced: with CR LF, "a\r\nb\rc" becomes "a\nb\rc", and the lone
    // CR stays.
    if (bytes.compare(i, nl.size(), nl) == 0) {
      out += '\n';
      i += nl.size();
    } else {
      out += bytes[i++];
    }
  }
  return out;
}

std::string ReadTextFile(const std::string& path) { return FromTextMode(ReadFile(path)); }

}  // namespace testsupport
