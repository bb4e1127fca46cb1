// Files, the user interface and library loading on POSIX.
#include "platform/common/port.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cn::platform {

size_t ExecutablePath(char* out, size_t size) {
  if (!out || size == 0) return 0;
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  out[n] = '\0';
  return static_cast<size_t>(n);
}

const char port::kPathSeparator = '/';

bool PathExists(const char* path) {
  char native[4096];
  if (!NativePath(path, native, sizeof native)) return false;
  struct stat st;
  return stat(native, &st) == 0;
}

void ShowMessageBox(const char* text, const char* caption) {
  // No desktop here: the box becomes one line on standard error.
  fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  fflush(stderr);
}

unsigned int RegisterMessageName(const char* name) {
  // Windows hands out registered message numbers from 0xC000 to 0xFFFF, the
  // same number for the same name in every process. A hash of the name into
  // that range keeps both properties without a registry.
  if (!name || !*name) return 0;
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    unsigned char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');  // names are case-blind
    h = (h ^ c) * 16777619u;
  }
  return 0xC000u + (h % 0x4000u);
}

size_t ReadProfileString(const char*, const char*, const char* def, char* out, size_t size) {
  // There is no WIN.INI: every lookup finds nothing and yields the default.
  if (!out || size == 0) return 0;
  size_t n = def ? strlen(def) : 0;
  if (n >= size) n = size - 1;
  if (n) memcpy(out, def, n);
  out[n] = '\0';
  return n;
}

Library OpenLibrary(const char* name) { return static_cast<Library>(dlopen(name, RTLD_NOW | RTLD_LOCAL)); }
void* LibrarySymbol(Library lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }
void CloseLibrary(Library lib) {
  if (lib) dlclose(lib);
}

void RaiseOpenFileLimit() {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace cn::platform
