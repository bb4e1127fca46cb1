#pragma once
// Inside the POSIX side only: lets the socket waits outside sockets.cpp
// report a failure the way every socket call does.
namespace platform {
namespace posix {
// Records err as the calling thread's last socket error and returns
// kSocketError.
int SocketFailure(int err);
}  // namespace posix
}  // namespace platform
