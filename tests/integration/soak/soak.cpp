// Soak of the game connection: several connections at once, each an
// encrypted echo through the reference server (a real process on loopback,
// a random game key per connection), driven from one game thread for a
// given time. Every message carries its connection's sequence number and a
// pattern derived from both, so that any echo lost, duplicated, reordered or
// corrupted on the way (the client's framing, cipher, codec, rings or the
// server's) is found and reported. Exit status 0 only when every message
// came back once, in order and intact, and no connection failed.
//
//   net_soak [--seconds N] [--connections N] [--window N] [--script FILE]
//
// The suite runs it for 10 s with 10 connections; longer runs are by hand.
// --script hands the server a reply script in place of its plain echo (the
// suite uses it to show that duplicated, corrupted and lost echoes are
// caught).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cn/network.h"
#include "kernel.h"
#include "platform/platform.h"
#include "tests/support/refserver_peer.h"
#include "tests/support/test_os.h"
#include "tests/support/net_test_env.h"

namespace {

const int kSeqId = 2001;  // echoed record: a 32-bit number and 12 bytes
const int kRecordLen = 16;

struct Options {
  int seconds = 10;
  int connections = 10;
  int window = 48;     // messages in flight per connection
  std::string script;  // reply script file for the server; empty: echo
};

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) {
      o->script = argv[++i];
      continue;
    }
    int* field = a == "--seconds"       ? &o->seconds
                 : a == "--connections" ? &o->connections
                 : a == "--window"      ? &o->window
                                        : nullptr;
    if (!field || i + 1 >= argc) return false;
    char* end = nullptr;
    long v = strtol(argv[++i], &end, 10);
    if (*end != '\0' || v < 1 || v > 100000) return false;
    *field = static_cast<int>(v);
  }
  return o->window <= 64 && o->connections <= 1000;
}

// The 12 pattern bytes of message seq of connection conn.
void Pattern(int conn, uint32_t seq, uint8_t* out) {
  uint32_t x = seq * 2654435761u ^ static_cast<uint32_t>(conn) * 40503u;
  for (int i = 0; i < 12; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
}

struct Conn {
  CNetwork* net = nullptr;
  bool keyed = false;
  uint32_t sent = 0;      // next sequence number to send
  uint32_t received = 0;  // next sequence number expected back
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Fail(const char* what, int conn, long a, long b) {
  fprintf(stderr, "net_soak: FAILED: connection %d: %s (%ld, %ld)\n", conn, what, a, b);
  return 1;
}

// Takes every message waiting on connection k and checks it.
int Drain(std::vector<Conn>& conns, int k) {
  Conn& c = conns[k];
  while (tagCSSvrPkg* p = c.net->RecvMsg()) {
    if (!c.keyed) {
      if (p->stHead.shMsgID != CS_MSG_GAME_KEY) return Fail("first message is not the key", k, p->stHead.shMsgID, 0);
      c.keyed = true;
      continue;
    }
    if (p->stHead.shMsgID != kSeqId) return Fail("unexpected message id", k, p->stHead.shMsgID, kSeqId);
    if (p->stHead.wBodyLen != kRecordLen) return Fail("record length", k, p->stHead.wBodyLen, kRecordLen);
    uint32_t seq;
    memcpy(&seq, p->abyBody, 4);
    if (seq != c.received) {
      const char* what = seq > c.received ? "message lost (a later one came first)"
                                          : "message duplicated or out of order";
      return Fail(what, k, static_cast<long>(seq), static_cast<long>(c.received));
    }
    if (seq >= c.sent) return Fail("echo of a message never sent", k, static_cast<long>(seq), c.sent);
    uint8_t want[12];
    Pattern(k, seq, want);
    if (memcmp(p->abyBody + 4, want, 12) != 0) return Fail("record corrupted", k, static_cast<long>(seq), 0);
    ++c.received;
    c.net->FreeRecvMsg(p);
  }
  if (c.net->GetState() != NETWORK_STATE_CONNECTED)
    return Fail("connection left the connected state", k, c.net->GetState(), c.net->GetLastErr());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseArgs(argc, argv, &opt)) {
    fprintf(stderr, "usage: net_soak [--seconds N] [--connections N (<= 1000)] [--window N (<= 64)] [--script FILE]\n");
    return 2;
  }
  testsupport::SetEnv("CN_BINARY_DIR", CN_SOAK_BINARY_DIR, false);
  SetClientLogFile(nullptr);
  if (!InitWinSock()) return Fail("socket library", -1, 0, 0);
  int status = 0;
  {
    testsupport::WorkDir work;
    if (!work.error().empty()) {
      fprintf(stderr, "net_soak: %s\n", work.error().c_str());
      return 1;
    }
    testsupport::RefServerPeer server;
    std::vector<std::string> serverOptions = {"--proto", work.DescriptionPath()};
    if (!opt.script.empty()) serverOptions.insert(serverOptions.end(), {"--script", opt.script});
    if (!server.Start(serverOptions)) {
      fprintf(stderr, "net_soak: the reference server did not start:\n%s\n", server.Log().c_str());
      return 1;
    }
    std::vector<Conn> conns(static_cast<size_t>(opt.connections));
    for (int k = 0; k < opt.connections && status == 0; ++k) {
      if (!CNetwork::Create(&conns[k].net, const_cast<char*>("127.0.0.1"), server.port(), nullptr))
        status = Fail("create", k, 0, 0);
    }
    const int64_t start = NowMs();
    for (int k = 0; k < opt.connections && status == 0; ++k) {
      Conn& c = conns[k];
      while (status == 0 && !c.keyed && NowMs() - start < 10000) {
        if (c.net->GetState() == NETWORK_STATE_CONNECTED) status = Drain(conns, k);
        cn::platform::SleepMs(1);
      }
      if (status == 0 && !c.keyed) status = Fail("no key message within 10 s", k, c.net->GetState(), 0);
    }

    const int64_t begin = NowMs(), end = begin + 1000LL * opt.seconds;
    uint8_t rec[kRecordLen];
    while (status == 0 && NowMs() < end) {
      for (int k = 0; k < opt.connections && status == 0; ++k) {
        Conn& c = conns[k];
        while (c.sent - c.received < static_cast<uint32_t>(opt.window)) {
          memcpy(rec, &c.sent, 4);  // host order: the codec carries it big-endian
          Pattern(k, c.sent, rec + 4);
          if (!c.net->SendMsg(kSeqId, rec, sizeof rec)) break;  // every send slot in use
          ++c.sent;
        }
        status = Drain(conns, k);
      }
    }
    // Everything sent must come back.
    const int64_t drainEnd = NowMs() + 10000;
    for (bool open = true; status == 0 && open && NowMs() < drainEnd;) {
      open = false;
      for (int k = 0; k < opt.connections && status == 0; ++k) {
        status = Drain(conns, k);
        open = open || conns[k].received != conns[k].sent;
      }
      if (open) cn::platform::SleepMs(1);
    }
    const double secs = (NowMs() - begin) / 1000.0;
    uint64_t total = 0;
    for (int k = 0; k < opt.connections && status == 0; ++k) {
      Conn& c = conns[k];
      total += c.received;
      if (c.received != c.sent)
        status = Fail("echoes missing at the end", k, c.sent - c.received, c.sent);
      else if (c.net->GetWritePkgs() != c.sent)
        status = Fail("write count", k, static_cast<long>(c.net->GetWritePkgs()), c.sent);
      else if (c.net->GetReadPkgs() != c.received + 1)  // the key message
        status = Fail("read count", k, static_cast<long>(c.net->GetReadPkgs()), c.received + 1);
    }
    if (status == 0)
      printf(
          "net_soak: ok, %d connections, %.1f s, %llu encrypted round trips (%.0f per second), none lost, "
          "duplicated, reordered or corrupted\n",
          opt.connections, secs, static_cast<unsigned long long>(total), total / secs);
    for (Conn& c : conns) CNetwork::Destroy(c.net);
  }
  UnInitWinSock();
  return status;
}
