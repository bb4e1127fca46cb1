// What the named objects of every system share: the name prefix and the
// full names made with it, and the unbounded wait as a bounded one without
// a limit.
#include <cstdio>
#include <mutex>

#include "platform/common/port.h"
#include "platform/platform.h"

namespace cn::platform {

namespace {
std::mutex g_prefixLock;
char g_prefix[64] = "";
}  // namespace

void SetSharedNamePrefix(const char* prefix) {
  std::lock_guard<std::mutex> hold(g_prefixLock);
  snprintf(g_prefix, sizeof g_prefix, "%s", prefix ? prefix : "");
  for (char* p = g_prefix; *p; ++p)
    if (*p == port::kSharedNameSeparator) *p = '_';
}

const char* SharedNamePrefix() { return g_prefix; }

bool port::SharedObjectName(const char* lead, const char* name, char* out, size_t size) {
  if (!name || !*name) return false;
  std::lock_guard<std::mutex> hold(g_prefixLock);
  int n = snprintf(out, size, "%s%s%s", lead, g_prefix, name);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool NamedLockWait(NamedLock lock) { return NamedLockWaitFor(lock, -1) == 1; }

}  // namespace cn::platform
