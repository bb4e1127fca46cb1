// The index form of a path, shared by the package directory and lookups.
#include <cstring>

#include "kernel.h"

std::string NormalizePath(const char* path) {
  if (!path) return std::string();
  size_t n = strnlen(path, PACK_NAME_MAX + 1);
  if (n > static_cast<size_t>(PACK_NAME_MAX)) return std::string();
  char buf[PACK_NAME_MAX + 1];
  for (size_t i = 0; i < n; ++i) {
    char c = path[i];
    if (c == '/')
      c = '\\';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    buf[i] = c;
  }
  buf[n] = '\0';
  // One leading separator, or else one leading ".\", and nothing more.
  const char* start = buf;
  if (start[0] == '\\')
    start += 1;
  else if (start[0] == '.' && start[1] == '\\')
    start += 2;
  return std::string(start);
}
