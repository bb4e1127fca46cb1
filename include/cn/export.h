#pragma once
// CN_API marks what the shared library exports. Code inside the module is built
// with hidden visibility, so only these names are part of the binary interface.
#if defined(_WIN32)
#  if defined(CN_BUILDING)
#    define CN_API __declspec(dllexport)
#  elif defined(CN_SHARED)
#    define CN_API __declspec(dllimport)
#  else
#    define CN_API
#  endif
#else
#  define CN_API __attribute__((visibility("default")))
#endif
