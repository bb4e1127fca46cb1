#pragma once
// HTTP CONNECT tunnel: six attempts (no authentication, Basic, NTLM; each to
// the server's port, then to port 443), each on a new connection to the proxy.
#include <cstddef>

#include "cn/proxycfg.h"
#include "platform/platform.h"
#include "proxy/proxy.h"

// Sizes of the attempt buffers.
const int kHttpRequestSize = 1024;
const int kBasicCredentialsSize = 128;
const int kNtlmFieldSize = 64;

// Runs the attempts in order on the caller's socket field, stopping at the
// first one the proxy answers with 200. Returns its number (1..6), or 0 when
// all failed (the field then holds a fresh unconnected socket, or none when no
// socket could be created).
int HttpTunnelConnect(cn::platform::Socket& sock, const SockAddrIn& server,
                      const proxycfg_tunnel& block);

// One attempt each on s (not yet connected). portFlag 0 asks for the server's
// port, 1 for port 443. True when the proxy opened the tunnel.
bool HttpConnectPlain(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block,
                      int portFlag);
bool HttpConnectBasic(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block,
                      int portFlag);
bool HttpConnectNtlm(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block,
                     int portFlag);

// The status code of a reply's status line: the decimal digits after the
// first space (0 without a space or digits). The character that ends the code
// is overwritten with a NUL. Codes beyond 99,999 read as 99,999 + 1.
int ParseHttpStatus(char* reply);

// Connects s to the proxy and reads one reply into buf (kHttpRequestSize
// bytes, zeroed, always NUL-terminated). Helpers of the attempts.
bool HttpConnectToProxy(cn::platform::Socket s, const proxycfg_tunnel& block);
// Sends text; false unless it went whole.
bool HttpSendText(cn::platform::Socket s, const char* text);
// One read of the reply into buf; false when no byte came. Bytes behind the
// head of a 200 reply are left in the socket: they are the server's.
bool HttpReadReply(cn::platform::Socket s, char* buf);
// The port an attempt names: the server's (host order) or 443.
int HttpAttemptPort(const SockAddrIn& server, int portFlag);
