#pragma once
// The account-service login on the wire: the 62-byte request and the reply,
// both with big-endian numbers. Internal to the login client.
#include <cstddef>
#include <cstdint>

#include "cn/login.h"
#include "kernel.h"

namespace cn::login {

const int kRequestLength = 62;      // the head, a 32-byte body (PaddedLength(17)), the end marker
const int kRequestBodyOffset = 29;  // after length, markers, command, sequence, account, body key
const int kInnerLength = 17;        // 0x14 and the 16-byte password proof
const int kReplyHeadLength = 9;     // length, 3 bytes, command, sequence
const int kReplyMinLength = 10;     // the head and the closing byte
const uint16_t kCommandLogin = 0x0037;
const unsigned char kStartMarker = 0x02;
const unsigned char kMarker2 = 0x0A;
const unsigned char kMarker3 = 0x09;
const unsigned char kEndMarker = 0x03;
const unsigned char kBodyTag = 0x14;
const int kMinAccount = 10001;

// What a login socket keeps beside its proxy settings: the record its
// m_pProxy points at is the first member of this one, which the module
// allocates, so the game's build of CLoginSocket keeps its size.
struct SLoginState {
  proxycfg proxy;
  int lastErr;         // LOGIN_ERR_*
  int lastNetErr;      // the socket error or the proxy's result of that failure
  bool verdictLogged;  // the refusal of the current request was logged
};
static_assert(offsetof(SLoginState, proxy) == 0, "the proxy record comes first");

// The state behind a login socket's proxy pointer (null when none was allocated).
inline SLoginState* StateOf(proxycfg* proxy) { return reinterpret_cast<SLoginState*>(proxy); }
inline const SLoginState* StateOf(const proxycfg* proxy) { return reinterpret_cast<const SLoginState*>(proxy); }

// Records a failure of the login socket whose proxy record is proxy (err, a
// LOGIN_ERR_*, and netErr) and writes its one log line, "login to HOST:PORT
// failed at " and the rest formatted. Returns false, for the caller's result.
bool NoteFailure(proxycfg* proxy, const char* host, unsigned port, int err, int netErr, const char* fmt, ...)
    CN_PRINTF_FORMAT(6, 7);

// Makes the 16-byte password key from the password data in the given form
// (LOGIN_PASSWORD_*). False for an unknown form or a null password. Every
// intermediate copy of the password or its digest is wiped.
bool MakePasswordKey(const unsigned char* password, int form, unsigned char key[16]);

// Decodes a decrypted reply body of len bytes. Returns LOGIN_RESULT_ACCEPTED
// and fills *out, or LOGIN_RESULT_FAILED (wrong tag, non-zero status, or a
// body shorter than its fields or with a text longer than its field) leaving
// *out untouched. *reason (if given) gets the LOGIN_FAIL_* value: refused for
// a non-zero status, malformed for the rest.
int DecodeReplyBody(const unsigned char* plain, int len, SKIVUserData* out, int* reason = nullptr);

// The length of the reply at the start of buf when it answers another
// request than seq and names a length it can be skipped by (the head and
// the closing byte at least, the receive buffer at most); 0 otherwise (not
// a whole head yet, this request's reply, or a length that cannot be).
int ForeignReplyLength(const unsigned char* buf, int recvLen, uint32_t seq);
// Drops every whole reply to another request from the start of the recvLen
// bytes at buf, the bytes after them moved up; returns the bytes left.
int SkipForeignReplies(unsigned char* buf, int recvLen, uint32_t seq);

// Judges the recvLen bytes at the start of buf (a buffer of
// CLoginSocket::kBufferSize bytes) as the reply to the request with sequence
// seq, decrypted under key. Returns a LOGIN_RESULT_* value; *out is filled
// only for LOGIN_RESULT_ACCEPTED. *reason (if given) gets the LOGIN_FAIL_*
// value that goes with the result.
int JudgeReply(const unsigned char* buf, int recvLen, uint32_t seq, const unsigned char key[16], SKIVUserData* out,
               int* reason = nullptr);

}  // namespace cn::login
