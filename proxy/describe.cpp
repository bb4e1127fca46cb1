// The words for a failed connect: the text of each ProxyConnect result, the
// step of the way at which it failed and the socket library's own text for
// an error code. The connection and the login client both log with these.
#include <cstdio>
#include <cstring>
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

const char* ProxyResultText(int32_t code) {
  switch (code) {
    case PROXY_ERR_NO_SOCKET:
      return "no socket could be created";
    case PROXY_ERR_DIRECT:
      return "the server refused the connection or did not answer";
    case PROXY_ERR_BAD_TYPE:
      return "the proxy settings name no known proxy type (0 to 3)";
    case PROXY_ERR_SOCKS_REPLY:
      return "SOCKS5 handshake: the proxy refused to connect to the server";
    case PROXY_ERR_SOCKS_REQUEST:
      return "SOCKS5 handshake: the connect request could not be sent to the proxy";
    case PROXY_ERR_SOCKS_STATUS:
      return "SOCKS5 authentication: the proxy refused the user name or password";
    case PROXY_ERR_SOCKS_AUTH_SEND:
      return "SOCKS5 authentication: the user name and password could not be sent to the proxy";
    case PROXY_ERR_SOCKS_ANSWER:
      return "SOCKS4 handshake: the proxy refused the request, or SOCKS5 handshake: the proxy accepts none of "
             "the offered methods";
    case PROXY_ERR_SOCKS_SEND:
      return "SOCKS handshake: the first request could not be sent to the proxy";
    case PROXY_ERR_SOCKS_CONNECT:
      return "the proxy refused the connection or did not answer";
    case PROXY_ERR_HTTP_TUNNEL:
      return "HTTP tunnel: the proxy opened no tunnel (without authentication, with Basic and with NTLM)";
    default:
      return nullptr;
  }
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

// What went wrong at that step: the result's text without the step it
// starts with, and for the code SOCKS4 and SOCKS5 share, the half of the
// type used.
const char* StepDetail(int32_t result, const proxycfg* cfg) {
  if (result == PROXY_ERR_SOCKS_ANSWER)
    return cfg && cfg->type == PROXY_TYPE_SOCKS4 ? "the proxy refused the request"
                                                 : "the proxy accepts none of the offered methods";
  // The proxy texts lead with their step ("SOCKS5 authentication: ...",
  // "HTTP tunnel: ..."), which the line names already.
  const char* text = ProxyResultText(result);
  if (!text) return "unknown error code";
  const char* colon = strstr(text, ": ");
  return colon && (strncmp(text, "SOCKS", 5) == 0 || strncmp(text, "HTTP", 4) == 0) ? colon + 2 : text;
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
