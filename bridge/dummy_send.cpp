// Sending through the bridge: one copy, from the caller's record into a free
// slot of the area this end sends in.
#include <cstring>

#include "bridge/area.h"
#include "cn/bridge.h"
#include "kernel.h"
#include "platform/platform.h"

bool CDummyNetwork::SendMsg(int id, void* data, int len) {
  if (GetState() != NETWORK_STATE_CONNECTED || !m_pSendPkgPool || !m_pSharedRecvView) return false;
  // The game sends in the send area under the send lock; the other end in
  // the receive area under the receive lock.
  cn::bridge::Area area = m_bServerEnd ? cn::bridge::RecvArea(m_pSharedRecvView) : cn::bridge::SendArea(m_pSendPkgPool);
  cn::platform::NamedLock lock = static_cast<cn::platform::NamedLock>(m_bServerEnd ? m_hRecvMute : m_hSendMute);
  if (len < 0 || len > area.maxBody || (len > 0 && !data)) {
    // Writing past the slot is never acceptable: the body must fit.
    WriteLogOnce("bridge: SendMsg refused a body longer than its slot");
    return false;
  }
  const int got = cn::platform::NamedLockWaitFor(lock, cn::bridge::kCallLockMs);
  if (got != 1) {
    // Held too long (the other process is stopped in it, or wrote a foreign
    // owner into it): as if no slot were free, and the next call tries
    // again. A lock left unusable is never worked around: without it the
    // queues would be changed under the other process's feet.
    WriteLogOnce(got == 0 ? "bridge: the area lock was held too long; SendMsg gave up"
                          : "bridge: the area lock cannot be taken");
    return false;
  }
  int slot = cn::bridge::TakeFree(area);
  if (slot < 0) {
    cn::platform::NamedLockRelease(lock);
    return false;  // no free slot (or a corrupt queue, logged): the message is not kept
  }
  tagCSPkgHead* head = reinterpret_cast<tagCSPkgHead*>(cn::bridge::SlotAt(area, slot));
  head->wHeadLen = CS_PKG_HEAD_LEN;
  head->wBodyLen = static_cast<uint16_t>(len);
  head->shMsgID = static_cast<int16_t>(static_cast<uint16_t>(id));
  head->wCheckSum = 0;
  head->wCheckSum = HeadCheckSum(head);
  if (len > 0) memcpy(reinterpret_cast<char*>(head) + CS_PKG_HEAD_LEN, data, static_cast<size_t>(len));
  bool ok = cn::bridge::GiveUsed(area, slot);
  // A used queue that refuses the slot is corrupt (logged) and stays refused.
  // The slot is not given back to the free queue: the other process gives to
  // that queue without a lock, and a second giver would race it.
  cn::platform::NamedLockRelease(lock);
  return ok;
}
