// The whole receive chain of a real connection, from bytes on a loopback
// socket to RecvMsg: the fuzzer plays the game server. A real CNetwork
// connects to a listener of this process; the input becomes packages (framed,
// and encrypted under the key the connection holds at that moment, as a
// server would), raw bytes or packages with fuzzed heads, sent in the batches
// the input marks. After each batch the game's side waits until the worker
// has read every byte and counted every complete package, then takes them
// with RecvMsg: the split, the decryption, Unpack, the key of message 1028,
// the delay of ping 1 and the stamp of message 1059 all run as in the game.
//
// Checks: every complete package of the stream is counted; what RecvMsg
// hands out is a package that was sent, in order, never one twice, with a
// sound head; a key message that is delivered installs its key.
//
// Input: records of [kind][id: 2 bytes][length: 2 bytes][payload]. Kind bits
// 0-1: 0 framed and encrypted when the id is encrypted, 1 framed as it is,
// 2 the payload as raw stream bytes, 3 a head whose lengths are the first 4
// payload bytes; bit 2: the batch ends after this record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "cn/network.h"
#include "codec/protocol_facts.h"
#include "crypto/cipher.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/platform.h"
#include "tools/protoc/protoc_cli.h"

namespace {

// Fixed records, easy to predict: numbers big-endian on the wire, byte
// arrays as they stand, and one record with a counted array of strings.
const char kSchema[] = R"(<?xml version="1.0"?>
<protocol name="chain">
  <struct name="SPing"><field name="dwZero" type="uint"/><field name="dwTick" type="uint"/></struct>
  <struct name="SKey"><field name="dwA" type="uint"/><field name="dwB" type="uint"/>
    <field name="abyKey" type="uchar" count="16"/></struct>
  <struct name="SStamp"><field name="dwSeq" type="uint"/><field name="dwServer" type="uint"/>
    <field name="dwRecv" type="uint"/></struct>
  <struct name="SBlob"><field name="abyData" type="uchar" count="16"/></struct>
  <struct name="SItem"><field name="wA" type="ushort"/><field name="szName" type="string" size="16"/></struct>
  <struct name="SVar"><field name="byCount" type="uchar"/>
    <field name="astItems" type="SItem" count="byCount" max="8"/></struct>
  <struct name="SWide"><field name="abyData" type="uchar" count="40000"/></struct>
  <library id="1" name="server">
    <message id="1" name="pong" type="SPing"/>
    <message id="1028" name="key" type="SKey"/>
    <message id="1059" name="stamp" type="SStamp"/>
    <message id="1001" name="plain" type="SBlob"/>
    <message id="2000" name="blob" type="SBlob"/>
    <message id="2003" name="var" type="SVar"/>
    <message id="2002" name="wide" type="SWide"/>
  </library>
  <library id="2" name="client">
    <message id="1" name="ping" type="SPing"/>
  </library>
</protocol>
)";

// Ids that travel without encryption from the server.
bool Plain(int16_t id) { return !cn::codec::EncryptedToClient(id); }

void Put16(std::vector<uint8_t>* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}

void Frame(std::vector<uint8_t>* out, int16_t id, uint16_t headLen, uint16_t bodyLen, const uint8_t* body, size_t n) {
  Put16(out, headLen);
  Put16(out, bodyLen);
  Put16(out, static_cast<uint16_t>(id));
  for (int i = 0; i < 8; ++i) out->push_back(0);
  Put16(out, static_cast<uint16_t>(headLen ^ bodyLen ^ static_cast<uint16_t>(id)));
  out->insert(out->end(), body, body + n);
}

bool WaitFor(bool (*pred)(CNetwork*, uint64_t), CNetwork* net, uint64_t arg, int ms) {
  for (int i = 0; i < ms * 10; ++i) {
    if (pred(net, arg)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return pred(net, arg);
}

bool SendAll(cn::platform::Socket s, const std::vector<uint8_t>& b) {
  size_t off = 0;
  while (off < b.size()) {
    int n = cn::platform::SocketSend(s, b.data() + off, static_cast<int>(b.size() - off));
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Packages the worker can split off the stream (16-byte heads, bodies up to
// the server's limit): the count it must reach, and the ids in order.
void Complete(const std::vector<uint8_t>& stream, std::vector<int16_t>* ids) {
  ids->clear();
  size_t pos = 0;
  while (stream.size() - pos >= 16) {
    const uint8_t* h = stream.data() + pos;
    if ((h[0] << 8 | h[1]) != 16) return;
    size_t body = static_cast<size_t>(h[2] << 8 | h[3]);
    if (body > CS_SVR_MAX_BODY_LEN) return;
    if (stream.size() - pos < 16 + body) return;
    ids->push_back(static_cast<int16_t>(h[4] << 8 | h[5]));
    pos += 16 + body;
  }
}

cn::platform::Socket Listener(uint16_t* port) {
  static cn::platform::Socket s = cn::platform::SocketListen(cn::platform::DottedToAddress("127.0.0.1"), 0, 8);
  *port = s == cn::platform::kInvalidSocket ? 0 : cn::platform::SocketLocalPort(s);
  return s;
}

bool Setup() {
  fuzzsupport::QuietLog();
  fuzzsupport::EnterTempDir("chain");
  std::vector<char> desc;
  std::string error;
  if (!cn::tool::protoc::CompileSchemaText(kSchema, "chain.xml", 0, &desc, nullptr, &error)) return false;
  return mkdir("protocol", 0755) == 0 && fuzzsupport::WriteFile("protocol/ov_cproto.bin", desc.data(), desc.size()) &&
         InitWinSock();
}

// The game's side: takes up to n messages and checks each against the ids
// still expected, in order.
void Take(CNetwork* net, size_t n, const std::vector<int16_t>& ids, size_t* next) {
  for (size_t k = 0; k < n; ++k) {
    tagCSSvrPkg* p = net->RecvMsg();
    if (!p) continue;  // dropped (not decodable) or nothing there
    if (p->stHead.wHeadLen != CS_PKG_HEAD_LEN || p->stHead.wBodyLen > CS_SVR_MAX_BODY_LEN) __builtin_trap();
    // Delivered packages are a subsequence of the stream's: no reordering,
    // nothing twice.
    while (*next < ids.size() && ids[*next] != p->stHead.shMsgID) ++*next;
    if (*next == ids.size()) __builtin_trap();
    ++*next;
    if (p->stHead.shMsgID == CS_MSG_GAME_KEY && p->stHead.wBodyLen >= CS_GAME_KEY_OFFSET + CS_GAME_KEY_LEN &&
        memcmp(net->GetGameKey(), p->abyBody + CS_GAME_KEY_OFFSET, CS_GAME_KEY_LEN) != 0)
      __builtin_trap();
    if (p->stHead.shMsgID == CS_MSG_PING) (void)net->GetDelay();
    net->FreeRecvMsg(p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) abort();
  if (size > 0x10000) return 0;
  uint16_t port = 0;
  cn::platform::Socket listener = Listener(&port);
  if (listener == cn::platform::kInvalidSocket) abort();

  CNetwork* net = nullptr;
  char addr[] = "127.0.0.1";
  if (!CNetwork::Create(&net, addr, port, nullptr)) abort();
  if (cn::platform::SocketWaitReadable(listener, 5 * 1000 * 1000) != 1) abort();
  cn::platform::Socket peer = cn::platform::SocketAccept(listener);
  if (peer == cn::platform::kInvalidSocket) abort();
  auto connected = [](CNetwork* n, uint64_t) { return n->GetState() == NETWORK_STATE_CONNECTED; };
  if (!WaitFor(connected, net, 0, 5000)) abort();

  std::vector<uint8_t> stream, batch;  // all bytes sent; the batch not yet sent
  std::vector<int16_t> ids;
  size_t next = 0, taken = 0;
  size_t pos = 0;
  bool streamBad = false;
  std::vector<uint8_t> sealed(CS_SVR_MAX_BODY_LEN + 32);
  while (pos < size && !streamBad) {
    if (size - pos < 5) break;
    const uint8_t kind = data[pos];
    const int16_t id = static_cast<int16_t>(data[pos + 1] << 8 | data[pos + 2]);
    size_t len = static_cast<size_t>(data[pos + 3] << 8 | data[pos + 4]);
    pos += 5;
    if (len > size - pos) len = size - pos;
    const uint8_t* payload = data + pos;
    pos += len;
    switch (kind & 3) {
      case 0:
        if (!Plain(id) && len + 24 <= sealed.size()) {
          int out = 0;
          cn::crypto::PaddedEncrypt(payload, static_cast<int>(len),
                                    reinterpret_cast<const unsigned char*>(net->GetGameKey()), sealed.data(), out);
          if (out <= CS_SVR_MAX_BODY_LEN) {
            Frame(&batch, id, 16, static_cast<uint16_t>(out), sealed.data(), static_cast<size_t>(out));
            break;
          }
        }
        if (len <= CS_SVR_MAX_BODY_LEN) Frame(&batch, id, 16, static_cast<uint16_t>(len), payload, len);
        break;
      case 1:
        if (len <= CS_SVR_MAX_BODY_LEN) Frame(&batch, id, 16, static_cast<uint16_t>(len), payload, len);
        break;
      case 2:
        batch.insert(batch.end(), payload, payload + len);
        break;
      default:
        if (len >= 4)
          Frame(&batch, id, static_cast<uint16_t>(payload[0] << 8 | payload[1]),
                static_cast<uint16_t>(payload[2] << 8 | payload[3]), payload + 4, len - 4);
        break;
    }
    if (!(kind & 4) && pos < size) continue;
    // End of a batch: send it, let the worker read and split all of it, and
    // take what it delivered. Keys of this batch's key messages apply from
    // the next batch on, as they would for a server that waits for a reply.
    if (batch.empty()) continue;
    stream.insert(stream.end(), batch.begin(), batch.end());
    if (!SendAll(peer, batch)) break;
    batch.clear();
    Complete(stream, &ids);
    auto allRead = [](CNetwork* n, uint64_t bytes) {
      return n->GetReadBytes() >= static_cast<double>(bytes) || n->GetState() == NETWORK_STATE_FAILED;
    };
    if (!WaitFor(allRead, net, stream.size(), 5000)) __builtin_trap();  // bytes lost
    auto allCounted = [](CNetwork* n, uint64_t count) {
      return n->GetReadPkgs() >= count || n->GetState() == NETWORK_STATE_FAILED;
    };
    if (!WaitFor(allCounted, net, ids.size(), 5000)) __builtin_trap();  // complete packages not counted
    if (net->GetState() == NETWORK_STATE_FAILED) streamBad = true;
    Take(net, ids.size() - taken, ids, &next);
    taken = ids.size();
  }
  if (net->GetReadPkgs() > ids.size()) __builtin_trap();  // counted more than was complete
  cn::platform::SocketClose(peer);
  auto ended = [](CNetwork* n, uint64_t) { return n->GetState() != NETWORK_STATE_CONNECTED; };
  WaitFor(ended, net, 0, 5000);
  Take(net, ids.size() + 1, ids, &next);
  CNetwork::Destroy(net);
  return 0;
}
