#pragma once
// The BSD socket names of the test sources on Windows sockets: the calls are
// Winsock's own; the flags that Windows has no use for are 0.
#include <winsock2.h>
#include <ws2tcpip.h>

#ifndef SOCK_CLOEXEC
#define SOCK_CLOEXEC 0  // Windows sockets are not inherited unless asked
#endif
#ifndef SOCK_NONBLOCK
#define SOCK_NONBLOCK 0
#endif
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // there is no SIGPIPE
#endif
#ifndef SHUT_RD
#define SHUT_RD SD_RECEIVE
#define SHUT_WR SD_SEND
#define SHUT_RDWR SD_BOTH
#endif

inline int accept4(int fd, sockaddr* a, int* len, int) {
  SOCKET c = accept(static_cast<SOCKET>(fd), a, len);
  return c == INVALID_SOCKET ? -1 : static_cast<int>(c);
}

// The POSIX buffer types (any pointer, size_t) beside Winsock's (char*,
// int); templates, so that they are the exact match for the sources' calls.
template <typename T>
inline int send(int fd, const T* data, size_t n, int flags) {
  return send(static_cast<SOCKET>(fd), reinterpret_cast<const char*>(data), static_cast<int>(n), flags);
}
template <typename T>
inline int recv(int fd, T* buf, size_t n, int flags) {
  return recv(static_cast<SOCKET>(fd), reinterpret_cast<char*>(buf), static_cast<int>(n), flags);
}
template <typename T>
inline int setsockopt(int fd, int level, int name, const T* value, int len) {
  return setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(value), len);
}
