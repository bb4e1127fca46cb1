// The module's version, given by the build from its one place (the project's
// version in the top CMakeLists.txt).
#include "cn/version.h"

const char* GetModuleVersion() { return CN_MODULE_VERSION; }
