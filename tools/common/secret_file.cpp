/*
 * Splits a file or standard input into secret lines, overwriting the read buffer and the joined
 * text once they have been used.
 */
#include "tools/common/secret_file.h"

#include <cstdio>

#include "platform/platform.h"

namespace cn::tool {

void WipeString(std::string* secret) {
  // clear() alone sets the length to zero and may leave the characters in memory, so they are
  // overwritten while size() still covers them.
  if (!secret->empty()) cn::platform::WipeSecret(&(*secret)[0], secret->size());
  secret->clear();
}

bool ReadSecretLines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  const bool fromStdin = path == "-";
  const std::string shown = fromStdin ? "standard input" : path;
  FILE* f = fromStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = shown + ": cannot be read";
    return false;
  }
  // Unbuffered: the stream's own buffer would keep a copy of the passwords
  // that nothing wipes.
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // Asked before fclose, after which f may no longer be used.
  const bool readError = std::ferror(f) != 0;
  cn::platform::WipeSecret(buf, sizeof buf);
  if (!fromStdin) std::fclose(f);
  lines->clear();
  std::string why;
  if (readError) why = "cannot be read";
  for (size_t from = 0; why.empty() && from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    size_t len = end - from;
    if (len > 0 && text[from + len - 1] == '\r') --len;
    if (len == 0) why = "line " + std::to_string(lines->size() + 1) + " is empty";
    lines->emplace_back(text, from, len);
    from = end + 1;
  }
  if (why.empty() && lines->empty()) why = "holds no password";
  WipeString(&text);
  if (!why.empty()) {
    // Lines split off before the error are secrets too, so a failure wipes them and leaves the
    // caller an empty vector.
    for (std::string& line : *lines) WipeString(&line);
    lines->clear();
    *error = shown + ": " + why;
    return false;
  }
  return true;
}

}  // namespace cn::tool
