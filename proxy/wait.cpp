// Waits in slices: the handshakes use blocking sockets, but no wait may hold
// the connecting thread longer than its bound or past an abort request.
#include "proxy/wait.h"

#include "proxy/proxy.h"

namespace proxy {

namespace {
thread_local ProxyFailure t_failure = {0, false, 0};
}  // namespace

void ResetFailure() { t_failure = ProxyFailure{0, false, 0}; }
void NoteSocketError(int code) { t_failure.socketError = code; }
void NoteTimedOut() { t_failure.timedOut = true; }
void NoteHttpStatus(int status) { t_failure.httpStatus = status; }

namespace {
// Waits for readiness of s (readable or writable) within timeoutMs.
int WaitBounded(cn::platform::Socket s, bool forWrite, uint32_t timeoutMs) {
  // The start tick is taken once, so the bound covers the whole wait and not each slice.
  uint32_t start = cn::platform::TickCount();
  for (;;) {
    if (AbortRequested()) return 0;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    uint32_t elapsed = cn::platform::TickCount() - start;
    if (elapsed >= timeoutMs) return 0;
    // The last slice is cut to what is left: with 50 ms allowed and 40 elapsed it is 10 ms, not
    // 20.
    uint32_t slice = timeoutMs - elapsed < kWaitSliceMs ? timeoutMs - elapsed : kWaitSliceMs;
    long us = static_cast<long>(slice) * 1000;
    int r = forWrite ? cn::platform::SocketWaitWritable(s, us) : cn::platform::SocketWaitReadable(s, us);
    // Zero only means that this slice ran out, so the loop goes on; readiness or an error ends the
    // wait at once.
    if (r != 0) return r;
  }
}
}  // namespace

int ConnectBounded(cn::platform::Socket s, uint32_t ipNetOrder, uint16_t port) {
  if (s == cn::platform::kInvalidSocket) return -1;
  if (cn::platform::SocketSetNonBlocking(s, true) != 0) return -1;
  int result = -1;
  int r = cn::platform::SocketConnectStart(s, ipNetOrder, port);
  if (r == 0) {
    result = 0;
  } else if (r == 1) {
    int ready = WaitBounded(s, true, ProxyConnectTimeout());
    if (ready == 1) {
      // Writable only means that the attempt has ended; the socket's own result tells success from
      // refusal.
      int err = cn::platform::SocketConnectResult(s);
      if (err == 0)
        result = 0;
      else
        NoteSocketError(err);
    } else if (ready == 0) {
      // WaitBounded returns 0 for an abort as well, and an abort must not be reported as a
      // time-out.
      if (!AbortRequested()) NoteTimedOut();
    } else {
      NoteSocketError(cn::platform::SocketLastError());
    }
  } else {
    NoteSocketError(cn::platform::SocketLastError());
  }
  // The handshakes rely on a blocking socket, so failing to restore it fails even a connect that
  // succeeded.
  if (cn::platform::SocketSetNonBlocking(s, false) != 0) return -1;
  return result;
}

int WaitReadableBounded(cn::platform::Socket s, uint32_t timeoutMs) {
  return WaitBounded(s, false, timeoutMs);
}

}  // namespace proxy

ProxyFailure LastProxyFailure() { return proxy::t_failure; }
