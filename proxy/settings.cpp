// What a caller sets and reads around a connect: the time bounds of the
// proxy waits, the per-thread abort check and the per-thread failure report.
#include <atomic>

#include "proxy/proxy.h"

namespace cn::proxy {

namespace {
const uint32_t kDefaultReadTimeoutMs = 5000;
const uint32_t kDefaultConnectTimeoutMs = 10000;
std::atomic<uint32_t> g_readTimeoutMs{kDefaultReadTimeoutMs};
std::atomic<uint32_t> g_connectTimeoutMs{kDefaultConnectTimeoutMs};

// The check belongs to the thread that connects: each worker passes its own.
thread_local ProxyAbortCheck t_check = nullptr;
thread_local void* t_checkContext = nullptr;

thread_local ProxyFailure t_failure = {0, false, 0};
}  // namespace

void SetProxyReadTimeout(uint32_t ms) { g_readTimeoutMs.store(ms ? ms : kDefaultReadTimeoutMs); }
uint32_t ProxyReadTimeout() { return g_readTimeoutMs.load(); }

void SetProxyConnectTimeout(uint32_t ms) { g_connectTimeoutMs.store(ms ? ms : kDefaultConnectTimeoutMs); }
uint32_t ProxyConnectTimeout() { return g_connectTimeoutMs.load(); }

void SetThreadProxyAbortCheck(ProxyAbortCheck shouldAbort, void* context) {
  t_check = shouldAbort;
  t_checkContext = shouldAbort ? context : nullptr;
}

bool AbortRequested() { return t_check && t_check(t_checkContext); }
void CurrentAbortCheck(ProxyAbortCheck* check, void** context) {
  *check = t_check;
  *context = t_checkContext;
}

void ResetFailure() { t_failure = ProxyFailure{0, false, 0}; }
void NoteSocketError(int code) { t_failure.socketError = code; }
void NoteTimedOut() { t_failure.timedOut = true; }
void NoteHttpStatus(int status) { t_failure.httpStatus = status; }

ProxyFailure LastProxyFailure() { return t_failure; }

}  // namespace cn::proxy
