// The words for a failed connect: the text of each ProxyConnect result, the
// step of the way at which it failed and the socket library's own text for
// an error code. The connection and the login client both log with these.
#include <cstdio>
#include <string>
#include <system_error>

#include "proxy/proxy.h"

namespace cn::proxy {

const char* SocketErrorText(int code) {
  // Per thread: a caller may keep the text until its next call.
  thread_local char text[256];
  try {
    snprintf(text, sizeof text, "%s", std::system_category().message(code).c_str());
  } catch (...) {
    snprintf(text, sizeof text, "error %d", code);
  }
  return text;
}

namespace {

// Each result's text: the step of the way it failed at (none for the
// results that need no step) and what went wrong there. The full text reads
// "STEP: DETAIL"; a connect failure's line names the step itself and takes
// the detail alone.
#define CN_STEP_TEXT(step, detail) step ": " detail, detail
#define CN_TEXT(text) text, text
#define CN_SOCKS4_REFUSED "the proxy refused the request"
#define CN_SOCKS5_NO_METHOD "the proxy accepts none of the offered methods"
struct ResultText {
  int32_t code;
  const char* text;
  const char* detail;
};
const ResultText kResultTexts[] = {
    {PROXY_ERR_NO_SOCKET, CN_TEXT("no socket could be created")},
    {PROXY_ERR_DIRECT, CN_TEXT("the server refused the connection or did not answer")},
    {PROXY_ERR_BAD_TYPE, CN_TEXT("the proxy settings name no known proxy type (0 to 3)")},
    {PROXY_ERR_SOCKS_REPLY, CN_STEP_TEXT("SOCKS5 handshake", "the proxy refused to connect to the server")},
    {PROXY_ERR_SOCKS_REQUEST, CN_STEP_TEXT("SOCKS5 handshake", "the connect request could not be sent to the proxy")},
    {PROXY_ERR_SOCKS_STATUS, CN_STEP_TEXT("SOCKS5 authentication", "the proxy refused the user name or password")},
    {PROXY_ERR_SOCKS_AUTH_SEND,
     CN_STEP_TEXT("SOCKS5 authentication", "the user name and password could not be sent to the proxy")},
    // SOCKS4 and SOCKS5 share this result; its detail is SOCKS5's, and
    // StepDetail takes SOCKS4's for a SOCKS4 proxy.
    {PROXY_ERR_SOCKS_ANSWER, "SOCKS4 handshake: " CN_SOCKS4_REFUSED ", or SOCKS5 handshake: " CN_SOCKS5_NO_METHOD,
     CN_SOCKS5_NO_METHOD},
    {PROXY_ERR_SOCKS_SEND, CN_STEP_TEXT("SOCKS handshake", "the first request could not be sent to the proxy")},
    {PROXY_ERR_SOCKS_CONNECT, CN_TEXT("the proxy refused the connection or did not answer")},
    {PROXY_ERR_HTTP_TUNNEL,
     CN_STEP_TEXT("HTTP tunnel", "the proxy opened no tunnel (without authentication, with Basic and with NTLM)")},
};
#undef CN_STEP_TEXT
#undef CN_TEXT
const char* const kSocks4Refused = CN_SOCKS4_REFUSED;
#undef CN_SOCKS4_REFUSED
#undef CN_SOCKS5_NO_METHOD

const ResultText* FindResult(int32_t code) {
  for (const ResultText& r : kResultTexts)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

const char* ProxyResultText(int32_t code) {
  const ResultText* r = FindResult(code);
  return r ? r->text : nullptr;
}

namespace {

// The step of the way to the server at which ProxyConnect failed.
void NameStep(int32_t result, const proxycfg* cfg, const ProxyFailure& why, char* out, size_t size) {
  const int type = cfg ? static_cast<int>(cfg->type) : static_cast<int>(PROXY_TYPE_DIRECT);
  const char* socks = type == PROXY_TYPE_SOCKS4 ? "SOCKS4" : "SOCKS5";
  switch (result) {
    case PROXY_ERR_DIRECT:
      snprintf(out, size, "connect");
      break;
    case PROXY_ERR_SOCKS_CONNECT:
      snprintf(out, size, "connect to the %s proxy", socks);
      break;
    case PROXY_ERR_SOCKS_SEND:
    case PROXY_ERR_SOCKS_ANSWER:
    case PROXY_ERR_SOCKS_REQUEST:
    case PROXY_ERR_SOCKS_REPLY:
      snprintf(out, size, "%s handshake", socks);
      break;
    case PROXY_ERR_SOCKS_AUTH_SEND:
    case PROXY_ERR_SOCKS_STATUS:
      snprintf(out, size, "SOCKS5 authentication");
      break;
    case PROXY_ERR_HTTP_TUNNEL:
      if (why.httpStatus > 0)
        snprintf(out, size, "HTTP status %d", why.httpStatus);
      else
        snprintf(out, size, "HTTP tunnel");
      break;
    default:
      snprintf(out, size, "socket");
      break;
  }
}

// What went wrong at that step (the line names the step already), and for
// the result SOCKS4 and SOCKS5 share, the half of the type used.
const char* StepDetail(int32_t result, const proxycfg* cfg) {
  if (result == PROXY_ERR_SOCKS_ANSWER && cfg && cfg->type == PROXY_TYPE_SOCKS4) return kSocks4Refused;
  const ResultText* r = FindResult(result);
  return r ? r->detail : "unknown error code";
}

}  // namespace

void DescribeProxyFailure(int32_t result, const proxycfg* cfg, const ProxyFailure& why, char* out, size_t size) {
  char step[64];
  NameStep(result, cfg, why, step, sizeof step);
  char detail[200] = "";
  if (why.socketError != 0)
    snprintf(detail, sizeof detail, ", socket error %d: %s", why.socketError, SocketErrorText(why.socketError));
  else if (why.timedOut)
    snprintf(detail, sizeof detail, ", no answer within the connect time-out");
  snprintf(out, size, "%s: %s (proxy result %d%s)", step, StepDetail(result, cfg), static_cast<int>(result), detail);
}

}  // namespace cn::proxy
