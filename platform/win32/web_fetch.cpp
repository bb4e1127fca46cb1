// The web fetch on WinINet: a session is an internet handle opened with the
// system's configured access settings, a request an address opened on it.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <wininet.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

std::atomic<int> g_openHandles{0};
thread_local char t_webError[512] = "";

void SetError(const char* text) {
  snprintf(t_webError, sizeof t_webError, "%s", text ? text : "");
}

// The text of a failed WinINet call: the server's own words when the library
// says it has them, else the library's message for the code.
void SetErrorFromLast(const char* what) {
  DWORD code = GetLastError();
  if (code == ERROR_INTERNET_EXTENDED_ERROR) {
    DWORD detail = 0;
    DWORD len = sizeof t_webError;
    if (InternetGetLastResponseInfoA(&detail, t_webError, &len)) {
      t_webError[len < sizeof t_webError ? len : sizeof t_webError - 1] = '\0';
      return;
    }
  }
  char text[400] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleA("wininet.dll"), code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
  if (n > 0)
    snprintf(t_webError, sizeof t_webError, "%s: %s", what, text);
  else
    snprintf(t_webError, sizeof t_webError, "%s: error %lu", what, static_cast<unsigned long>(code));
}

}  // namespace

WebSession WebOpenSession(const char* userAgent) {
  HINTERNET s = InternetOpenA(userAgent ? userAgent : "", INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                              nullptr, 0);
  if (!s) {
    SetErrorFromLast("the internet session could not be opened");
    return nullptr;
  }
  ++g_openHandles;
  return s;
}

WebRequest WebOpenUrl(WebSession session, const char* url, uint32_t flags) {
  SetError("");
  if (!session || !url) {
    SetError("no session or no address");
    return nullptr;
  }
  HINTERNET r = InternetOpenUrlA(static_cast<HINTERNET>(session), url, nullptr, 0, flags, 0);
  if (!r) {
    SetErrorFromLast("the address could not be opened");
    return nullptr;
  }
  ++g_openHandles;
  return r;
}

int WebRead(WebRequest request, void* buf, int size) {
  if (!request || !buf || size < 0) {
    SetError("bad read arguments");
    return -1;
  }
  char* p = static_cast<char*>(buf);
  int got = 0;
  // One read may return fewer bytes than asked while more are coming; the
  // resource has ended when a read returns none.
  while (got < size) {
    DWORD n = 0;
    if (!InternetReadFile(static_cast<HINTERNET>(request), p + got,
                          static_cast<DWORD>(size - got), &n)) {
      SetErrorFromLast("the resource could not be read");
      return got > 0 ? got : -1;
    }
    if (n == 0) break;
    got += static_cast<int>(n);
  }
  return got;
}

void WebCloseRequest(WebRequest request) {
  if (!request) return;
  InternetCloseHandle(static_cast<HINTERNET>(request));
  --g_openHandles;
}

void WebCloseSession(WebSession session) {
  if (!session) return;
  InternetCloseHandle(static_cast<HINTERNET>(session));
  --g_openHandles;
}

size_t WebLastErrorText(char* out, size_t size) {
  if (!out || size == 0) return 0;
  size_t n = strlen(t_webError);
  if (n > size - 1) n = size - 1;
  memcpy(out, t_webError, n);
  out[n] = '\0';
  return n;
}

int WebOpenHandles() { return g_openHandles.load(); }

}  // namespace platform
