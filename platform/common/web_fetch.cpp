// The web fetch's part that is the same on every system: the arguments
// checked, the open handles counted and the calling thread's last failure
// text kept. The system's library does the rest (port.h).
#include <atomic>
#include <cstring>

#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace cn::platform {

namespace {
std::atomic<int> g_openHandles{0};
thread_local char t_webError[512] = "";
}  // namespace

void port::SetWebError(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n > sizeof t_webError - 1) n = sizeof t_webError - 1;
  std::memmove(t_webError, text, n);
  t_webError[n] = '\0';
}

WebSession WebOpenSession(const char* userAgent) {
  WebSession s = port::OpenWebSession(userAgent);
  if (s) ++g_openHandles;
  return s;
}

WebRequest WebOpenUrl(WebSession session, const char* url, uint32_t flags) {
  port::SetWebError("");
  if (!session || !url) {
    port::SetWebError("no session or no address");
    return nullptr;
  }
  WebRequest r = port::OpenWebUrl(session, url, flags);
  if (r) ++g_openHandles;
  return r;
}

int WebRead(WebRequest request, void* buf, int size) {
  if (!request || !buf || size < 0) {
    port::SetWebError("bad read arguments");
    return -1;
  }
  return port::ReadWeb(request, buf, size);
}

void WebCloseRequest(WebRequest request) {
  if (!request) return;
  port::CloseWebRequest(request);
  --g_openHandles;
}

void WebCloseSession(WebSession session) {
  if (!session) return;
  port::CloseWebSession(session);
  --g_openHandles;
}

size_t WebLastErrorText(char* out, size_t size) {
  if (!out || size == 0) return 0;
  size_t n = std::strlen(t_webError);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, t_webError, n);
  out[n] = '\0';
  return n;
}

int WebOpenHandles() { return g_openHandles.load(); }

}  // namespace cn::platform
