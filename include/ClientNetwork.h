#pragma once
// ClientNetwork: the network module of the game client. This header gives the
// whole exported interface; the pieces live in include/cn/.
#include "cn/export.h"
#include "cn/package.h"   // package heads and records, limits, special ids
#include "cn/buffers.h"   // CRingBuffer, CPtrQueue
#include "cn/proxycfg.h"  // proxycfg
#include "cn/network.h"   // CNetwork, SPingInfo, InitWinSock, UnInitWinSock
#include "cn/login.h"     // CLoginSocket, SKIVUserData
#include "cn/bridge.h"    // CDummyNetwork, the shared-memory queues
#include "cn/version.h"   // GetModuleVersion
