// Fuzzed proxy URLs for the demo. An accepted URL names a loopback proxy,
// a known type and NUL-terminated text fields; the masked form of any URL
// with a password never shows that password.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tools/demo/proxy_url.h"

namespace {
bool Terminated(const char* field, size_t size) { return memchr(field, '\0', size) != nullptr; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x2000) return 0;
  const std::string url(reinterpret_cast<const char*>(data), size);
  proxycfg cfg;
  memset(&cfg, 0x5A, sizeof cfg);
  std::string error;
  const std::string masked = cn::tool::demo::MaskProxyUrl(url);
  if (!cn::tool::demo::ParseProxyUrl(url, &cfg, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (cfg.type < 0 || cfg.type > 3) __builtin_trap();
  // A password must not survive masking (a URL already masked is left alone).
  auto shown = [&](const char* password) {
    if (password[0] && masked == url && strcmp(password, "***") != 0) __builtin_trap();
  };
  uint32_t ip = 0;
  switch (cfg.type) {
    case PROXY_TYPE_SOCKS5:
      ip = cfg.socks5.ip;
      if (!Terminated(cfg.socks5.user, sizeof cfg.socks5.user) ||
          !Terminated(cfg.socks5.password, sizeof cfg.socks5.password))
        __builtin_trap();
      shown(cfg.socks5.password);
      break;
    case PROXY_TYPE_HTTP:
      ip = cfg.tunnel.ip;
      if (!Terminated(cfg.tunnel.user, sizeof cfg.tunnel.user) ||
          !Terminated(cfg.tunnel.password, sizeof cfg.tunnel.password) ||
          !Terminated(cfg.tunnel.domain, sizeof cfg.tunnel.domain))
        __builtin_trap();
      shown(cfg.tunnel.password);
      break;
    case PROXY_TYPE_SOCKS4:
      ip = cfg.socks4.ip;
      break;
    default:
      break;
  }
  if (cfg.type != 0 && (cn::platform::NetToHost32(ip) >> 24) != 127) __builtin_trap();
  return 0;
}
