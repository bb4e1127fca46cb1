#pragma once
// SOCKS4 and SOCKS5 handshakes. The server is always named by its IPv4
// address; the proxy is never asked to resolve names.
#include <cstddef>
#include <cstdint>

#include "cn/proxycfg.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

// Connects s to the SOCKS4 proxy of block and asks it for a connection to
// server. 0 granted, -1000 connect failed, -999 request not sent whole, -998
// reply short or not granted.
int Socks4Connect(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_socks4& block);

// Connects s to the SOCKS5 proxy of block (offering no authentication and
// user name/password) and asks it for a connection to server. 0 or -994..-1000
// (see ProxyResult).
int Socks5Connect(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_socks5& block);

// Judgements of the replies, on the bytes one read brought (got = its count,
// the rest of the buffer zero).

// True when a SOCKS4 reply of got bytes grants the request.
bool Socks4ReplyGranted(const uint8_t* reply, int got);
// The method a SOCKS5 method choice selects (0x00 or 0x02), or -1 when the
// choice is short, of another version or names another method.
int Socks5ChosenMethod(const uint8_t* reply, int got);
// True when a user name/password status of got bytes accepts.
bool Socks5AuthAccepted(const uint8_t* reply, int got);
// True when a SOCKS5 reply (buffer of size bytes, zero past what arrived)
// says succeeded; the bound address is not checked.
bool Socks5ReplySucceeded(const uint8_t* reply, size_t size);

// The whole length of a SOCKS5 reply of which got bytes arrived (at most
// 262), as far as those bytes tell: more than got means more is to come.
int Socks5ReplyLength(const uint8_t* reply, int got);

// Builds the user name/password message into out (at least 513 bytes): each
// field contributes at most 255 bytes, up to its NUL or the end of its 256.
// Returns its length.
int Socks5BuildAuth(const proxycfg_socks5& block, uint8_t* out);
