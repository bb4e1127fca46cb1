#pragma once
// Proxy traversal: how a socket of the connection or the login client reaches
// its server, directly or through a SOCKS4, SOCKS5 or HTTP proxy.
//
// Calling order of both clients:
//   const char* dotted = ResolveHost(host);            // null: fail the connect
//   SockAddrIn a = MakeSockAddrIn(cn::platform::DottedToAddress(dotted), port);
//   int32_t r = ProxyConnect(sock, &a, sizeof a, &cfg); // negative: failed
//
// Every wait of a connect (the TCP connect and each handshake read) is bounded
// in time (SetProxyConnectTimeout, SetProxyReadTimeout) and is made in short
// slices of about 20 ms; between slices it consults the calling thread's abort
// check, if one is given, and gives up at once (as a failed connect or a
// failed read of that step) when the check returns true.
#include <cstdint>

#include "cn/proxycfg.h"
#include "platform/platform.h"

#pragma pack(push, 1)
// An IPv4 socket address with the system's 16-byte layout (family, then port
// and address in network byte order, then 8 zero bytes).
struct SockAddrIn {
  uint16_t family;  // kAddressFamilyIPv4
  uint16_t port;    // network byte order
  uint32_t addr;    // network byte order
  uint8_t zero[8];
};
#pragma pack(pop)
static_assert(sizeof(SockAddrIn) == 16, "IPv4 socket address is 16 bytes");
static_assert(offsetof(SockAddrIn, port) == 2, "SockAddrIn.port");
static_assert(offsetof(SockAddrIn, addr) == 4, "SockAddrIn.addr");

const uint16_t kAddressFamilyIPv4 = 2;

// Builds an IPv4 socket address from an address in network order and a port
// in host order.
SockAddrIn MakeSockAddrIn(uint32_t ipNetOrder, uint16_t portHostOrder);

// Result codes of ProxyConnect (the SOCKS codes are those of the handshakes).
enum ProxyResult {
  PROXY_OK = 0,                     // connected, directly or through the proxy
  PROXY_ERR_NO_SOCKET = -1,         // no socket could be created
  PROXY_ERR_DIRECT = -2,            // direct connection refused or failed
  PROXY_ERR_BAD_TYPE = -3,          // proxycfg.type is not 0..3
  PROXY_ERR_SOCKS_REPLY = -994,     // SOCKS5 reply not version 5 / not succeeded
  PROXY_ERR_SOCKS_REQUEST = -995,   // SOCKS5 request not sent whole
  PROXY_ERR_SOCKS_STATUS = -996,    // SOCKS5 user/password status refused or short
  PROXY_ERR_SOCKS_AUTH_SEND = -997, // SOCKS5 user/password message not sent whole
  PROXY_ERR_SOCKS_ANSWER = -998,    // SOCKS4 reply / SOCKS5 method choice bad
  PROXY_ERR_SOCKS_SEND = -999,      // SOCKS4 request / SOCKS5 method offer not sent
  PROXY_ERR_SOCKS_CONNECT = -1000,  // TCP connection to the proxy failed
  PROXY_ERR_HTTP_TUNNEL = -1999,    // every HTTP tunnel attempt failed
};

// Returns true when the connecting thread should give up now.
typedef bool (*ProxyAbortCheck)(void* context);

// Resolves a host text to dotted IPv4 text. Text starting with a decimal digit
// is returned unchanged. Null text or an unknown name gives null. The result
// lives in per-thread storage that the next call on the same thread overwrites.
const char* ResolveHost(const char* host);

// One send of len bytes. 1 when the whole length was accepted, 0 otherwise.
int SendBlock(cn::platform::Socket s, const char* data, int len);

// Reads until len bytes arrived or the budget (ms, 0: one read) has passed.
// 1 when exactly len bytes were obtained. Otherwise 0, and len receives the
// bytes obtained, or the failing read's result (0 peer closed, -1 error). A
// read that waits longer than the read time-out, or is aborted, counts as an
// error read (-1).
int RecvBlock(cn::platform::Socket s, char* buf, int& len, uint32_t budgetMs);

// Gives the caller's socket field a fresh TCP socket (closing the one it held)
// and connects it to the server at addr (addrLen must be 16) as cfg says.
// Result: a ProxyResult code. The socket in the field afterwards is the
// caller's to close, on success or failure. A bad address gives -2; no cfg
// means a direct connection.
int32_t ProxyConnect(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen,
                     const proxycfg* cfg);
// As above; every wait of this call consults shouldAbort(context) about every
// 20 ms and gives up as soon as it returns true (shouldAbort may be null).
int32_t ProxyConnect(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen,
                     const proxycfg* cfg, ProxyAbortCheck shouldAbort, void* context);

// What the calling thread's last ProxyConnect met on its way, for the
// caller's report of a failure: the error code of the socket call that
// failed (0: none failed, e.g. the proxy refused or timed out), whether a
// wait ran out its time, and the status code of the last HTTP reply read from
// a proxy (0: none). Reset at the start of each ProxyConnect.
struct ProxyFailure {
  int socketError;
  bool timedOut;
  int httpStatus;
};
ProxyFailure LastProxyFailure();

// Installs an abort check for every proxy wait made later on the calling
// thread (null removes it). ProxyConnect with a check installs and restores it.
void SetThreadProxyAbortCheck(ProxyAbortCheck shouldAbort, void* context);

// Longest wait for one handshake read, in ms (default 5,000; 0 restores it).
void SetProxyReadTimeout(uint32_t ms);
uint32_t ProxyReadTimeout();
// Longest wait for one TCP connect, in ms (default 10,000; 0 restores it).
void SetProxyConnectTimeout(uint32_t ms);
uint32_t ProxyConnectTimeout();
