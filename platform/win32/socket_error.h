#pragma once
// The calling thread's last socket error, shared by the files of the win32
// side (SocketLastError reads it).
namespace platform {
namespace win32 {
// Records code as the thread's last socket error; returns kSocketError.
int SocketFailure(int code);
}  // namespace win32
}  // namespace platform
