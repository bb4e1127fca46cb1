// The login socket's poll loop over a real loopback connection: the input is
// a script of what the account server sends (raw bytes, a well-formed reply
// to the current request or to another one, each cut where the input says)
// between the client's Update and GetResult calls, and of further LoginKIV
// calls on the same socket.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/cipher.h"
#include "login/login_wire.h"
#include "platform/platform.h"

namespace {

const char kPassword[] = "correct horse";
// MD5 of MD5 of kPassword: the key the replies are sealed under.
const unsigned char kKey[16] = {0x0E, 0x75, 0xE0, 0xCD, 0x51, 0x01, 0x65, 0x0B,
                                0x2B, 0x98, 0x41, 0x19, 0x50, 0x95, 0x9F, 0xA6};

namespace pf = cn::platform;

pf::Socket Listener() {
  static pf::Socket s = [] {
    uint16_t granted = 0;
    pf::SocketStartup(0x0202, &granted);
    return pf::SocketListen(pf::HostToNet32(0x7F000001u), 0, 8);
  }();
  return s;
}

// A reply for sequence seq: accepted with a record, or with the status given.
std::vector<unsigned char> Reply(uint16_t seq, uint8_t status, uint8_t t1) {
  std::vector<unsigned char> plain = {0x14, status};
  plain.resize(35, 7);
  plain[34] = t1;
  plain.resize(35 + t1 + 5, 'a');
  plain[39 + t1] = 0;
  std::vector<unsigned char> body(static_cast<size_t>(cn::crypto::PaddedLength(static_cast<int>(plain.size()))));
  int len = 0;
  cn::crypto::PaddedEncrypt(plain.data(), static_cast<int>(plain.size()), kKey, body.data(), len);
  const int total = 10 + len;
  std::vector<unsigned char> r = {
      static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total), 2, 0x0A, 9, 0x00, 0x37,
      static_cast<unsigned char>(seq >> 8),   static_cast<unsigned char>(seq)};
  r.insert(r.end(), body.begin(), body.begin() + len);
  r.push_back(3);
  return r;
}

void SendAll(pf::Socket s, const unsigned char* p, size_t n) {
  while (n > 0) {
    const int k = pf::SocketSend(s, p, static_cast<int>(n));
    if (k <= 0) return;
    p += k;
    n -= static_cast<size_t>(k);
  }
}

// Reads what the client sent so far; the last request's sequence in *seq.
void Drain(pf::Socket s, std::vector<unsigned char>* got, uint16_t* seq) {
  unsigned char buf[512];
  while (pf::SocketWaitReadable(s, 0) > 0) {
    const int n = pf::SocketRecv(s, buf, sizeof buf);
    if (n <= 0) break;
    got->insert(got->end(), buf, buf + n);
  }
  if (got->size() >= 62) {
    const size_t last = (got->size() / 62 - 1) * 62;
    *seq = static_cast<uint16_t>(((*got)[last + 7] << 8) | (*got)[last + 8]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pf::Socket listener = Listener();
  if (listener == pf::kInvalidSocket) return 0;
  CLoginSocket login;
  login.Init(const_cast<char*>("127.0.0.1"), pf::SocketLocalPort(listener), nullptr);
  if (!login.Connect()) return 0;
  const pf::Socket server = pf::SocketAccept(listener);
  if (server == pf::kInvalidSocket) return 0;
  std::vector<unsigned char> got;
  uint16_t seq = 0;
  login.LoginKIV(20071, reinterpret_cast<const unsigned char*>(kPassword), LOGIN_PASSWORD_TEXT);
  size_t i = 0;
  for (int steps = 0; i < size && steps < 64; ++steps) {
    const uint8_t op = data[i++];
    login.Update();
    Drain(server, &got, &seq);
    std::vector<unsigned char> bytes;
    switch (op & 7) {
      case 0:
      case 1: {  // raw bytes of the input
        const size_t n = (op >> 3) + 1u < size - i ? (op >> 3) + 1u : size - i;
        bytes.assign(data + i, data + i + n);
        i += n;
        break;
      }
      case 2:  // the reply to the current request
        bytes = Reply(seq, 0, static_cast<uint8_t>(op >> 3));
        break;
      case 3:  // a reply to another request
        bytes = Reply(static_cast<uint16_t>(seq - 1 - (op >> 5)), static_cast<uint8_t>(op >> 3 & 3), 5);
        break;
      case 4:  // a refusal of the current request
        bytes = Reply(seq, 1, 0);
        break;
      case 5:  // a new login on the same socket
        login.LoginKIV(20071, reinterpret_cast<const unsigned char*>(kPassword), LOGIN_PASSWORD_TEXT);
        break;
      default:  // the judge, as the game polls it
        login.GetResult();
        login.GetFailReason();
        login.GetKIVUsrData();
        break;
    }
    // Sent in two pieces, cut where the next input byte says.
    if (!bytes.empty()) {
      const size_t cut = i < size ? data[i++] % (bytes.size() + 1) : bytes.size();
      SendAll(server, bytes.data(), cut);
      login.Update();
      SendAll(server, bytes.data() + cut, bytes.size() - cut);
    }
    for (int k = 0; k < 2; ++k) login.Update();
    login.GetResult();
  }
  login.GetFailReason();
  // The server end closes first, so that the client's ports do not wait.
  pf::SocketClose(server);
  login.Close();
  return 0;
}
