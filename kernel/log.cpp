// The client log: formatting, the time stamp, once-only texts.
#include "kernel/log.h"

#include "kernel/log_limit.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace cn::kernel {

namespace {
const char kLogName[] = "client.log";
const char kLineFormat[] = "[%d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d]%s\n";
}  // namespace

void CClientLog::PathFor(const char* exePath, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t dirLen = 0;
  if (exePath) {
    for (size_t i = 0; exePath[i]; ++i)
      if (exePath[i] == '/' || exePath[i] == '\\') dirLen = i + 1;
  }
  snprintf(out, size, "%.*s%s", static_cast<int>(dirLen), exePath ? exePath : "", kLogName);
}

void CClientLog::FormatLine(const cn::platform::LocalTime& t, const char* text, char* out, size_t size) {
  snprintf(out, size, kLineFormat, t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, text);
}

void CClientLog::ProcessLogPath(char* out, size_t size) {
  char exe[261];
  if (cn::platform::ExecutablePath(exe, sizeof exe) == 0) exe[0] = '\0';
  PathFor(exe, out, size);
}

CClientLog::CClientLog() {
  m_szText[0] = '\0';
  m_szLine[0] = '\0';
  char path[300];
  ProcessLogPath(path, sizeof path);
  Open(path);
}

CClientLog::CClientLog(const char* path, ClockFn clock) : m_clock(clock) {
  m_szText[0] = '\0';
  m_szLine[0] = '\0';
  Open(path);
}

void CClientLog::Open(const char* path) {
  // Emptied at every load; a run starts after two blank lines.
  m_szUnwritten[0] = '\0';
  m_pFile = fopen(path, "w");
  if (m_pFile) {
    fputs("\n\n", m_pFile);
    snprintf(m_szUnwritten, sizeof m_szUnwritten, "%s", path);
  }
}

void CClientLog::SetSink(SinkFn sink, void* user) {
  cn::platform::ScopedLock hold(m_lock);
  m_sink = sink;
  m_pSinkUser = user;
}

bool CClientLog::SetFile(const char* path) {
  cn::platform::ScopedLock hold(m_lock);
  FILE* next = nullptr;
  if (path && path[0]) {
    // Appended to: a file the game names may hold its earlier runs, each
    // starting after two blank lines.
    next = fopen(path, "a");
    if (!next) return false;
    fputs("\n\n", next);
  }
  if (m_pFile) fclose(m_pFile);
  m_pFile = next;
  // The default file got nothing but its two blank lines, which were never
  // flushed: it is empty, and the program chose another place.
  // (Unless the game named that same file again.)
  if (m_szUnwritten[0] && !(path && strcmp(path, m_szUnwritten) == 0)) remove(m_szUnwritten);
  m_szUnwritten[0] = '\0';
  return true;
}

CClientLog::~CClientLog() {
  if (m_pFile) {
    fclose(m_pFile);
    m_pFile = nullptr;
  }
  for (char* text : m_vOnce) free(text);
  m_vOnce.clear();
}

void CClientLog::WriteLineLocked() {
  if (!m_pFile && !m_sink) return;
  cn::platform::LocalTime t;
  if (m_clock)
    m_clock(&t);
  else
    cn::platform::ReadLocalTime(&t);
  FormatLine(t, m_szText, m_szLine, sizeof m_szLine);
  if (m_pFile) {
    // A failed write or flush is ignored: the next line tries again.
    fputs(m_szLine, m_pFile);
    fflush(m_pFile);
    m_szUnwritten[0] = '\0';
  }
  if (m_sink) {
    m_bInSink = true;
    try {
      m_sink(m_szLine, m_pSinkUser);
    } catch (...) {
      // The game's sink threw: its line is lost, the log goes on.
    }
    m_bInSink = false;
  }
}

void CClientLog::Write(const char* fmt, va_list ap) {
  cn::platform::ScopedLock hold(m_lock);
  // The lock is recursive: a sink that logs would reach here again and
  // overwrite the line it is being handed.
  if (m_bInSink) return;
  // vsnprintf cuts an over-long text at the buffer's end.
  vsnprintf(m_szText, sizeof m_szText, fmt ? fmt : "", ap);
  WriteLineLocked();
}

void CClientLog::WriteOnce(const char* fmt, va_list ap) {
  cn::platform::ScopedLock hold(m_lock);
  if (m_bInSink) return;
  vsnprintf(m_szText, sizeof m_szText, fmt ? fmt : "", ap);
  for (const char* seen : m_vOnce)
    if (strcmp(seen, m_szText) == 0) return;
  // A text counts as met even without a log file. If the copy cannot be
  // made, the line is still written but not remembered.
  char* copy = strdup(m_szText);
  if (copy) {
    try {
      m_vOnce.push_back(copy);
    } catch (...) {
      free(copy);
    }
  }
  WriteLineLocked();
}

bool CClientLog::WriteLimited(LogLimit* limit, uint32_t now, const char* fmt, va_list ap) {
  cn::platform::ScopedLock hold(m_lock);
  if (m_bInSink) return false;
  if (limit->met < UINT32_MAX) ++limit->met;
  if (limit->written && uint32_t(now - limit->lastLineTick) < kLogLimitIntervalMs) return false;
  vsnprintf(m_szText, sizeof m_szText, fmt ? fmt : "", ap);
  if (limit->met > 1) {
    // The count goes before the newlines that end the text, if any.
    size_t end = strlen(m_szText);
    size_t text = end;
    while (text > 0 && m_szText[text - 1] == '\n') --text;
    char newlines[sizeof m_szText];
    memcpy(newlines, m_szText + text, end - text + 1);
    snprintf(m_szText + text, sizeof m_szText - text, " %lu times since the last line%s",
             static_cast<unsigned long>(limit->met), newlines);
  }
  limit->written = true;
  limit->lastLineTick = now;
  limit->met = 0;
  WriteLineLocked();
  return true;
}

}  // namespace cn::kernel
