// Sending through the bridge: one copy, from the caller's record into a free
// slot of the area this end sends in.
#include <cstring>
#include <mutex>

#include "bridge/area.h"
#include "cn/bridge.h"
#include "kernel.h"
#include "kernel/log_limit.h"
#include "platform/platform.h"

namespace {
// A refused call's line, limited to one a second with its count.
cn::kernel::LogLimit g_tooLongLog;
}  // namespace

bool CDummyNetwork::SendMsg(int id, void* data, int len) {
  if (GetState() != NETWORK_STATE_CONNECTED || !m_pSendPkgPool || !m_pSharedRecvView) return false;
  if (cn::bridge::AreasLost(m_hRecvMap, m_hSendMap)) return false;
  // The game sends in the send area, the other end in the receive area.
  cn::bridge::Area area = m_bServerEnd ? cn::bridge::RecvArea(m_pSharedRecvView) : cn::bridge::SendArea(m_pSendPkgPool);
  if (len < 0 || len > area.maxBody || (len > 0 && !data)) {
    // Writing past the slot is never acceptable: the body must fit.
    cn::kernel::WriteLogLimited(&g_tooLongLog, "bridge: SendMsg refused a body longer than its slot");
    return false;
  }
  // This end is the only taker of the free queue and the only giver of the
  // used queue (see bridge/area.h); only its own threads are kept apart.
  std::lock_guard<std::mutex> threads(cn::bridge::AreaThreads(area));
  int slot = cn::bridge::TakeFree(area);
  if (slot < 0) return false;  // no free slot (or a corrupt queue, logged): the message is not kept
  tagCSPkgHead* head = reinterpret_cast<tagCSPkgHead*>(cn::bridge::SlotAt(area, slot));
  head->wHeadLen = CS_PKG_HEAD_LEN;
  head->wBodyLen = static_cast<uint16_t>(len);
  head->shMsgID = static_cast<int16_t>(static_cast<uint16_t>(id));
  head->wCheckSum = 0;
  head->wCheckSum = HeadCheckSum(head);
  if (len > 0) memcpy(reinterpret_cast<char*>(head) + CS_PKG_HEAD_LEN, data, static_cast<size_t>(len));
  // A used queue that refuses the slot is corrupt (logged) and stays refused.
  // The slot is not given back to the free queue: the other process gives to
  // that queue, and a second giver would race it.
  const bool ok = cn::bridge::GiveUsed(area, slot);
  // An area cut short meanwhile took the package nowhere.
  return ok && !cn::bridge::AreasLost(m_hRecvMap, m_hSendMap);
}
