#pragma once
// The login client for the account service: CLoginSocket and the account
// record SKIVUserData it hands to the game.
//
// Calling order, all on the game's thread:
//   CLoginSocket login;
//   login.Init(host, port, cfg_or_null);
//   if (!login.Connect()) fail;
//   login.LoginKIV(account, password, 0);
//   do { if (!login.Update()) fail; r = login.GetResult(); } while (r == 1 && !timed out);
//   if (r == 2) use(*login.GetKIVUsrData());
//   login.Close();
#include <cstddef>
#include <cstdint>

#include "cn/export.h"
#include "cn/proxycfg.h"

#pragma pack(push, 1)
// The account record decoded from an accepted reply. Fixed layout: no
// padding, 198 bytes. The texts are byte strings, never converted.
struct SKIVUserData {
  unsigned char abyOpaque16[16];  // reply body bytes 2..17, as they stand
  unsigned char abyOpaque12[12];  // reply body bytes 18..29, as they stand
  uint32_t dwValue;               // number at body offset 30, host order
  uint8_t byText1Len;             // length of the first text, 0..128
  char szText1[128];              // first text, zero-filled (no terminator at 128)
  uint16_t wValue;                // number after the first text, host order
  uint8_t byValue1;
  uint8_t byValue2;
  uint8_t byText2Len;  // length of the second text, 0..32
  char szText2[32];    // second text, zero-filled (no terminator at 32)
};
#pragma pack(pop)

static_assert(sizeof(SKIVUserData) == 198, "SKIVUserData is 198 bytes");
static_assert(offsetof(SKIVUserData, abyOpaque16) == 0, "SKIVUserData.abyOpaque16");
static_assert(offsetof(SKIVUserData, abyOpaque12) == 16, "SKIVUserData.abyOpaque12");
static_assert(offsetof(SKIVUserData, dwValue) == 28, "SKIVUserData.dwValue");
static_assert(offsetof(SKIVUserData, byText1Len) == 32, "SKIVUserData.byText1Len");
static_assert(offsetof(SKIVUserData, szText1) == 33, "SKIVUserData.szText1");
static_assert(offsetof(SKIVUserData, wValue) == 161, "SKIVUserData.wValue");
static_assert(offsetof(SKIVUserData, byValue1) == 163, "SKIVUserData.byValue1");
static_assert(offsetof(SKIVUserData, byValue2) == 164, "SKIVUserData.byValue2");
static_assert(offsetof(SKIVUserData, byText2Len) == 165, "SKIVUserData.byText2Len");
static_assert(offsetof(SKIVUserData, szText2) == 166, "SKIVUserData.szText2");

// Values of CLoginSocket::GetResult.
enum {
  LOGIN_RESULT_FOREIGN = 0,   // the bytes received answer another request
  LOGIN_RESULT_PENDING = 1,   // no whole reply received yet: keep polling
  LOGIN_RESULT_ACCEPTED = 2,  // GetKIVUsrData gives the account record
  LOGIN_RESULT_FAILED = 3,    // malformed, undecryptable or refused
};

// Why a login failed (CLoginSocket::GetFailReason), for a result of 3.
enum {
  LOGIN_FAIL_NONE = 0,  // the result is not 3
  // The server turned this login down: its reply is whole and well framed,
  // but its body is sealed under another key than this password's (the
  // server's answer to a wrong password or an unknown account), or it opens
  // and carries a non-zero status.
  LOGIN_FAIL_REFUSED = 1,
  // The reply cannot be read as an answer at all: another command, a length
  // field out of range, a body that is no ciphertext, or a body that opens
  // under the password key but has another tag or is shorter than its fields.
  LOGIN_FAIL_MALFORMED = 2,
};

// Why a login failed at a step (CLoginSocket::GetLastErr), each with its log
// line; LoginErrorText gives its words.
enum {
  LOGIN_ERR_NONE = 0,
  LOGIN_ERR_RESOLVE = 1,        // Connect: the host name does not resolve to an address
  LOGIN_ERR_CONNECT = 2,        // Connect: not reached (GetLastNetErr: the socket error or the proxy's result)
  LOGIN_ERR_ACCOUNT = 3,        // LoginKIV: an account number below 10001; nothing queued
  LOGIN_ERR_PASSWORD = 4,       // LoginKIV: no password, or a form other than LOGIN_PASSWORD_*
  LOGIN_ERR_SEND_FULL = 5,      // LoginKIV: the send buffer has no room for the request
  LOGIN_ERR_NOT_CONNECTED = 6,  // Update: no socket (Connect failed or was not called)
  LOGIN_ERR_SEND = 7,           // Update: the request could not be sent (GetLastNetErr: the socket error)
  LOGIN_ERR_RECV = 8,           // Update: the reply could not be read (GetLastNetErr: the socket error)
  LOGIN_ERR_CLOSED = 9,         // Update: the server closed the connection before its reply was judged
  LOGIN_ERR_REFUSED = 10,       // GetResult 3: the server refused the account or password
  LOGIN_ERR_MALFORMED = 11,     // GetResult 3: the reply cannot be read as an answer
};

// The words for a LOGIN_ERR_* value, static and never null; "unknown error
// code" for any other value.
CN_API const char* LoginErrorText(int code);

// Forms of the password data given to CLoginSocket::LoginKIV.
enum {
  LOGIN_PASSWORD_TEXT = 0,  // NUL-terminated text; only the first 16 chars count (a longer one is logged once)
  LOGIN_PASSWORD_MD5 = 1,   // 16 bytes: MD5 of the password
  LOGIN_PASSWORD_KEY = 2,   // 16 bytes: the password key (MD5 of MD5) itself
};

// The client of the account service: one socket, fixed 2,048-byte send,
// receive and resend buffers, one login request retransmitted every 2 seconds
// while the server is silent. No lock: one thread uses it. Not copyable.
class CN_API CLoginSocket {
 public:
  static const int kBufferSize = 2048;
  static const int kHostSize = 128;
  static const int kKeySize = 16;

  // Every member cleared; the proxy record is allocated (and cleared) here.
  CLoginSocket();
  // Closes the socket, wipes the password key and frees the proxy record.
  ~CLoginSocket();
  CLoginSocket(const CLoginSocket&) = delete;
  CLoginSocket& operator=(const CLoginSocket&) = delete;

  // Starts a login attempt: keeps at most 127 characters of host (null: empty)
  // and the port, forgets the socket without closing it, clears the buffers
  // and the login block, and copies *cfg (null: a direct connection).
  void Init(const char* host, unsigned short port, const proxycfg* cfg);
  // Resolves the host and connects, directly or through the proxy, blocking.
  // Returns true when connected.
  bool Connect();
  // Shuts down and closes the socket if there is one; buffers stay.
  void Close();
  // One poll step (waits at most 1 ms): reads, writes, retransmits. False
  // when the wait, a send or a receive failed or the server closed.
  bool Update();
  // An IPv4 address of the local host in network byte order, or 0.
  unsigned long GetLocalIP();
  // The next login sequence number: 1, 2, ..., 0x7FFFFFFE, then 1 again.
  static unsigned long GetNextSeq();

  // Builds the login request for account (at least 10001) with the password
  // data in the given form (LOGIN_PASSWORD_*) and queues it. Returns false
  // for a bad account, form or password pointer, or a full send buffer. The
  // receive buffer starts empty: what came before answered another request.
  bool LoginKIV(int account, const unsigned char* password, int form);
  // Judges the bytes received so far (LOGIN_RESULT_*); does not consume them.
  // A reply still arriving reads as LOGIN_RESULT_PENDING: it fails only once
  // its head, or the whole of it, is there and wrong. A reply to another
  // request is skipped by its length as it arrives (Update), so it never
  // judges this one; LOGIN_RESULT_FOREIGN only for one that cannot be.
  int GetResult();
  // Why the bytes received so far fail the login (LOGIN_FAIL_*): a refused
  // password or a malformed reply; LOGIN_FAIL_NONE unless GetResult gives 3.
  // Judges them afresh and changes nothing.
  int GetFailReason() const;
  // Why the last step failed (LOGIN_ERR_*): Connect, LoginKIV or Update
  // returning false, or GetResult giving 3. LOGIN_ERR_NONE after Init until
  // then; a later failure replaces it. Each failure also wrote one log line
  // naming its step.
  int GetLastErr() const;
  // With LOGIN_ERR_CONNECT, SEND or RECV: the socket library's error code
  // (positive) or the proxy's result (negative, as CNetwork::GetLastNetErr);
  // NetworkErrorText gives its words. 0 otherwise.
  int GetLastNetErr() const;

  // The account record after a result of 2, otherwise null. Owned by this
  // object; valid while it lives, cleared by the next Init.
  SKIVUserData* GetKIVUsrData();

  // The 16-byte key under which every request body is encrypted (it travels
  // in clear in the request). Defaults to the client's built-in key; takes
  // effect for requests built later. Not synchronised: set it before logins.
  static void SetBodyKey(const unsigned char key[16]);
  // Copies the body key in use into out (16 bytes).
  static void GetBodyKey(unsigned char out[16]);

 private:
  bool ReadFromSvr();
  bool WriteToSvr();
  void ResendData();
  bool CanRead() const { return m_bReadable; }
  bool CanWrite() const { return m_bWritable; }
  bool EncodeLoginKIVData(int& len, unsigned char* request, unsigned char* key, int account,
                          const unsigned char* password, int form, unsigned long seq);

  char m_szHost[kHostSize];
  unsigned short m_wPort;
  uintptr_t m_hSocket;  // the platform socket handle, or the invalid value
  bool m_bReadable;     // the last poll found the socket readable
  bool m_bWritable;     // the last poll found the socket writable
  unsigned char m_abySendBuf[kBufferSize];
  int32_t m_nSendLen;
  unsigned char m_abyRecvBuf[kBufferSize];
  int32_t m_nRecvLen;
  unsigned char m_abyResendBuf[kBufferSize];
  int32_t m_nResendLen;

  // Login block.
  int32_t m_nAccount;
  unsigned char m_abyPasswordKey[kKeySize];
  uint32_t m_dwLoginSeq;
  bool m_bValid;
  SKIVUserData m_UserData;

  int64_t m_tLastSend;  // seconds clock when the request was last queued
  proxycfg* m_pProxy;

  static uint32_t s_dwLoginSeq;
};
