// The worker's wake-up on Windows: a connected pair of loopback sockets, the
// read end selected beside the worker's socket, so that a thread waiting for
// data also returns as soon as another thread has work for it. (select()
// waits on sockets only; an event object would need WSAEventSelect, which
// changes the worker's socket itself.)
#include "platform/platform.h"
#include "platform/win32/socket_common.h"
#include "platform/win32/win32.h"

#include <atomic>
#include <new>

namespace platform {

namespace {

struct WakeImpl {
  SOCKET rd = INVALID_SOCKET;
  SOCKET wr = INVALID_SOCKET;
  // True from a raise until the waiter has seen it: raises in between send
  // nothing more.
  std::atomic<bool> raised{false};
};

WakeImpl* Impl(Wake w) { return static_cast<WakeImpl*>(w); }

void CloseBoth(SOCKET a, SOCKET b) {
  if (a != INVALID_SOCKET) closesocket(a);
  if (b != INVALID_SOCKET) closesocket(b);
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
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
    sockaddr_in peer, mine;
    ok = in != kInvalidSocket && win32::SocketName(in, true, &peer) &&
         win32::SocketName(out, false, &mine) && SameAddress(peer, mine);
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
void Consume(WakeImpl* w) {
  char buf[64];
  while (recv(w->rd, buf, sizeof buf, 0) > 0) {
  }
  w->raised.exchange(false, std::memory_order_acq_rel);
}

}  // namespace

Wake WakeCreate() {
  WakeImpl* w = new (std::nothrow) WakeImpl;
  if (!w) return nullptr;
  if (!MakePair(&w->rd, &w->wr)) {
    delete w;
    return nullptr;  // waits fall back to the socket alone
  }
  return w;
}

void WakeDestroy(Wake w) {
  if (!w) return;
  CloseBoth(Impl(w)->rd, Impl(w)->wr);
  delete Impl(w);
}

void WakeRaise(Wake w) {
  if (!w) return;
  WakeImpl* impl = Impl(w);
  if (impl->raised.exchange(true, std::memory_order_acq_rel)) return;
  char one = 1;
  // A send that fails leaves no byte to consume: take the raise back so the
  // next one tries again.
  if (send(impl->wr, &one, 1, 0) != 1) impl->raised.store(false, std::memory_order_release);
}

int SocketWaitReadableOrWake(Socket s, Wake w, long timeoutUs) {
  if (!w) return SocketWaitReadable(s, timeoutUs);
  WakeImpl* impl = Impl(w);
  int got = 0;
  bool woken = false;
  int r = win32::SelectSocket(s, win32::kWantRead, impl->rd, timeoutUs, &got, &woken);
  if (r < 0) return r;
  if (woken) Consume(impl);
  return (got & win32::kWantRead) ? 1 : 0;
}

int WaitSocketOrWake(Socket s, int want, Wake w, long timeoutUs) {
  WakeImpl* impl = Impl(w);
  int ask = 0;
  if (want & kWaitReadable) ask |= win32::kWantRead;
  if (want & kWaitWritable) ask |= win32::kWantWrite;
  int ready = 0;
  bool woken = false;
  int r = win32::SelectSocket(s, ask, impl ? impl->rd : INVALID_SOCKET, timeoutUs, &ready, &woken);
  if (r <= 0) return r;
  int got = 0;
  if ((want & kWaitReadable) && (ready & win32::kWantRead)) got |= kWaitReadable;
  // Asked for writing alone, a "readable" can only be the socket's error,
  // which counts as writable: the next send reports it.
  const bool failed = !(want & kWaitReadable) && (ready & win32::kWantRead);
  if ((want & kWaitWritable) && ((ready & win32::kWantWrite) || failed)) got |= kWaitWritable;
  if (woken) {
    Consume(impl);
    got |= kWaitWoken;
  }
  return got;
}

}  // namespace platform
