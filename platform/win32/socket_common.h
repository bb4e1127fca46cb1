#pragma once
// Inside the win32 side only: what the socket files share - the calling
// thread's last socket error (SocketLastError reads it), the one select behind
// every wait, new sockets and the IPv4 address structure.
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace cn::platform {
namespace win {
// Records code as the thread's last socket error; returns kSocketError.
int SocketFailure(int code);
// What a wait asks for and what it found. An error of the socket (a failed
// connect among them) counts as readable: the next call reports it.
enum { kWantRead = 1, kWantWrite = 2 };
// Waits up to timeoutUs (-1: for ever) for what want asks of s (a want of 0
// leaves s out; with no extra either, it only sleeps) and, when
// extra is not INVALID_SOCKET, for input on extra. kSocketError (recorded)
// for no socket or a failed select; 0 on time-out; else 1, with what s was
// ready for in *got and, when given, whether extra had input in *extraReady.
int SelectSocket(Socket s, int want, SOCKET extra, long timeoutUs, int* got, bool* extraReady);
// A TCP socket that child processes do not inherit; INVALID_SOCKET (recorded)
// on failure.
SOCKET NewSocket();
// The address of ipNetOrder:port.
sockaddr_in SocketAddress(uint32_t ipNetOrder, uint16_t port);
}  // namespace win
}  // namespace cn::platform
