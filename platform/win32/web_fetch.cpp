// The web fetch on WinINet: a session is an internet handle opened with the
// system's configured access settings, a request an address opened on it. The
// handles themselves are the seam's handles (their types are never defined).
#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <wininet.h>

#include <cstdio>
#include <cstring>

namespace cn::platform {

namespace {

// The text of a failed WinINet call: the server's own words when the library
// says it has them, else the library's message for the code.
void SetErrorFromLast(const char* what) {
  DWORD code = GetLastError();
  char said[512];
  if (code == ERROR_INTERNET_EXTENDED_ERROR) {
    DWORD detail = 0;
    DWORD len = sizeof said;
    if (InternetGetLastResponseInfoA(&detail, said, &len)) {
      said[len < sizeof said ? len : sizeof said - 1] = '\0';
      port::SetWebError(said);
      return;
    }
  }
  char text[400] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleA("wininet.dll"), code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
  if (n > 0)
    snprintf(said, sizeof said, "%s: %s", what, text);
  else
    snprintf(said, sizeof said, "%s: error %lu", what, static_cast<unsigned long>(code));
  port::SetWebError(said);
}

HINTERNET Internet(void* handle) { return static_cast<HINTERNET>(handle); }

}  // namespace

WebSession port::OpenWebSession(const char* userAgent) {
  HINTERNET s = InternetOpenA(userAgent ? userAgent : "", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!s) {
    SetErrorFromLast("the internet session could not be opened");
    return nullptr;
  }
  return static_cast<WebSession>(s);
}

WebRequest port::OpenWebUrl(WebSession session, const char* url, uint32_t flags) {
  HINTERNET r = InternetOpenUrlA(Internet(session), url, nullptr, 0, flags, 0);
  if (!r) {
    SetErrorFromLast("the address could not be opened");
    return nullptr;
  }
  return static_cast<WebRequest>(r);
}

int port::ReadWeb(WebRequest request, void* buf, int size) {
  char* p = static_cast<char*>(buf);
  int got = 0;
  // One read may return fewer bytes than asked while more are coming; the
  // resource has ended when a read returns none.
  while (got < size) {
    DWORD n = 0;
    if (!InternetReadFile(Internet(request), p + got, static_cast<DWORD>(size - got), &n)) {
      SetErrorFromLast("the resource could not be read");
      return got > 0 ? got : -1;
    }
    if (n == 0) break;
    got += static_cast<int>(n);
  }
  return got;
}

void port::CloseWebRequest(WebRequest request) { InternetCloseHandle(Internet(request)); }

void port::CloseWebSession(WebSession session) { InternetCloseHandle(Internet(session)); }

}  // namespace cn::platform
