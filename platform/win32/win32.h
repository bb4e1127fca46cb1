#pragma once
// The Windows headers as the win32 side of the seam includes them: Winsock 2
// before windows.h (which would otherwise pull in the old winsock.h), no
// min/max macros, and nothing that the seam does not use.
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
