// Files, the user interface and library loading on Windows.
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <cstdio>
#include <cstring>

namespace cn::platform {

size_t ExecutablePath(char* out, size_t size) {
  if (!out || size == 0) return 0;
  DWORD cap = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
  DWORD n = GetModuleFileNameA(nullptr, out, cap);
  if (n == 0) {
    out[0] = '\0';
    return 0;
  }
  // A path that did not fit fills the buffer and may lack its NUL.
  if (n >= cap) n = cap - 1;
  out[n] = '\0';
  return n;
}

const char port::kPathSeparator = '\\';

bool PathExists(const char* path) {
  char native[MAX_PATH * 4];
  if (!NativePath(path, native, sizeof native)) return false;
  return GetFileAttributesA(native) != INVALID_FILE_ATTRIBUTES;
}

void ShowMessageBox(const char* text, const char* caption) {
  // A closed box answers with its button's number (positive); failure is 0
  // (and -1 from some systems without a display).
  if (MessageBoxA(nullptr, text ? text : "", caption ? caption : "", MB_OK) > 0) return;
  // No desktop to show it on (a service, a headless session): the text must
  // not be lost, so it goes to standard error as it does on other systems.
  fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  fflush(stderr);
}

unsigned int RegisterMessageName(const char* name) {
  if (!name || !*name) return 0;
  return RegisterWindowMessageA(name);
}

size_t ReadProfileString(const char* section, const char* key, const char* def, char* out, size_t size) {
  if (!out || size == 0) return 0;
  DWORD cap = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
  return GetProfileStringA(section, key, def ? def : "", out, cap);
}

// A bare library name is loaded from the system directory only: the normal
// search would look in the executable's directory and the current directory
// first, where a planted DLL of the same name would be taken instead.
Library OpenLibrary(const char* name) {
  if (!name || !*name) return nullptr;
  if (strchr(name, '\\') || strchr(name, '/') || strchr(name, ':'))
    return reinterpret_cast<Library>(LoadLibraryA(name));
  char path[MAX_PATH + 1];
  UINT dir = GetSystemDirectoryA(path, MAX_PATH);
  if (dir == 0 || dir >= MAX_PATH) return nullptr;
  size_t len = strlen(name);
  if (dir + 1 + len >= sizeof path) return nullptr;
  path[dir] = '\\';
  memcpy(path + dir + 1, name, len + 1);
  return reinterpret_cast<Library>(LoadLibraryA(path));
}

void* LibrarySymbol(Library lib, const char* name) {
  if (!lib || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(lib), name));
}

void CloseLibrary(Library lib) {
  if (lib) FreeLibrary(reinterpret_cast<HMODULE>(lib));
}

void RaiseOpenFileLimit() {}

}  // namespace cn::platform
