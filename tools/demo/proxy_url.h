#pragma once
// Proxy addresses written as URLs, turned into the module's proxycfg record.
#include <string>

#include "cn/proxycfg.h"

namespace cn::tool::demo {

// Fills *cfg from socks4://HOST:PORT, socks5://[USER[:PASSWORD]@]HOST:PORT or
// http://[[DOMAIN\]USER[:PASSWORD]@]HOST:PORT. HOST must be a loopback address
// (127.x.x.x or localhost); user, password and domain may carry %XX escapes
// and must fit the record (255 bytes each). False with a reason otherwise.
bool ParseProxyUrl(const std::string& url, proxycfg* cfg, std::string* error);

// Sets the password of the proxy's user in *cfg (filled by ParseProxyUrl):
// SOCKS5 or HTTP with a user only. False with a reason.
bool SetProxyPassword(const std::string& password, proxycfg* cfg, std::string* error);

// Whether the URL carries a password (USER:PASSWORD@).
bool ProxyUrlHasPassword(const std::string& url);

// The URL with its password replaced by "***", for showing.
std::string MaskProxyUrl(const std::string& url);

}  // namespace cn::tool::demo
