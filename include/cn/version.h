#pragma once
// The module's version.
#include "cn/export.h"

// The release this library was built as, "MAJOR.MINOR.PATCH" (the same text
// as every tool's --version, the package names and the pkg-config file). A
// program built against one release's headers may compare it with the
// library it loaded. The text is static: never freed, never changed. A C
// name, so that a program of any compiler (or one that looks it up by name
// in the DLL) can ask before it relies on anything else.
extern "C" CN_API const char* GetModuleVersion();
