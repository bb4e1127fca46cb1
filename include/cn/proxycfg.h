#pragma once
// The proxy settings record that the game fills and hands to CNetwork::Create
// and CLoginSocket::Init. Callers outside the module fill it, so its layout is
// fixed: packed, every field at a fixed byte offset, 1,306 bytes in all.
#include <cstddef>
#include <cstdint>

#include "cn/export.h"

#pragma pack(push, 1)

// Proxy endpoint and credentials used when proxycfg::type is 1 (SOCKS5).
struct proxycfg_socks5 {
  uint16_t reserved;   // not read by the module
  uint32_t ip;         // proxy IPv4 address, network byte order
  uint16_t port;       // proxy TCP port, host byte order
  char user[256];      // NUL-terminated
  char password[256];  // NUL-terminated
};

// Proxy endpoint used when proxycfg::type is 3 (SOCKS4).
struct proxycfg_socks4 {
  uint16_t reserved;
  uint32_t ip;
  uint16_t port;
};

// Proxy endpoint and credentials used when proxycfg::type is 2 (HTTP tunnel).
struct proxycfg_tunnel {
  uint16_t reserved;
  uint32_t ip;
  uint16_t port;
  char user[256];
  char password[256];
  char domain[256];  // NTLM domain, may be empty
};

// How a socket reaches its server. Only the block that type selects is read.
struct proxycfg {
  int16_t type;  // 0 direct, 1 SOCKS5, 2 HTTP tunnel, 3 SOCKS4; others rejected
  proxycfg_socks5 socks5;
  proxycfg_socks4 socks4;
  proxycfg_tunnel tunnel;
};

#pragma pack(pop)

// Values of proxycfg::type.
enum {
  PROXY_TYPE_DIRECT = 0,
  PROXY_TYPE_SOCKS5 = 1,
  PROXY_TYPE_HTTP = 2,
  PROXY_TYPE_SOCKS4 = 3,
};

static_assert(sizeof(proxycfg_socks5) == 520, "socks5 block is 520 bytes");
static_assert(offsetof(proxycfg_socks5, reserved) == 0, "socks5.reserved");
static_assert(offsetof(proxycfg_socks5, ip) == 2, "socks5.ip");
static_assert(offsetof(proxycfg_socks5, port) == 6, "socks5.port");
static_assert(offsetof(proxycfg_socks5, user) == 8, "socks5.user");
static_assert(offsetof(proxycfg_socks5, password) == 264, "socks5.password");

static_assert(sizeof(proxycfg_socks4) == 8, "socks4 block is 8 bytes");
static_assert(offsetof(proxycfg_socks4, reserved) == 0, "socks4.reserved");
static_assert(offsetof(proxycfg_socks4, ip) == 2, "socks4.ip");
static_assert(offsetof(proxycfg_socks4, port) == 6, "socks4.port");

static_assert(sizeof(proxycfg_tunnel) == 776, "tunnel block is 776 bytes");
static_assert(offsetof(proxycfg_tunnel, reserved) == 0, "tunnel.reserved");
static_assert(offsetof(proxycfg_tunnel, ip) == 2, "tunnel.ip");
static_assert(offsetof(proxycfg_tunnel, port) == 6, "tunnel.port");
static_assert(offsetof(proxycfg_tunnel, user) == 8, "tunnel.user");
static_assert(offsetof(proxycfg_tunnel, password) == 264, "tunnel.password");
static_assert(offsetof(proxycfg_tunnel, domain) == 520, "tunnel.domain");

static_assert(sizeof(proxycfg) == 1306, "proxycfg is 1,306 bytes");
static_assert(offsetof(proxycfg, type) == 0, "proxycfg.type");
static_assert(offsetof(proxycfg, socks5) == 2, "proxycfg.socks5");
static_assert(offsetof(proxycfg, socks4) == 522, "proxycfg.socks4");
static_assert(offsetof(proxycfg, tunnel) == 530, "proxycfg.tunnel");
