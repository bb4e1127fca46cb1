// A tiny game that uses the installed module: one piece of every exported
// header, the connection's virtual interface across the library boundary
// included. Exit status 0 only when each piece behaves.
#include <ClientNetwork.h>
#include <kernel.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
int Fail(const char* what) {
  std::printf("consumer: %s\n", what);
  return 1;
}
}  // namespace

int main() {
  CRingBuffer ring(1024);
  tagCSSvrPkg in;
  memset(&in, 0, sizeof in);
  in.stHead.wHeadLen = 16;
  in.stHead.wBodyLen = 4;
  in.stHead.shMsgID = 7;
  ring.WriteBuf(&in);
  tagCSSvrPkg out;
  if (!ring.ReadBuf(reinterpret_cast<char*>(&out)) || out.stHead.shMsgID != 7)
    return Fail("the ring buffer gave back the wrong record");

  if (NormalizePath("/Data/Package.CFG") != "data\\package.cfg") return Fail("NormalizePath");
  const unsigned long seq = CLoginSocket::GetNextSeq();
  if (CLoginSocket::GetNextSeq() != seq + 1) return Fail("login sequence numbers");

  // No description here (no data/package.cfg, no protocol/), so the worker
  // fails before it would connect: the state and the error come back through
  // the exported class.
  if (!InitWinSock()) return Fail("InitWinSock");
  CNetwork* net = nullptr;
  if (!CNetwork::Create(&net, const_cast<char*>("127.0.0.1"), 9, nullptr) || !net) return Fail("CNetwork::Create");
  for (int i = 0; i < 2000 && net->GetState() != NETWORK_STATE_FAILED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool failedAsExpected = net->GetState() == NETWORK_STATE_FAILED &&
                                net->GetLastErr() == NETWORK_ERR_INIT_NEW_NET_MSG_FAILED;
  const bool refused = !net->SendMsg(1000, nullptr, 0) && net->RecvMsg() == nullptr;
  CNetwork::Destroy(net);
  UnInitWinSock();
  if (!failedAsExpected) return Fail("a connection without a description did not fail with its error");
  if (!refused) return Fail("a failed connection took a message");

  bool (*createBridge)(CNetwork**, bool) = &CDummyNetwork::CreateDummy;
  if (!createBridge || VORN_CM_CLIENT_READY != 1) return Fail("the bridge's exports");

  // The library loaded at run time is the release the package was found as
  // (CMake's package version, or pkg-config's --modversion).
  if (std::strcmp(GetModuleVersion(), CN_EXPECTED_VERSION) != 0) {
    std::printf("consumer: the library says version %s, the package %s\n", GetModuleVersion(), CN_EXPECTED_VERSION);
    return 1;
  }

  WriteLog("consumer: %s", "linked against the installed module");
  std::printf("consumer: ok, version %s (proxycfg is %u bytes)\n", GetModuleVersion(),
              static_cast<unsigned>(sizeof(proxycfg)));
  return 0;
}
