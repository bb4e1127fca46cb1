// Paths as the module writes them ('\' between the parts) mapped to this
// system's separator; the same mapping on every system.
#include <cstring>

#include "platform/common/port.h"
#include "platform/platform.h"

namespace cn::platform {

bool NativePath(const char* path, char* out, size_t size) {
  size_t n = strlen(path);
  if (n >= size) return false;
  for (size_t i = 0; i < n; ++i) out[i] = path[i] == '\\' || path[i] == '/' ? port::kPathSeparator : path[i];
  out[n] = '\0';
  return true;
}

}  // namespace cn::platform
