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
//
// The rest of this header is what the steps of a connect offer one another:
// the bounded waits, the two socket routines, the SOCKS handshakes, the HTTP
// tunnel, the NTLM exchange and Base64.
#include <cstddef>
#include <cstdint>

#include "cn/proxycfg.h"
#include "platform/platform.h"

namespace cn::proxy {

// ----------------------------------------------------------- the connect ----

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
  PROXY_OK = 0,                      // connected, directly or through the proxy
  PROXY_ERR_NO_SOCKET = -1,          // no socket could be created
  PROXY_ERR_DIRECT = -2,             // direct connection refused or failed
  PROXY_ERR_BAD_TYPE = -3,           // proxycfg.type is not 0..3
  PROXY_ERR_SOCKS_REPLY = -994,      // SOCKS5 reply not version 5 / not succeeded
  PROXY_ERR_SOCKS_REQUEST = -995,    // SOCKS5 request not sent whole
  PROXY_ERR_SOCKS_STATUS = -996,     // SOCKS5 user/password status refused or short
  PROXY_ERR_SOCKS_AUTH_SEND = -997,  // SOCKS5 user/password message not sent whole
  PROXY_ERR_SOCKS_ANSWER = -998,     // SOCKS4 reply / SOCKS5 method choice bad
  PROXY_ERR_SOCKS_SEND = -999,       // SOCKS4 request / SOCKS5 method offer not sent
  PROXY_ERR_SOCKS_CONNECT = -1000,   // TCP connection to the proxy failed
  PROXY_ERR_HTTP_TUNNEL = -1999,     // every HTTP tunnel attempt failed
};

// Returns true when the connecting thread should give up now.
typedef bool (*ProxyAbortCheck)(void* context);

// Resolves a host text to dotted IPv4 text. Text starting with a decimal digit
// is returned unchanged. Null text or an unknown name gives null. The result
// lives in per-thread storage that the next call on the same thread overwrites.
const char* ResolveHost(const char* host);

// Gives the caller's socket field a fresh TCP socket (closing the one it held)
// and connects it to the server at addr (addrLen must be 16) as cfg says.
// Result: a ProxyResult code. The socket in the field afterwards is the
// caller's to close, on success or failure. A bad address gives -2; no cfg
// means a direct connection.
int32_t ProxyConnect(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen, const proxycfg* cfg);
// As above; every wait of this call consults shouldAbort(context) about every
// 20 ms and gives up as soon as it returns true (shouldAbort may be null).
int32_t ProxyConnect(cn::platform::Socket& sock, const SockAddrIn* addr, int addrLen, const proxycfg* cfg,
                     ProxyAbortCheck shouldAbort, void* context);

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

// The words of a failure, for the log lines of the connection and the login.
// The socket library's text for an error code (errno, WSAGetLastError), in
// per-thread storage that the next call on the same thread overwrites.
const char* SocketErrorText(int code);
// The text of a negative ProxyConnect result, or null for any other value.
const char* ProxyResultText(int32_t code);
// Writes "STEP: DETAIL (proxy result N[, socket error E: TEXT | , no answer
// within the connect time-out])" for a failed ProxyConnect: the step of the
// way it failed at (connect, the proxy's connect, handshake or
// authentication, the HTTP status) and what went wrong there.
void DescribeProxyFailure(int32_t result, const proxycfg* cfg, const ProxyFailure& why, char* out, size_t size);

// Installs an abort check for every proxy wait made later on the calling
// thread (null removes it). ProxyConnect with a check installs and restores it.
void SetThreadProxyAbortCheck(ProxyAbortCheck shouldAbort, void* context);

// Longest wait for one handshake read, in ms (default 5,000; 0 restores it).
void SetProxyReadTimeout(uint32_t ms);
uint32_t ProxyReadTimeout();
// Longest wait for one TCP connect, in ms (default 10,000; 0 restores it).
void SetProxyConnectTimeout(uint32_t ms);
uint32_t ProxyConnectTimeout();

// ------------------------------------------------------ waits and blocks ----
// Bounded, abortable waits under the handshakes: every wait is made in short
// slices so that a close requested by the connecting thread's owner, or a
// proxy that never answers, ends it promptly.

// Slice of every wait, in ms: how soon an abort request is noticed.
const uint32_t kWaitSliceMs = 20;

// True when the calling thread's abort check asks to give up.
bool AbortRequested();
// The calling thread's abort check and its context (null when none).
void CurrentAbortCheck(ProxyAbortCheck* check, void** context);

// Notes for LastProxyFailure, on the calling thread.
void ResetFailure();
void NoteSocketError(int code);
void NoteTimedOut();
void NoteHttpStatus(int status);

// Connects s to ip (network order) and port (host order), waiting at most the
// connect time-out. The socket is blocking again afterwards. 0 or -1.
int ConnectBounded(cn::platform::Socket s, uint32_t ipNetOrder, uint16_t port);

// Waits until s has data or an end to report: 1 ready, 0 timed out or
// aborted, -1 error.
int WaitReadableBounded(cn::platform::Socket s, uint32_t timeoutMs);

// One send of len bytes. 1 when the whole length was accepted, 0 otherwise.
int SendBlock(cn::platform::Socket s, const char* data, int len);

// Reads until len bytes arrived or the budget (ms, 0: one read) has passed.
// 1 when exactly len bytes were obtained. Otherwise 0, and len receives the
// bytes obtained, or the failing read's result (0 peer closed, -1 error). A
// read that waits longer than the read time-out, or is aborted, counts as an
// error read (-1).
int RecvBlock(cn::platform::Socket s, char* buf, int& len, uint32_t budgetMs);

// ----------------------------------------------------------------- SOCKS ----
// SOCKS4 and SOCKS5 handshakes. The server is always named by its IPv4
// address; the proxy is never asked to resolve names.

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

// ----------------------------------------------------------- HTTP tunnel ----
// HTTP CONNECT tunnel: six attempts (no authentication, Basic, NTLM; each to
// the server's port, then to port 443), each on a new connection to the proxy.

// Sizes of the attempt buffers.
const int kHttpRequestSize = 1024;
const int kBasicCredentialsSize = 128;
const int kNtlmFieldSize = 64;

// Runs the attempts in order on the caller's socket field, stopping at the
// first one the proxy answers with 200. Returns its number (1..6), or 0 when
// all failed (the field then holds a fresh unconnected socket, or none when no
// socket could be created).
int HttpTunnelConnect(cn::platform::Socket& sock, const SockAddrIn& server, const proxycfg_tunnel& block);

// One attempt each on s (not yet connected). portFlag 0 asks for the server's
// port, 1 for port 443. True when the proxy opened the tunnel.
bool HttpConnectPlain(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block, int portFlag);
bool HttpConnectBasic(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block, int portFlag);
bool HttpConnectNtlm(cn::platform::Socket s, const SockAddrIn& server, const proxycfg_tunnel& block, int portFlag);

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

// ------------------------------------------------------------------ NTLM ----
// The NTLM steps of the HTTP tunnel. The state of one exchange (credentials,
// context) lives in an NtlmSession owned by the attempt and is released when
// the attempt ends, so attempts on different threads never share it.

class NtlmSession {
 public:
  NtlmSession() = default;
  ~NtlmSession();
  NtlmSession(const NtlmSession&) = delete;
  NtlmSession& operator=(const NtlmSession&) = delete;
  cn::platform::NtlmHandle handle = nullptr;
};

// Acquires outbound credentials for domain\user with password towards the
// service target (e.g. "HTTP@10.0.0.1"). False when the provider or its NTLM
// mechanism is missing or refuses them.
bool NtlmAcquireCredentials(NtlmSession& session, const char* user, const char* password, const char* domain,
                            const char* target);

// The first token, Base64-encoded into out. size: in, the capacity; out, the
// characters written. False on failure or when it does not fit with its NUL.
bool NtlmNegotiateToken(NtlmSession& session, char* out, int& size);

// Finds the challenge in the proxy's reply text and answers it, Base64-encoded
// into out as above. False when there is no challenge or the provider refuses.
bool NtlmAuthenticateToken(NtlmSession& session, const char* reply, char* out, int& size);

// Finds the challenge text after "Proxy-Authenticate: NTLM " in reply; it ends
// before the first space, carriage return or line feed. False when there is
// no such header, or when the text ends before a delimiter follows.
bool FindNtlmChallenge(const char* reply, const char** begin, int* length);

// ---------------------------------------------------------------- Base64 ----
// Base64 with the standard alphabet and "=" padding, no line breaks, for the
// Basic credentials and the NTLM tokens.

// Encodes count bytes into out. size: in, the capacity of out; out, the
// characters written. The whole capacity is zeroed first. False when an
// argument is missing or the text and its NUL do not fit.
bool Base64Encode(const uint8_t* bytes, int count, char* out, int& size);

// Decodes len characters of text into out, skipping every character outside
// the alphabet ("=", spaces, line breaks). size: in, the capacity of out; out,
// the bytes written. The whole capacity is zeroed first. False when an
// argument is missing or the bytes do not fit.
bool Base64Decode(const char* text, int len, uint8_t* out, int& size);

}  // namespace cn::proxy
