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

// A connected loopback pair. The accepted end is checked to be our own
// connecting end, so that no other local program can slip in between.
bool MakePair(SOCKET* rd, SOCKET* wr) {
  SOCKET listener = win32::NewSocket();
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in a = win32::SocketAddress(htonl(INADDR_LOOPBACK), 0);
  int len = sizeof a;
  SOCKET out = INVALID_SOCKET, in = INVALID_SOCKET;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (ok) {
    out = win32::NewSocket();
    ok = out != INVALID_SOCKET && connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  if (ok) {
    sockaddr_in peer, mine;
    int peerLen = sizeof peer, mineLen = sizeof mine;
    in = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    ok = in != INVALID_SOCKET &&
         getsockname(out, reinterpret_cast<sockaddr*>(&mine), &mineLen) == 0 &&
         SameAddress(peer, mine);
    if (in != INVALID_SOCKET)
      SetHandleInformation(reinterpret_cast<HANDLE>(in), HANDLE_FLAG_INHERIT, 0);
  }
  closesocket(listener);
  u_long on = 1;
  BOOL noDelay = TRUE;
  ok = ok && ioctlsocket(in, FIONBIO, &on) == 0 && ioctlsocket(out, FIONBIO, &on) == 0 &&
       setsockopt(out, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                  sizeof noDelay) == 0;
  if (!ok) {
    CloseBoth(in, out);
    return false;
  }
  *rd = in;
  *wr = out;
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

}  // namespace platform
