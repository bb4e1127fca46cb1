#pragma once
// The game's connection to one game server: CNetwork and its worker thread,
// the connection's states and errors, and the start and stop of the socket
// library.
//
// The game's thread calls the public operations; the connection's own worker
// thread does the socket work, but for two cases: a message sent alone while
// the worker sleeps is written by SendMsg itself (one system call instead of
// a wake-up and the worker's call), and a game that polls RecvMsg often (its
// looks at an empty ring at most 500 µs apart) has RecvMsg read the socket
// itself, as a game polling its own socket would, without waiting for the
// worker to get a core; the worker then leaves the socket alone until the
// looks stop. The two meet at the two send-slot queues (lock-free), at the
// send side (the queued bytes) and the receive side (the received bytes not
// yet split), each held by one thread at a time and never waited for by the
// game's thread, and at the receive ring (under the connection's lock).
#include <atomic>
#include <cstdint>

#include "cn/buffers.h"
#include "cn/export.h"
#include "cn/package.h"
#include "cn/proxycfg.h"

class CNetMsg;
namespace cn {
namespace platform {
class CriticalSection;
}
namespace network {
struct Connection;
struct RecvBatch;
struct SendSeal;
}  // namespace network
}  // namespace cn

// States of a connection.
enum _NETWORK_STATE {
  NETWORK_STATE_NONE = 0,        // never set by the module; the worker moves it to 2
  NETWORK_STATE_FAILED = 1,      // initialisation, connecting or transfer failed (see GetState)
  NETWORK_STATE_INIT = 2,        // constructed; next step allocates and loads the codec
  NETWORK_STATE_CONNECTING = 3,  // ready; the worker connects
  NETWORK_STATE_CONNECTED = 4,   // connected; SendMsg accepts messages only here
  NETWORK_STATE_CLOSING = 5,     // close requested; the next step releases everything
  NETWORK_STATE_CLOSED = 6,      // released; the worker thread ends
};

// The last error a connection recorded (value 1 is not used).
enum _NETWORK_ERROR {
  NETWORK_ERR_NONE = 0,
  NETWORK_ERR_INIT_BUFFER_FAILED = 2,
  NETWORK_ERR_INIT_NEW_NET_MSG_FAILED = 3,
  NETWORK_ERR_CONNECT_FAILED = 4,
  NETWORK_ERR_BAD_HEAD_LEN = 5,
  NETWORK_ERR_BAD_BODY_LEN = 6,
  NETWORK_ERR_PACK_MSG_FAILED = 7,
  NETWORK_ERR_UNPACK_MSG_FAILED = 8,
  NETWORK_ERR_NET_DOWN = 9,
  NETWORK_ERR_DECRYPT_FAILED = 10,
};

// Size of the receive ring of a connection: 64 largest server packages.
enum { NETWORK_RECV_RING_SIZE = 64 * CS_SVR_MAX_PKG_LEN };  // 3,146,752
// Number of send slots of a connection.
enum { NETWORK_SEND_SLOTS = 64 };
// Default bound of the worker's polling window after activity, in µs.
enum { NETWORK_POLL_WINDOW_US = 50 };
// Size of the receive buffer the worker asks the socket for.
enum { NETWORK_SOCKET_RECV_BUFFER = 0x20000 };

// A record of two numbers kept for the game; the module neither fills nor
// reads it.
struct CN_API SPingInfo {
  SPingInfo() : dwSendTick(0), dwRecvTick(0) {}
  SPingInfo& operator=(const SPingInfo& other) {
    dwSendTick = other.dwSendTick;
    dwRecvTick = other.dwRecvTick;
    return *this;
  }
  uint32_t dwSendTick;
  uint32_t dwRecvTick;
};

// A readable text for an error value of the connection: a _NETWORK_ERROR
// (GetLastErr(), 0 to 10) or a negative GetLastNetErr(), which is a result of
// the proxy step (-1 no socket, -2 the server refused or did not answer, -3 a
// bad proxy type, -994 to -999 the SOCKS handshakes and authentication, -1000
// the proxy refused or did not answer, -1999 no HTTP tunnel). A positive
// GetLastNetErr() is the socket library's own error code (errno,
// WSAGetLastError): its text is the system's ("Connection refused"), kept in
// per-thread storage until the next call on the same thread. Any other value
// gives "unknown error code". The text is never null; every other one is static.
CN_API const char* NetworkErrorText(int code);

// Starts the socket library asking for version 2.2. True only if it started
// and granted exactly 2.2; another version is shut down again and gives false.
CN_API bool InitWinSock();
// Stops the socket library once.
CN_API void UnInitWinSock();

class CN_API CNetwork {
 public:
  // Builds a connection to addr:port (through proxy when not null) and starts
  // its worker. On success stores it in *ppNet and returns true; on failure
  // stores null and returns false, leaving nothing behind.
  static bool Create(CNetwork** ppNet, char* const addr, int port, proxycfg* proxy);
  // As Create, but the connection's codecs load the protocol description
  // held in memory (size bytes at description, copied here) instead of
  // "protocol/ov_cproto.bin" from the current folder's packages, so that a
  // program can choose its description and run connections of several. A
  // description that does not load fails the connection as a missing one
  // does (state 1, error 3). False, storing null, for a null description or
  // a size below 1.
  static bool CreateWithDescription(CNetwork** ppNet, char* const addr, int port, proxycfg* proxy,
                                    const void* description, int size);
  // Closes the connection (its virtual Close) and deletes it. Null is ignored.
  static void Destroy(CNetwork* pNet);

  // Copies every member unchanged, pointers and handles included. The module
  // never copies a connection.
  CNetwork(const CNetwork& other);

  // ---- virtual operations; their order is part of the binary interface ----

  // Encodes the host record (len bytes) of message id, encrypts it unless the
  // id is exempt and queues it for the worker. True when it was queued; false
  // outside the connected state, once the transfer has ended (GetState), on a
  // codec refusal, a body over 16,384 bytes after encryption, or when all 64
  // send slots are in use.
  virtual bool SendMsg(int id, void* data, int len);
  // The next received message, decrypted and decoded, or null when there is
  // none. Valid until the next RecvMsg of any connection of the module. A
  // message that does not decrypt or decode is dropped (error 10 or 8) and
  // the next one taken; after 64 dropped (or 32 KB of them) a call returns
  // null and the next goes on.
  virtual tagCSSvrPkg* RecvMsg();
  // Gives back a record of RecvMsg (nothing to do for the socket connection).
  virtual void FreeRecvMsg(tagCSSvrPkg* pkg);

 protected:
  virtual ~CNetwork();
  // Starts the worker thread. On failure destroys the connection and returns
  // false.
  virtual bool Init();
  // Asks the worker to close and waits up to 1,000 ms for it to end.
  virtual void Close();
  // The oldest free send slot, or null when all are in use.
  virtual tagCSCltPkg* GetSendMsgBuf();
  // Returns a slot to the free send slots.
  virtual void FreeSendMsgBuf(tagCSCltPkg* pkg);
  // Queues a filled slot for the worker.
  virtual void AddSendMsgBuf(tagCSCltPkg* pkg);

 public:
  // ---- accessors (any time, from the game's thread) ----

  // The state. When the transfer ends (the server closes or resets the
  // connection, a read, write or wait fails, or a bad head breaks the
  // stream), the state stays NETWORK_STATE_CONNECTED until RecvMsg has
  // handed over the last whole package that arrived before the end, and
  // turns NETWORK_STATE_FAILED then (at once when none is left). From the end
  // on SendMsg returns false and GetLastErr() holds the error. After a failed
  // write the worker still reads to the end of the stream what the server
  // sent before it went; the error kept is the write's.
  _NETWORK_STATE GetState();
  _NETWORK_ERROR GetLastErr();
  int GetLastNetErr();
  // Copies the 16 bytes at key into the connection's game key.
  void SetGameKey(char* const key);
  // Address of the connection's own 16-byte game key.
  char* GetGameKey();
  // True once the server's game key message (1028) was taken by RecvMsg and
  // its key installed (on the bridge: once the other end's key message was).
  // Send only after this: the server seals its side with the new key from
  // then on, and a message sent before may have been sealed under the
  // all-zero key of a new connection. SetGameKey leaves it alone.
  bool HasGameKey();
  // Last round-trip time to the server in milliseconds.
  unsigned long GetDelay();
  // Keep-alive pings on or off (off after construction).
  void SetPing(bool on);
  double GetReadBytes();
  double GetWriteBytes();
  unsigned long GetReadPkgs();
  unsigned long GetWritePkgs();
  // Milliseconds since the last byte came from the server (since the connect
  // while none has come); 0 before the connection was made. A server that
  // accepts and never answers changes no state: the game applies its own
  // time-out to this.
  unsigned long GetRecvIdleMs();
  // After each write or read, the worker looks again at the socket and the
  // queue without sleeping for up to this many microseconds (it adapts the
  // window between a few microseconds and this bound, and never polls while
  // the connection is idle), so a reply that follows a send is taken without
  // a sleep and a wake-up. The window stays open only while the game itself
  // keeps calling SendMsg or RecvMsg (a game that spins on RecvMsg for its
  // reply); a frame loop, or a game asleep between looks, has the worker
  // sleep at once, so that many connections never spin together. A worker
  // that loses its core while spinning (every core busy) does not spin for
  // the next 200 ms, and none spins while RecvMsg reads the socket itself
  // (the reply is then RecvMsg's to take, and SendMsg writes a message that
  // answers one, or leaves a stream's messages to the game's next look at
  // an empty ring, which writes them all at once). 0 turns it off; the
  // default is NETWORK_POLL_WINDOW_US.
  // Any time, from the game's thread.
  void SetPollWindow(unsigned long maxUs);
  unsigned long GetPollWindow();
  // The wire trace, for the game's developer: while on, every package sent
  // (SendMsg, and the worker's keep-alive) and received (RecvMsg) writes one
  // log line, "trace: send 1000 chat: record 136 bytes, body 24 bytes sealed
  // under key 3f9a..." or "trace: recv 1028 game_key: body 32 bytes sealed
  // under key 0000..., record 24 bytes" (direction, id and name, lengths,
  // encrypted or clear, the key in force by its first two bytes only), to the
  // log and its sink. Off after construction, unless the environment
  // variable CN_TRACE is set (to anything but "" or "0") when the connection
  // is created, for a game that cannot be rebuilt. Off, it costs one load of
  // a flag per package. Any time, from the game's thread.
  void SetTrace(bool on);
  bool GetTrace();
  // A handle the game's own loop can wait on instead of polling RecvMsg:
  // on POSIX a pollable file descriptor (an eventfd: readable), on Windows
  // a waitable event handle (manual-reset: signalled). It is signalled
  // whenever RecvMsg has a message to give, and also once the connection
  // has failed (then look at GetState()); a RecvMsg that returns null
  // clears it. (Right after a run of RecvMsg looks without pause, which
  // read the socket themselves, the worker takes the reading back within
  // about a millisecond: a message arriving in between is signalled then.)
  // Take messages until RecvMsg gives null after each wake-up; a wake-up may
  // find nothing (it is never missed). Level-triggered, so select, poll,
  // epoll, WaitForMultipleObjects and event loops built on them (asyncio's
  // add_reader, gevent's watchers) all work. Made by the first call (from
  // the game's thread) and owned by the connection: do not close it, and
  // stop waiting on it before Destroy. -1 when the system could not make one
  // (the HANDLE's value, cast, on Windows).
  intptr_t GetRecvReadyHandle();

  // ---- web fetch and URL encoding (network/web.cpp) ----

  // Fetches the first part (at most 4,095 bytes) of the resource at url as
  // NUL-terminated text into a new buffer handed over in out (new[]; the
  // caller delete[]s it, on failure too). On failure out holds the library's
  // error text (256-byte buffer) and the result is false.
  bool OpenHttpUrl(char const* url, char*& out);
  // Encodes n bytes for a URL query ("+" for space, %XX for all but
  // A-Z a-z 0-9 - . _) into a new NUL-terminated text (new[]). When len is not
  // null it receives the number of characters written.
  char* EncodeHttpUrl(char const* data, int n, int* len);

 protected:
  CNetwork(char* const addr, int port, proxycfg* proxy);

  // Exclusive-or of the eight 16-bit words of a head as they stand in memory.
  // Callers set the checksum field to 0 first and store the result there.
  uint16_t HeadCheckSum(tagCSPkgHead* head);

  void SetState(_NETWORK_STATE state);
  bool Initialize();
  bool AllocateBuf();
  void FreeBuf();
  bool CreateNewNetMsg();
  void DeleteNewNetMsg();
  bool Connect();
  void Disconnect();
  void Run();
  void SetConnTimeOut(unsigned long ms);
  bool IsOnConnTimeOut();
  static unsigned long ThreadFunc(void* param);

  // ---- the transfer step (network/transfer.cpp), worker only ----
  void PingSvr();
  bool WriteToSendBuf();
  int CanWrite();
  int WriteToSvr();
  int CanRead();
  int ReadFromSvr();
  bool ReadFromRecvBuf();

  // ---- message send and receive (network/message.cpp), game's thread ----
  bool PackMsg(int id, char* in, int inLen, char* out, int& outLen);
  bool UnpackMsg(int id, char* in, int inLen, char* out, int& outLen);
  bool IsNeedEncrypt(short id);
  bool IsNeedDecrypt(short id);
  // Copies a received game key (16 bytes) into m_szGameKey and marks it
  // installed (HasGameKey). Game's thread (RecvMsg).
  void InstallGameKey(const uint8_t* key);

  // Members in their fixed order. Values that both threads touch are atomic
  // (relaxed unless said otherwise); each still has one writing thread.
  char m_szGameKey[16];
  char m_szServerAddr[260];
  uint16_t m_wPort;
  uintptr_t m_hSocket;                     // cn::platform::Socket; worker only
  CNetMsg* m_pRecvNetMsg;                  // decodes received bodies
  CNetMsg* m_pSendNetMsg;                  // encodes bodies to send
  uint8_t* m_pSendPkgPool;                 // 64 send slots of 16,400 bytes
  void* m_pSharedRecvView;                 // never used here; a derived connection keeps a view
  cn::platform::CriticalSection* m_pLock;  // guards the receive ring; made by AllocateBuf
  CRingBuffer m_RecvRing;
  CPtrQueue m_FreeSendQueue;
  CPtrQueue m_WaitSendQueue;
  uint8_t* m_pSendBuf;
  int m_nSendBufCap;
  int m_nSendBufLen;
  uint8_t* m_pRecvBuf;
  int m_nRecvBufCap;
  int m_nRecvBufLen;
  std::atomic<_NETWORK_STATE> m_eState;
  void* m_hThread;  // cn::platform::ThreadHandle
  uint32_t m_dwThreadID;
  std::atomic<uint32_t> m_dwTick;  // step tick: written by the worker, read by RecvMsg
  uint32_t m_dwConnDeadline;
  int m_nConnAttempts;
  std::atomic<_NETWORK_ERROR> m_eLastErr;
  std::atomic<int> m_nLastNetErr;
  std::atomic<bool> m_bPing;
  uint32_t m_dwDelay;
  uint32_t m_dwLastSendTick;
  proxycfg* m_pProxyCfg;
  std::atomic<double> m_dReadBytes;
  std::atomic<double> m_dWriteBytes;
  std::atomic<uint32_t> m_dwReadPkgs;
  std::atomic<uint32_t> m_dwWritePkgs;

 private:
  // Raised by the game's thread when it queues a message or asks for a
  // close, so that the worker's wait for incoming data ends at once instead
  // of running out its millisecond (cn::platform::Wake; null: plain waits).
  void* m_hWake;

  // The module's private helpers of the connection (network/connection.h).
  friend struct cn::network::Connection;

  // The worker's end-of-step state change: stores `to` only if the state is
  // still `from`, so a close request stored meanwhile is never overwritten.
  void AdvanceState(_NETWORK_STATE from, _NETWORK_STATE to);
  // Whether the game's thread asked for a close (the worker's blocking waits
  // give up on it).
  static bool CloseRequested(void* self);
  // Connect's failure report: keeps the proxy's result (or, for a direct
  // connection, the socket error) in GetLastNetErr() and writes one log line
  // naming the step. Worker only.
  void LogConnectFailure(int32_t result);
  // The one line of a connect given up because the game closed the
  // connection (nothing is recorded). Worker only.
  void LogConnectClosed();
  // The same for a socket option that could not be set; returns false.
  bool SocketOptionFailed(const char* option);
  // Releases what the closing step releases (socket, buffers, codecs).
  void ReleaseAll();
  // One transfer step of the connected state; false when it failed.
  bool TransferStep();
  // After a step that moved nothing: true while the polling window after
  // the last activity is still open (the step runs again at once).
  bool PollWindowOpen();
  // Widens or narrows the window by how soon the work came after the last
  // one ran out; called after each wait.
  void AdaptPollWindow(int got);
  // Blocks until the socket can be read (while the receive byte buffer has
  // room) or written (while bytes wait), the game's thread raises the
  // wake-up, or the next keep-alive is due. False when the wait failed.
  bool WaitForWork();
  // One wait on the socket (want: cn::platform::kWait bits) and the wake-up, up
  // to timeoutUs (-1: until something comes). The kWait bits of what came,
  // 0 on time-out, -1 (recorded and logged) when it failed.
  int Wait(int want, long timeoutUs);
  // Notes that a step wrote or read (kind: a cn::network::PollKind,
  // network/connection.h; an int, as the exported member has always taken).
  void NoteActivity(int kind);
  // Thread entry in the platform's form; runs ThreadFunc.
  static void ThreadEntry(void* param);
  // The transfer step after the transfer ended (now: it just did): what
  // arrived whole before still goes to the ring (unless the stream broke);
  // false (the connection fails) once nothing whole is left waiting for room
  // and the game has taken everything from the ring.
  bool DrainAfterSocketEnd(bool now = false);
  // The send side's holding (false: the other thread holds it; neither
  // waits for it), and SendMsg's own write of what is queued (true:
  // everything left; false: the worker is to be woken).
  bool TakeSendSide();
  void LeaveSendSide();
  bool WriteFromGame();
  // The readiness handle: set by the worker after packages entered the ring
  // and when the connection failed; cleared by a RecvMsg that finds nothing
  // (in the state given).
  void SetRecvReady();
  void ClearRecvReady(_NETWORK_STATE state);
  // Logs a full ring when it is first met and then at most once a second,
  // with how often it was met.
  void NoteRingFull();
  // The trace line of one package (see SetTrace): sent (send true) or
  // received, with the host record's length (-1: none), the body's, and
  // whether the body travels sealed.
  void TracePackage(bool send, int id, int recordLen, int bodyLen, bool sealed);
  // The line of a message sealed under the all-zero key while the server
  // sends one (once per connection).
  void NoteZeroKey(int id);

  // ---- added members (after every member of the original layout) ----
  // The socket failed or ended while whole packages waited for room in the
  // ring (worker only).
  bool m_bSocketEnded;
  // The length of the package that waits for room in the full ring; 0 when
  // none waits. Written by the worker under the ring's lock.
  std::atomic<int> m_nRingWaitLen;
  // No longer used (the full-ring line is limited with the module's other
  // repeated lines); kept for the layout.
  uint32_t m_dwRingFullLineTick;
  uint32_t m_dwRingFullCount;
  bool m_bRingFullLogged;
  // Tick of the last byte read from the server (of the connect before it);
  // valid once m_bRecvTickSet (release) is true.
  std::atomic<uint32_t> m_dwLastRecvTick;
  std::atomic<bool> m_bRecvTickSet;
  // The polling window: its bound (set by the game), the current width
  // after a write [0] and after a read [1], which of the two the last
  // activity was (-1: none since the last wait), its time, and when the last
  // window ran out with nothing (0: not since the last wait).
  std::atomic<uint32_t> m_dwPollWindowMaxUs;
  uint32_t m_dwPollUs[2];
  int m_nPollKind;  // a cn::network::PollKind
  uint64_t m_qwActivityUs;
  uint64_t m_qwPollMissUs;
  // True while the worker is (about to be) blocked in its wait: only then
  // does SendMsg need to raise the wake-up.
  std::atomic<bool> m_bWorkerWaits;
  // Packages RecvMsg has taken from the ring (game's thread only): while it
  // equals the packages read, the ring is empty and RecvMsg does not lock.
  uint32_t m_dwTakenPkgs;
  // Whether the server's key was installed (HasGameKey); game's thread.
  std::atomic<bool> m_bGameKey{false};
  // The description the codecs load instead of the packaged file
  // (CreateWithDescription): the connection's own copy (new[]) until its
  // codecs have loaded it, then null.
  char* m_pDescription = nullptr;
  int m_nDescriptionSize = 0;
  // The wire trace is on (SetTrace; read by both threads).
  std::atomic<bool> m_bTrace{false};
  // A message was sealed under the all-zero key and that was logged (game's
  // thread).
  bool m_bZeroKeyLogged = false;
  // The end of the transfer, worker only: a write failed (only reading goes
  // on, to the end of the stream), or the stream broke at a bad head (nothing
  // more splits).
  bool m_bWriteFailed = false;
  bool m_bStreamBroken = false;
  // Nothing more is written to the server (a write failed or the transfer
  // ended): SendMsg refuses. Stored (release) by the worker after the error.
  std::atomic<bool> m_bSendEnded{false};
  // The transfer ended and everything whole that arrived before the end is
  // in the ring: the connection fails once the ring is empty too (the worker
  // stores it, release; RecvMsg moves the state when it takes the last).
  std::atomic<bool> m_bDrained{false};
  // RecvMsg's move to the failed state once the ring of an ended transfer
  // is empty. Game's thread.
  void FailIfDrained();
  // Calls of SendMsg and RecvMsg (game's thread): a window stays open only
  // while the game is itself looking, and so waiting on this connection.
  std::atomic<uint32_t> m_dwGameLooks{0};
  // The worker's view of the window: the game's looks when it opened, the
  // time of its last look, and until when it does not spin at all (it lost
  // its core while spinning: the machine has no idle one).
  uint32_t m_dwLooksAtActivity = 0;
  uint64_t m_qwLastGameLookUs = 0;
  uint64_t m_qwLastLookUs = 0;
  uint64_t m_qwNoSpinUntilUs = 0;
  // Held by whichever thread works the send side (queue to buffer, buffer to
  // socket, the last send tick): the worker in its step, SendMsg while the
  // worker waits.
  std::atomic<bool> m_bSendBusy{false};
  // SendMsg's own write failed (recorded and logged): the worker's next
  // step handles it as a failure of its own write.
  std::atomic<bool> m_bGameWriteFailed{false};
  // When SendMsg last found the worker waiting (game's thread only).
  uint64_t m_qwLastGameSendUs = 0;
  // RecvMsg calls that found nothing since the last SendMsg (game's thread).
  uint32_t m_dwEmptyLooks = 0;
  // The readiness handle (cn::platform::Signal), made by the first
  // GetRecvReadyHandle; null until then.
  std::atomic<void*> m_hRecvReady{nullptr};
  // Packages RecvMsg took from the ring together (game's thread); made by
  // the first RecvMsg that finds several waiting, released with the buffers.
  cn::network::RecvBatch* m_pRecvBatch = nullptr;
  // The seals queued slots wait for, one per slot of the pool (made with
  // the buffers), and whether this connection leaves sealing to the send
  // side: only one CNetwork::Create made (network/send_seal.h).
  cn::network::SendSeal* m_pSendSeals = nullptr;
  bool m_bSealLater = false;
  // The receive side (the receive byte buffer: reading the socket into it
  // and splitting it into the ring) is held by one thread at a time, neither
  // ever waiting for the other: the worker in its step, or RecvMsg when it
  // reads the socket itself (the ring is empty and the game looks often).
  std::atomic<bool> m_bRecvBusy{false};
  // When RecvMsg last read the socket itself (µs, low 32 bits; 0: never):
  // while that is recent the worker leaves the reading to it and waits
  // without the socket (m_bWorkerLeftReading while it does so).
  std::atomic<uint32_t> m_dwGameReadUs{0};
  std::atomic<bool> m_bWorkerLeftReading{false};
  // RecvMsg's own read came to an end (a value of the network layer's
  // GameRead; 0: it did not) and the socket's code when it failed: RecvMsg
  // reads no more, and the worker ends the transfer as after its own read.
  std::atomic<int> m_nGameReadEnd{0};
  std::atomic<int> m_nGameReadCode{0};
  // The time of RecvMsg's last look that found the ring empty (µs, low 32
  // bits; game's thread).
  uint32_t m_dwLastEmptyLookUs = 0;
  // RecvMsg gave a message since the last SendMsg (game's thread).
  bool m_bReplySinceSend = false;
  // Worker only: it holds the receive side for good (the transfer ended);
  // whether its next wait is for the socket's data too, and whether its step
  // left the socket to RecvMsg (its wait is then short).
  bool m_bRecvSideHeld = false;
  bool m_bWaitReadable = true;
  bool m_bReadLeftToGame = false;

  CNetwork& operator=(const CNetwork&) = delete;
};
