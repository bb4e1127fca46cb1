// Names of the shared objects and the codes the two processes exchange with
// the registered window message (the message number itself is set at module
// load, in kernel/module.cpp).
#include "cn/bridge.h"
#include "platform/platform.h"

const char* const VORNRecvMsgMute = "VORNRecvMsgMute";
const char* const VORNSendMsgMute = "VORNSendMsgMute";
const char* const VORNRecvMsgShareName = "VORNRecvMsgData";
const char* const VORNSendMsgShareName = "VORNSendMsgData";

const int VORN_CM_CLIENT_READY = 1;
const int VORN_CM_GMTOOL_LOGOUT = 2;
const int VORN_CM_CLIENT_CLOSE = 3;

void SetBridgeNamePrefix(const char* prefix) { cn::platform::SetSharedNamePrefix(prefix); }

const char* GetBridgeNamePrefix() { return cn::platform::SharedNamePrefix(); }
