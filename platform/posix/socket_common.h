#pragma once
// Inside the POSIX side only: what the socket files share - the failure
// report of every socket call, the one readiness poll behind every wait, and
// the IPv4 address structure.
#include "platform/platform.h"

#include <netinet/in.h>

namespace cn::platform {
namespace posix {
// Records err as the calling thread's last socket error and returns
// kSocketError.
int SocketFailure(int err);
// Waits up to timeoutUs (-1: for ever) for events on s and, when extraFd is
// not negative, for input on extraFd. kSocketError (recorded) for an invalid
// or closed socket or a failed poll; 0 on time-out; else 1, with what came in
// *revents and, when given, *extraRevents.
int PollSocket(Socket s, short events, int extraFd, long timeoutUs, short* revents, short* extraRevents);
// The address of ipNetOrder:port.
sockaddr_in SocketAddress(uint32_t ipNetOrder, uint16_t port);
}  // namespace posix
}  // namespace cn::platform
