// The worker's wake-up on Windows: a connected pair of loopback sockets, the
// read end selected beside the worker's socket, so that a thread waiting for
// data also returns as soon as another thread has work for it. (select()
// waits on sockets only; an event object would need WSAEventSelect, which
// changes the worker's socket itself.)
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/win32/socket_common.h"
#include "platform/win32/win32.h"

#include <atomic>
#include <new>

namespace cn::platform {

struct WakeObject {
  SOCKET rd = INVALID_SOCKET;
  SOCKET wr = INVALID_SOCKET;
  // True from a raise until the waiter has seen it: raises in between send
  // nothing more.
  std::atomic<bool> raised{false};
};

namespace {

void CloseBoth(SOCKET a, SOCKET b) {
  if (a != INVALID_SOCKET) closesocket(a);
  if (b != INVALID_SOCKET) closesocket(b);
}

// Whether a's peer is b's own end.
bool PeerIsOwnEnd(Socket a, Socket b) {
  uint32_t peerIp = 0, ownIp = 0;
  uint16_t peerPort = 0, ownPort = 0;
  return port::SocketEndpoint(a, true, &peerIp, &peerPort) && port::SocketEndpoint(b, false, &ownIp, &ownPort) &&
         peerIp == ownIp && peerPort == ownPort;
}

// A connected loopback pair, on the seam's own listening socket (which no
// other socket may take the address of). The accepted end is checked to be
// our own connecting end, so that no other local program can slip in between.
bool MakePair(SOCKET* rd, SOCKET* wr) {
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  Socket listener = SocketListen(loopback, 0, 1);
  if (listener == kInvalidSocket) return false;
  const uint16_t port = SocketLocalPort(listener);
  Socket out = port ? SocketTcp() : kInvalidSocket;
  Socket in = kInvalidSocket;
  bool ok = out != kInvalidSocket && SocketConnect(out, loopback, port) == 0;
  if (ok) {
    in = SocketAccept(listener);
    ok = in != kInvalidSocket && PeerIsOwnEnd(in, out);
  }
  SocketClose(listener);
  ok = ok && SocketSetNonBlocking(in, true) == 0 && SocketSetNonBlocking(out, true) == 0 &&
       SocketSetNoDelay(out, true) == 0;
  if (!ok) {
    SocketClose(in);
    SocketClose(out);
    return false;
  }
  *rd = static_cast<SOCKET>(in);
  *wr = static_cast<SOCKET>(out);
  return true;
}

// Empties the read end and only then takes the raise back, so that a raise
// made meanwhile either finds the flag still set (and its work is seen by the
// waiter's next look) or sets it again and sends again: the flag is never
// left set over an empty pair, which would swallow every later raise.
void Consume(Wake w) {
  char buf[64];
  while (recv(w->rd, buf, sizeof buf, 0) > 0) {
  }
  w->raised.exchange(false, std::memory_order_acq_rel);
}

}  // namespace

Wake WakeCreate() {
  Wake w = new (std::nothrow) WakeObject;
  if (!w) return nullptr;
  if (!MakePair(&w->rd, &w->wr)) {
    delete w;
    return nullptr;  // waits fall back to the socket alone
  }
  return w;
}

void WakeDestroy(Wake w) {
  if (!w) return;
  CloseBoth(w->rd, w->wr);
  delete w;
}

void WakeRaise(Wake w) {
  if (!w) return;
  if (w->raised.exchange(true, std::memory_order_acq_rel)) return;
  char one = 1;
  // A send that fails leaves no byte to consume: take the raise back so the
  // next one tries again.
  if (send(w->wr, &one, 1, 0) != 1) w->raised.store(false, std::memory_order_release);
}

int SocketWaitReadableOrWake(Socket s, Wake w, long timeoutUs) {
  if (!w) return SocketWaitReadable(s, timeoutUs);
  int got = 0;
  bool woken = false;
  int r = win::SelectSocket(s, win::kWantRead, w->rd, timeoutUs, &got, &woken);
  if (r < 0) return r;
  if (woken) Consume(w);
  return (got & win::kWantRead) ? 1 : 0;
}

int WaitSocketOrWake(Socket s, int want, Wake w, long timeoutUs) {
  int ask = 0;
  if (want & kWaitReadable) ask |= win::kWantRead;
  if (want & kWaitWritable) ask |= win::kWantWrite;
  int ready = 0;
  bool woken = false;
  int r = win::SelectSocket(s, ask, w ? w->rd : INVALID_SOCKET, timeoutUs, &ready, &woken);
  if (r <= 0) return r;
  int got = 0;
  if ((want & kWaitReadable) && (ready & win::kWantRead)) got |= kWaitReadable;
  // Asked for writing alone, a "readable" can only be the socket's error,
  // which counts as writable: the next send reports it.
  const bool failed = !(want & kWaitReadable) && (ready & win::kWantRead);
  if ((want & kWaitWritable) && ((ready & win::kWantWrite) || failed)) got |= kWaitWritable;
  if (woken) {
    Consume(w);
    got |= kWaitWoken;
  }
  return got;
}

}  // namespace cn::platform
