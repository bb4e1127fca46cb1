/*
 * Takes a proxy URL apart from the outside in: the scheme, the credentials up to the last @, then
 * host and port. Host and port are checked before the scheme decides which part of the proxycfg
 * record is filled. A password may also come later through SetProxyPassword, which relies on the
 * type and user the parser stored. The masking helpers work on the text alone and need no parsed
 * record.
 */
#include "tools/demo/proxy_url.h"

#include <cstring>

#include "platform/platform.h"
#include "tools/common/hex.h"
#include "tools/common/numbers.h"

namespace cn::tool::demo {

namespace {

// Decodes %XX escapes, so "a%40b" becomes "a@b"; a plus sign stays a plus sign. On false, *out
// holds what was decoded before the bad escape.
bool Unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // "%" needs two hex digits after it.
    std::vector<uint8_t> byte;
    std::string why;
    // i + 2 is the index of the second digit: "%41" has size 3 and passes, "%4" has size 2 and is
    // refused.
    if (i + 2 >= in.size() || !cn::tool::FromHex(std::string_view(in).substr(i + 1, 2), &byte, &why) ||
        byte.size() != 1)
      return false;
    *out += static_cast<char>(byte[0]);
    i += 2;
  }
  return true;
}

// Copies text into a fixed NUL-terminated field; false when it does not fit.
bool Put(const std::string& text, char* field, size_t size) {
  // The length must stay below size to leave room for the terminator, so a 256-byte field takes
  // 255 bytes. A zero byte, which "%00" can produce, would cut the C string short.
  if (text.size() >= size || text.find('\0') != std::string::npos) return false;
  memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

}  // namespace

bool SetProxyPassword(const std::string& password, proxycfg* cfg, std::string* error) {
  char* field = nullptr;
  size_t size = 0;
  if (cfg->type == PROXY_TYPE_SOCKS5 && cfg->socks5.user[0]) {
    field = cfg->socks5.password;
    size = sizeof cfg->socks5.password;
  } else if (cfg->type == PROXY_TYPE_HTTP && cfg->tunnel.user[0]) {
    field = cfg->tunnel.password;
    size = sizeof cfg->tunnel.password;
  }
  // field is still null for SOCKS4, for no proxy and for an empty user, so this one test refuses
  // them all.
  if (!field) {
    *error = "a password needs a socks5:// or http:// proxy with a user (USER@ in the URL)";
    return false;
  }
  if (!Put(password, field, size)) {
    *error = "the password must be shorter than 256 bytes";
    return false;
  }
  return true;
}

bool ParseProxyUrl(const std::string& url, proxycfg* cfg, std::string* error) {
  // Zeroing first makes absent parts read as empty strings; earlier contents are lost even when
  // parsing fails.
  memset(cfg, 0, sizeof *cfg);
  const size_t sep = url.find("://");
  if (sep == std::string::npos) {
    *error = "expected socks4://, socks5:// or http://";
    return false;
  }
  const std::string scheme = url.substr(0, sep);
  std::string rest = url.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string user, password, domain;
  // The last @ ends the credentials, so a raw @ in a password is kept: "ann:p@q@HOST:1080" gives
  // the credentials "ann:p@q".
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string cred = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // USER alone leaves the password to be set apart from the URL.
    const size_t colon = cred.find(':');
    std::string u = cred.substr(0, colon);
    // The split comes before unescaping, so a backslash written as %5C stays part of the user
    // name.
    const size_t slash = u.find('\\');
    if (slash != std::string::npos) {
      if (!Unescape(u.substr(0, slash), &domain)) {
        *error = "bad %XX escape in the domain";
        return false;
      }
      u = u.substr(slash + 1);
    }
    if (!Unescape(u, &user) || (colon != std::string::npos && !Unescape(cred.substr(colon + 1), &password))) {
      *error = "bad %XX escape in the user or password";
      return false;
    }
    if (user.empty()) {
      *error = "empty user name";
      return false;
    }
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) {
    *error = "expected HOST:PORT";
    return false;
  }
  std::string host = rest.substr(0, colon);
  const std::string portText = rest.substr(colon + 1);
  long long port = 0;
  if (!cn::tool::DecimalProblem(portText, 1, 65535, &port).empty()) {
    *error = "the port must be a number from 1 to 65535";
    return false;
  }
  if (host == "localhost") host = "127.0.0.1";
  // The result is in network order, hence the conversion below before the top byte is compared
  // with 127. localhost is replaced first because the checks accept dotted text only.
  const uint32_t ip = cn::platform::DottedToAddress(host.c_str());
  // Only loopback proxies: the demo never leaves the machine.
  if (host.compare(0, 4, "127.") != 0 || ip == 0xFFFFFFFFu || (cn::platform::NetToHost32(ip) >> 24) != 127) {
    *error = "the proxy must be on a loopback address (127.x.x.x)";
    return false;
  }
  const uint16_t p = static_cast<uint16_t>(port);
  const char* tooLong = "user, password and domain must be shorter than 256 bytes";
  if (scheme == "socks4") {
    if (!user.empty()) {
      *error = "socks4 has no password; leave out USER@";
      return false;
    }
    cfg->type = PROXY_TYPE_SOCKS4;
    cfg->socks4.ip = ip;
    cfg->socks4.port = p;
  } else if (scheme == "socks5") {
    if (!domain.empty()) {
      *error = "socks5 has no domain";
      return false;
    }
    cfg->type = PROXY_TYPE_SOCKS5;
    cfg->socks5.ip = ip;
    cfg->socks5.port = p;
    if (!Put(user, cfg->socks5.user, sizeof cfg->socks5.user) ||
        !Put(password, cfg->socks5.password, sizeof cfg->socks5.password)) {
      *error = tooLong;
      return false;
    }
  } else if (scheme == "http") {
    cfg->type = PROXY_TYPE_HTTP;
    cfg->tunnel.ip = ip;
    cfg->tunnel.port = p;
    if (!Put(user, cfg->tunnel.user, sizeof cfg->tunnel.user) ||
        !Put(password, cfg->tunnel.password, sizeof cfg->tunnel.password) ||
        !Put(domain, cfg->tunnel.domain, sizeof cfg->tunnel.domain)) {
      *error = tooLong;
      return false;
    }
  } else {
    *error = "unknown scheme " + scheme + " (socks4, socks5 or http)";
    return false;
  }
  return true;
}

namespace {
// Where the password of USER:PASSWORD@ starts and ends; false without one.
bool PasswordSpan(const std::string& url, size_t* colon, size_t* at) {
  const size_t sep = url.find("://");
  *at = url.rfind('@');
  if (sep == std::string::npos || *at == std::string::npos || *at < sep) return false;
  *colon = url.find(':', sep + 3);
  return *colon != std::string::npos && *colon < *at;
}
}  // namespace

bool ProxyUrlHasPassword(const std::string& url) {
  size_t colon, at;
  return PasswordSpan(url, &colon, &at);
}

std::string MaskProxyUrl(const std::string& url) {
  size_t colon, at;
  if (!PasswordSpan(url, &colon, &at)) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace cn::tool::demo
