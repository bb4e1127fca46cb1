#pragma once
// Inside the POSIX side only: the one readiness poll behind every socket
// wait, and the failure report every socket call shares.
#include "platform/platform.h"

namespace platform {
namespace posix {
// Records err as the calling thread's last socket error and returns
// kSocketError.
int SocketFailure(int err);
// Waits up to timeoutUs (-1: for ever) for events on s and, when extraFd is
// not negative, for input on extraFd. kSocketError (recorded) for an invalid
// or closed socket or a failed poll; 0 on time-out; else 1, with what came in
// *revents and, when given, *extraRevents.
int PollSocket(Socket s, short events, int extraFd, long timeoutUs, short* revents,
               short* extraRevents);
}  // namespace posix
}  // namespace platform
