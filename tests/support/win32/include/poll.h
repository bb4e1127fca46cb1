#pragma once
// poll() of the test sources on Windows sockets (pollfd and the POLL* bits
// come with Winsock). The sources fill pollfd's SOCKET field from an int
// descriptor in braces, which is a narrowing there and nowhere else.
#include <winsock2.h>

#pragma GCC diagnostic ignored "-Wnarrowing"

inline int poll(pollfd* fds, unsigned long n, int timeoutMs) { return WSAPoll(fds, n, timeoutMs); }
