// Uses a little of every exported header of the installed module.
#include <ClientNetwork.h>
#include <kernel.h>

#include <cstdio>
#include <cstring>

int main() {
  CRingBuffer ring(1024);
  tagCSSvrPkg in;
  memset(&in, 0, sizeof in);
  in.stHead.wHeadLen = 16;
  in.stHead.wBodyLen = 4;
  in.stHead.shMsgID = 7;
  ring.WriteBuf(&in);
  tagCSSvrPkg out;
  if (!ring.ReadBuf(reinterpret_cast<char*>(&out)) || out.stHead.shMsgID != 7) {
    std::puts("consumer: ring buffer gave back the wrong record");
    return 1;
  }
  WriteLog("consumer: %s", "linked against the installed module");
  std::printf("consumer: ok (proxycfg is %u bytes)\n", static_cast<unsigned>(sizeof(proxycfg)));
  return 0;
}
