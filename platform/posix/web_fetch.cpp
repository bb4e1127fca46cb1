// The web fetch on libcurl. A session carries the user agent; opening an
// address starts a transfer on a multi handle and drives it until the head of
// the final answer has come, and each read drives it further until enough body
// bytes are buffered or the transfer has ended. The system's access settings
// are libcurl's own: the proxy variables of the environment.
#include "platform/common/port.h"
#include "platform/platform.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace cn::platform {

namespace {

// Body bytes buffered ahead of the reader before the transfer is paused.
const size_t kReadAhead = 64 * 1024;
const long kConnectTimeoutMs = 30000;
// A transfer that moves less than 1 byte per second for this long fails.
const long kStallSeconds = 60;

bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

}  // namespace

struct WebSessionObject {
  std::string agent;
};

struct WebRequestObject {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  std::string body;  // buffered body bytes; the unread ones start at `off`
  size_t off = 0;
  bool headDone = false;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  char err[CURL_ERROR_SIZE] = "";

  size_t want = 0;  // bytes the current read waits for

  size_t Unread() const { return body.size() - off; }
  // Buffered bytes at which the transfer pauses until the reader catches up.
  size_t Limit() const { return want > kReadAhead ? want : kReadAhead; }
};

namespace {

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  WebRequest r = static_cast<WebRequest>(user);
  size_t n = size * count;
  // Any body byte means the head is complete.
  r->headDone = true;
  if (r->Unread() >= r->Limit()) {
    r->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    if (r->off > 0 && r->off == r->body.size()) {
      r->body.clear();
      r->off = 0;
    }
    r->body.append(data, n);
  } catch (...) {
    return 0;  // out of memory: libcurl fails the transfer
  }
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  WebRequest r = static_cast<WebRequest>(user);
  size_t n = size * count;
  bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (blank) {
    long code = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim answer or a redirect that will be followed is not the head
    // of the final answer.
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (code >= 200 && !redirect) r->headDone = true;
  }
  return n;
}

// Drives the transfer one round: runs what is ready, then waits briefly for
// the sockets. Records the end of the transfer.
void DriveOnce(WebRequest r) {
  if (r->paused && r->Unread() < r->Limit()) {
    r->paused = false;
    curl_easy_pause(r->easy, CURLPAUSE_CONT);
  }
  int running = 0;
  CURLMcode mc = curl_multi_perform(r->multi, &running);
  if (mc != CURLM_OK) {
    r->done = true;
    r->result = CURLE_FAILED_INIT;
    port::SetWebError(curl_multi_strerror(mc));
    return;
  }
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(r->multi, &left)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == r->easy) {
      r->done = true;
      r->result = m->data.result;
    }
  }
  if (r->done) {
    if (r->result != CURLE_OK) port::SetWebError(r->err[0] ? r->err : curl_easy_strerror(r->result));
    return;
  }
  if (running > 0 && !r->paused) curl_multi_poll(r->multi, nullptr, 0, 50, nullptr);
}

void FreeRequest(WebRequest r) {
  if (r->multi && r->easy) curl_multi_remove_handle(r->multi, r->easy);
  if (r->easy) curl_easy_cleanup(r->easy);
  if (r->multi) curl_multi_cleanup(r->multi);
  if (r->headers) curl_slist_free_all(r->headers);
  delete r;
}

}  // namespace

WebSession port::OpenWebSession(const char* userAgent) {
  if (!GlobalInit()) {
    port::SetWebError("the web library could not be started");
    return nullptr;
  }
  WebSession s = new (std::nothrow) WebSessionObject;
  if (!s) {
    port::SetWebError("out of memory");
    return nullptr;
  }
  try {
    s->agent = userAgent ? userAgent : "";
  } catch (...) {
    delete s;
    port::SetWebError("out of memory");
    return nullptr;
  }
  return s;
}

WebRequest port::OpenWebUrl(WebSession s, const char* url, uint32_t flags) {
  WebRequest r = new (std::nothrow) WebRequestObject;
  if (!r) {
    port::SetWebError("out of memory");
    return nullptr;
  }
  r->easy = curl_easy_init();
  r->multi = curl_multi_init();
  if (!r->easy || !r->multi) {
    FreeRequest(r);
    port::SetWebError("the web library could not open a transfer");
    return nullptr;
  }
  CURL* e = r->easy;
  curl_easy_setopt(e, CURLOPT_URL, url);
  curl_easy_setopt(e, CURLOPT_USERAGENT, s->agent.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->err);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Web addresses only: never a local file or another scheme.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, r);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, r);
  if (flags & kWebReload) {
    // libcurl keeps no cache; a reload also asks caches on the way not to
    // answer from theirs, and takes a fresh connection.
    r->headers = curl_slist_append(r->headers, "Cache-Control: no-cache");
    r->headers = curl_slist_append(r->headers, "Pragma: no-cache");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  }
  // kWebNoCacheWrite and kWebBinary hold by themselves: nothing is cached and
  // bytes are never converted.
  if (curl_multi_add_handle(r->multi, e) != CURLM_OK) {
    FreeRequest(r);
    port::SetWebError("the web library could not start the transfer");
    return nullptr;
  }
  while (!r->headDone && !r->done) DriveOnce(r);
  if (r->done && r->result != CURLE_OK) {
    FreeRequest(r);  // the error text is already set
    return nullptr;
  }
  return r;
}

int port::ReadWeb(WebRequest r, void* buf, int size) {
  size_t want = static_cast<size_t>(size);
  r->want = want;
  while (r->Unread() < want && !r->done) DriveOnce(r);
  r->want = 0;
  size_t n = r->Unread() < want ? r->Unread() : want;
  if (n == 0 && r->done && r->result != CURLE_OK) return -1;
  std::memcpy(buf, r->body.data() + r->off, n);
  r->off += n;
  if (r->off == r->body.size()) {
    r->body.clear();
    r->off = 0;
  }
  return static_cast<int>(n);
}

void port::CloseWebRequest(WebRequest request) { FreeRequest(request); }

void port::CloseWebSession(WebSession session) { delete session; }

}  // namespace cn::platform
