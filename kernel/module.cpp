// The objects the module builds at load, in one translation unit so that their
// order is fixed: the bridge's registered window message, the mail-interface
// probe, then the log. They are destroyed in reverse order, the log first.
// The log's entry points live here too, so that any user of WriteLog pulls this
// unit (and with it the three objects) out of the static library.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "kernel.h"
#include "kernel/log.h"
#include "kernel/log_limit.h"
#include "kernel/test_hooks.h"
#include "kernel/mail_probe.h"
#include "platform/platform.h"

CN_API unsigned int WM_VORNCUMSTOMMESSAGE = cn::platform::RegisterMessageName("VORNCUMSTOMMessage");

namespace {

cn::kernel::CMailProbe g_mailProbe;

// The live log, or null before it is built and after it is gone, so that a
// call from another unit's static object outside the log's life is dropped
// rather than touching a dead lock.
std::atomic<cn::kernel::CClientLog*> g_pLog{nullptr};

struct SLogHolder {
  cn::kernel::CClientLog log;
  SLogHolder() { g_pLog.store(&log, std::memory_order_release); }
  ~SLogHolder() { g_pLog.store(nullptr, std::memory_order_release); }
};
SLogHolder g_log;

}  // namespace

cn::kernel::CClientLog* cn::kernel::ReplaceProcessLogForTest(cn::kernel::CClientLog* log) {
  return g_pLog.exchange(log, std::memory_order_acq_rel);
}

void WriteLog(const char* fmt, ...) {
  cn::kernel::CClientLog* log = g_pLog.load(std::memory_order_acquire);
  if (!log) return;
  va_list ap;
  va_start(ap, fmt);
  log->Write(fmt, ap);
  va_end(ap);
}

void WriteLogOnce(const char* fmt, ...) {
  cn::kernel::CClientLog* log = g_pLog.load(std::memory_order_acquire);
  if (!log) return;
  va_list ap;
  va_start(ap, fmt);
  log->WriteOnce(fmt, ap);
  va_end(ap);
}

bool cn::kernel::WriteLogLimited(LogLimit* limit, const char* fmt, ...) {
  cn::kernel::CClientLog* log = g_pLog.load(std::memory_order_acquire);
  if (!log || !limit) return false;
  va_list ap;
  va_start(ap, fmt);
  const bool written = log->WriteLimited(limit, cn::platform::TickCount(), fmt, ap);
  va_end(ap);
  return written;
}

void SetClientLogSink(ClientLogSink sink, void* user) {
  cn::kernel::CClientLog* log = g_pLog.load(std::memory_order_acquire);
  if (log) log->SetSink(sink, user);
}

bool SetClientLogFile(const char* path) {
  cn::kernel::CClientLog* log = g_pLog.load(std::memory_order_acquire);
  return log && log->SetFile(path);
}

void ReportAssert(const char* file, int line) {
  // Formatted and shown outside the log lock: the box blocks only this thread.
  char text[256];
  snprintf(text, sizeof text, "assert: file=%s, line=%d", file ? file : "", line);
  cn::platform::ShowMessageBox(text, "error");
  WriteLogOnce("%s", text);
}
