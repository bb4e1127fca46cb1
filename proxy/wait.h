#pragma once
// Bounded, abortable waits under the handshakes: every wait is made in short
// slices so that a close requested by the connecting thread's owner, or a
// proxy that never answers, ends it promptly.
#include <cstdint>

#include "platform/platform.h"
#include "proxy/proxy.h"

namespace proxy {

// Slice of every wait, in ms: how soon an abort request is noticed.
const uint32_t kWaitSliceMs = 20;

// True when the calling thread's abort check asks to give up.
bool AbortRequested();
// The calling thread's abort check and its context (null when none).
void CurrentAbortCheck(ProxyAbortCheck* check, void** context);

// Notes for LastProxyFailure, on the calling thread.
void ResetFailure();
void NoteSocketError(int code);
void NoteTimedOut();
void NoteHttpStatus(int status);

// Connects s to ip (network order) and port (host order), waiting at most the
// connect time-out. The socket is blocking again afterwards. 0 or -1.
int ConnectBounded(cn::platform::Socket s, uint32_t ipNetOrder, uint16_t port);

// Waits until s has data or an end to report: 1 ready, 0 timed out or
// aborted, -1 error.
int WaitReadableBounded(cn::platform::Socket s, uint32_t timeoutMs);

}  // namespace proxy
