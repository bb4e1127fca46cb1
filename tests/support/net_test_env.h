#pragma once
// Helpers for the connection's tests: a working directory holding the
// protocol description, a tiny loopback server with exact control over the
// bytes, a derived connection that shows its members, and polling.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cn/network.h"
#include "platform/platform.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/process.h"
#include "tests/support/test_os.h"
#include "tools/protoc/protoc_cli.h"

namespace testsupport {

typedef std::vector<uint8_t> Bytes;

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls pred every millisecond until it holds or timeoutMs have passed.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  int64_t end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// After the game has taken the last package of an ended connection: polls
// RecvMsg, which must give nothing more, until the state is failed (true) or
// timeoutMs have passed.
inline bool NothingMoreThenFailed(CNetwork* net, int timeoutMs) {
  bool more = false;
  const bool failed = WaitFor(
      [&] {
        if (net->RecvMsg() != nullptr) more = true;
        return net->GetState() == NETWORK_STATE_FAILED;
      },
      timeoutMs);
  return failed && !more;
}

// The schema of the unit tests: fixed-size records whose encoding is easy to
// predict (numbers big-endian, byte arrays as they stand).
inline const char* TestSchema() {
  return R"(<?xml version="1.0"?>
<protocol name="nettest">
  <struct name="SPing"><field name="dwZero" type="uint"/><field name="dwTick" type="uint"/></struct>
  <struct name="SKey"><field name="dwA" type="uint"/><field name="dwB" type="uint"/>
    <field name="abyKey" type="uchar" count="16"/></struct>
  <struct name="SBlob"><field name="abyData" type="uchar" count="16"/></struct>
  <struct name="SSeq"><field name="dwSeq" type="uint"/><field name="abyPad" type="uchar" count="12"/></struct>
  <struct name="SHuge"><field name="abyData" type="uchar" count="16375"/></struct>
  <struct name="SFull"><field name="abyData" type="uchar" count="16374"/></struct>
  <struct name="SWide"><field name="abyData" type="uchar" count="40000"/></struct>
  <struct name="SKilo"><field name="dwSeq" type="uint"/><field name="abyData" type="uchar" count="1020"/></struct>
  <library id="1" name="server">
    <message id="1" name="pong" type="SPing"/>
    <message id="1028" name="key" type="SKey"/>
    <message id="1059" name="stamp" type="SBlob"/>
    <message id="2000" name="blob" type="SBlob"/>
    <message id="2001" name="seq" type="SSeq"/>
    <message id="2002" name="wide" type="SWide"/>
    <message id="2006" name="kilo" type="SKilo"/>
    <message id="1001" name="m1001" type="SBlob"/>
    <message id="1006" name="m1006" type="SBlob"/>
    <message id="1022" name="m1022" type="SBlob"/>
    <message id="1023" name="m1023" type="SBlob"/>
    <message id="1064" name="m1064" type="SBlob"/>
    <message id="1612" name="m1612" type="SBlob"/>
  </library>
  <library id="2" name="client">
    <message id="1" name="ping" type="SPing"/>
    <message id="2000" name="blob" type="SBlob"/>
    <message id="2001" name="seq" type="SSeq"/>
    <message id="2003" name="huge" type="SHuge"/>
    <message id="2004" name="full" type="SFull"/>
    <message id="1001" name="m1001" type="SBlob"/>
    <message id="1006" name="m1006" type="SBlob"/>
    <message id="1022" name="m1022" type="SBlob"/>
    <message id="1023" name="m1023" type="SBlob"/>
    <message id="1059" name="m1059" type="SBlob"/>
    <message id="1064" name="m1064" type="SBlob"/>
    <message id="1612" name="m1612" type="SBlob"/>
  </library>
</protocol>
)";
}

// A temporary working directory with protocol/ov_cproto.bin, entered for the
// life of the object (the connection loads the description relative to the
// current directory).
class WorkDir {
 public:
  // schemaPath empty: the unit tests' schema; withDescription false leaves
  // the description out.
  explicit WorkDir(bool withDescription = true, const std::string& schemaPath = "") {
    old_ = testsupport::CurrentDir();
    testsupport::MakeDir(dir_.path() + "/protocol");
    if (withDescription) {
      std::string err;
      bool ok = schemaPath.empty()
                    ? cn::tool::protoc::CompileSchemaText(TestSchema(), "nettest.xml", 0, &desc_, nullptr, &err)
                    : cn::tool::protoc::CompileSchemaFile(schemaPath, 0, &desc_, nullptr, &err);
      if (!ok) error_ = err.empty() ? "schema does not compile" : err;
      FILE* f = fopen(DescriptionPath().c_str(), "wb");
      if (f) {
        fwrite(desc_.data(), 1, desc_.size(), f);
        fclose(f);
      }
    }
    if (!testsupport::ChangeDir(dir_.path())) error_ = "chdir failed";
  }
  ~WorkDir() {
    if (!old_.empty() && !testsupport::ChangeDir(old_)) perror("chdir");
  }
  std::string DescriptionPath() const { return dir_.path() + "/protocol/ov_cproto.bin"; }
  const std::string& error() const { return error_; }

 private:
  testsupport::TempDir dir_{"cn-net"};
  std::string old_;
  std::vector<char> desc_;
  std::string error_;
};

// What a connection still held when its destructor ran (after Close).
struct Held {
  bool socket = true, sendBuf = true, recvBuf = true, slotPool = true, codecs = true, lock = true;
  int lastNetErr = -12345;  // GetLastNetErr() at the end
};

// A connection made the way a derived connection makes one, so that tests can
// look at its members and step into the worker at a chosen moment.
class TestNet : public CNetwork {
 public:
  static TestNet* Make(const char* addr, int port, proxycfg* proxy = nullptr, Held* heldAtDestruction = nullptr) {
    TestNet* n = new TestNet(const_cast<char*>(addr), port, proxy);
    n->held_ = heldAtDestruction;
    if (!n->Init()) return nullptr;
    return n;
  }
  // Runs once on the worker thread, right after the worker has handed a
  // copied send slot back (inside a transfer step). Set it before the first
  // message is sent.
  void OnSlotReturned(std::function<void(TestNet*)> hook) { hook_ = std::move(hook); }

  using CNetwork::AddSendMsgBuf;
  using CNetwork::GetSendMsgBuf;
  using CNetwork::m_hSocket;
  using CNetwork::m_nConnAttempts;
  using CNetwork::m_pProxyCfg;
  using CNetwork::m_pRecvNetMsg;
  using CNetwork::m_pSendBuf;
  using CNetwork::m_pSendNetMsg;
  using CNetwork::m_pSendPkgPool;
  using CNetwork::m_szServerAddr;
  using CNetwork::m_wPort;
  using CNetwork::SetState;

  void FreeSendMsgBuf(tagCSCltPkg* pkg) override {
    CNetwork::FreeSendMsgBuf(pkg);
    if (hook_) {
      std::function<void(TestNet*)> once = std::move(hook_);
      hook_ = nullptr;
      once(this);
    }
  }

 protected:
  ~TestNet() override {
    if (!held_) return;
    held_->socket = m_hSocket != ~uintptr_t(0);
    held_->sendBuf = m_pSendBuf != nullptr;
    held_->recvBuf = m_pRecvBuf != nullptr;
    held_->slotPool = m_pSendPkgPool != nullptr;
    held_->codecs = m_pRecvNetMsg != nullptr || m_pSendNetMsg != nullptr;
    held_->lock = m_pLock != nullptr;
    held_->lastNetErr = GetLastNetErr();
  }

 private:
  TestNet(char* const addr, int port, proxycfg* proxy) : CNetwork(addr, port, proxy) {}
  std::function<void(TestNet*)> hook_;
  Held* held_ = nullptr;
};

// Big-endian helpers for building wire bytes by hand.
inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, uint16_t(v >> 16));
  Put16(b, uint16_t(v));
}
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A package in wire form with the given body.
inline Bytes WirePkg(int16_t id, const Bytes& body, uint16_t headLen = 16, int bodyLenField = -1) {
  uint16_t bodyLen = bodyLenField < 0 ? uint16_t(body.size()) : uint16_t(bodyLenField);
  Bytes b;
  Put16(b, headLen);
  Put16(b, bodyLen);
  Put16(b, uint16_t(id));
  for (int i = 0; i < 8; ++i) b.push_back(0);
  Put16(b, uint16_t(headLen ^ bodyLen ^ uint16_t(id)));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// One package read from the client.
struct Pkg {
  uint16_t headLen = 0, bodyLen = 0, checksum = 0;
  int16_t id = 0;
  Bytes reserved, body;
};

// A loopback server for one client at a time with exact control over bytes.
class RawServer {
 public:
  explicit RawServer(int backlog = 8) : listener_(backlog) {
    if (!listener_.listening())
      fprintf(stderr, "RawServer: no listening socket (error %d)\n", cn::platform::SocketLastError());
  }
  ~RawServer() {
    for (cn::platform::Socket s : clients_) cn::platform::SocketClose(s);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  uint16_t port() const { return listener_.port(); }
  // Accepts the next client; false when none came within timeoutMs.
  bool Accept(int timeoutMs = 5000) {
    cn::platform::Socket s = listener_.Accept(timeoutMs);
    if (s == cn::platform::kInvalidSocket) return false;
    clients_.push_back(s);
    return true;
  }
  int accepted() const { return int(clients_.size()); }
  cn::platform::Socket fd() const { return clients_.empty() ? cn::platform::kInvalidSocket : clients_.back(); }
  bool Send(const Bytes& b) { return testsupport::SendAll(fd(), b.data(), b.size()); }
  // Reads exactly n bytes; false on time-out or end of stream.
  bool Recv(Bytes* out, size_t n, int timeoutMs = 5000) {
    out->assign(n, 0);
    size_t got = 0;
    int64_t end = NowMs() + timeoutMs;
    while (got < n) {
      int left = int(end - NowMs());
      if (left <= 0 || !testsupport::WaitReadable(fd(), left)) return false;
      size_t want = n - got < (1u << 20) ? n - got : (1u << 20);
      int r = cn::platform::SocketRecv(fd(), out->data() + got, int(want));
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  bool RecvPkg(Pkg* pkg, int timeoutMs = 5000) {
    Bytes head;
    if (!Recv(&head, 16, timeoutMs)) return false;
    pkg->headLen = uint16_t(head[0] << 8 | head[1]);
    pkg->bodyLen = uint16_t(head[2] << 8 | head[3]);
    pkg->id = int16_t(head[4] << 8 | head[5]);
    pkg->reserved.assign(head.begin() + 6, head.begin() + 14);
    pkg->checksum = uint16_t(head[14] << 8 | head[15]);
    return Recv(&pkg->body, pkg->bodyLen, timeoutMs);
  }
  // True when nothing arrives for ms milliseconds.
  bool Quiet(int ms) { return cn::platform::SocketWaitReadable(fd(), long(ms) * 1000) == 0; }
  // True when the client closed its end within timeoutMs.
  bool SeesClose(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    char buf[4096];
    while (NowMs() < end) {
      if (testsupport::WaitReadable(fd(), 10) && cn::platform::SocketRecv(fd(), buf, sizeof buf) <= 0) return true;
    }
    return false;
  }
  void CloseClient() {
    if (clients_.empty()) return;
    cn::platform::SocketClose(clients_.back());
    clients_.pop_back();
  }
  // Closes the last client's socket with a reset instead.
  void AbortClient() {
    if (clients_.empty()) return;
    cn::platform::SocketAbort(clients_.back());
    clients_.pop_back();
  }

 private:
  testsupport::LoopbackListener listener_;
  std::vector<cn::platform::Socket> clients_;
};

}  // namespace testsupport
