#pragma once
// POSIX calls of the test sources that Windows spells differently, given to
// every test source of the Windows build (forced include). Only the tests use
// them; the module itself goes through platform/platform.h.
#include <direct.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

// Signals that Windows does not define; testsupport::Process takes them.
#ifndef SIGKILL
#define SIGKILL 9
#endif

#ifdef __cplusplus
// A directory has no mode bits to give here.
inline int mkdir(const char* path, unsigned /*mode*/) { return _mkdir(path); }

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
#endif
