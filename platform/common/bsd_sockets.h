#pragma once
// Inside the seam only: the BSD socket interface that both systems offer, as
// each spells its headers (Windows Sockets 2 behind platform/win32/win32.h).
// Shared code that calls it is written once against these declarations.
#ifdef _WIN32
#  include "platform/win32/win32.h"
#else
#  include <arpa/inet.h>
#  include <netdb.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#endif
