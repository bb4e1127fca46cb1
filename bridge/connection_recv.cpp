// Receiving through the bridge: the package is copied, once its head has been
// checked, from the shared slot into this bridge's private copy of that slot,
// and the game reads the copy. The other process can write the shared slot at
// any moment; what it writes after the check never reaches the game. The
// shared slot stays with this end until FreeRecvMsg gives it back.
#include <cstring>
#include <mutex>

#include "bridge/area.h"
#include "cn/bridge.h"
#include "kernel.h"
#include "kernel/log_limit.h"
#include "platform/platform.h"

namespace {

// The lines of a call that met a fault of the other process, each limited
// to one a second with its count.
cn::kernel::LogLimit g_heldSlotLog, g_badHeadLog, g_foreignFreeLog;

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The private copies as an area of their own, for the slot arithmetic.
cn::bridge::Area CopiesOf(const cn::bridge::Area& from, uint8_t* copies) {
  cn::bridge::Area a = from;
  a.view = reinterpret_cast<char*>(copies);
  return a;
}

}  // namespace

tagCSSvrPkg* CDummyNetwork::RecvMsg() {
  if (GetState() != NETWORK_STATE_CONNECTED || !m_pSendPkgPool || !m_pSharedRecvView || !m_pRecvCopies) return nullptr;
  if (cn::bridge::AreasLost(m_hRecvMap, m_hSendMap)) return nullptr;
  // The game receives from the receive area, the other end from the send
  // area. This end is the only taker of that used queue (see bridge/area.h).
  cn::bridge::Area area = m_bServerEnd ? cn::bridge::SendArea(m_pSendPkgPool) : cn::bridge::RecvArea(m_pSharedRecvView);
  // Polling an empty queue takes no lock: the game polls every frame.
  if (cn::bridge::UsedLooksEmpty(area)) {
    cn::bridge::AreasLost(m_hRecvMap, m_hSendMap);  // logs an area found cut short just now
    return nullptr;
  }
  std::unique_lock<std::mutex> threads(cn::bridge::AreaThreads(area));
  int slot = cn::bridge::TakeUsed(area);
  if (slot < 0) return nullptr;
  const tagCSSvrPkg* shared = reinterpret_cast<const tagCSSvrPkg*>(cn::bridge::SlotAt(area, slot));
  // The head was written by the other process: read it once and check it.
  tagCSPkgHead head;
  memcpy(&head, &shared->stHead, sizeof head);
  const uint64_t bit = uint64_t{1} << slot;
  if (m_qwHeld.load() & bit) {
    // The other process queued a slot that this end still holds: handing it
    // out again would give the caller one slot as two packages.
    cn::kernel::WriteLogLimited(&g_heldSlotLog, "bridge: used queue names a slot this end still holds; dropped");
    return nullptr;
  }
  if (!cn::bridge::HeadFits(area, head)) {
    // A fixed text: the other process chooses the numbers.
    cn::kernel::WriteLogLimited(&g_badHeadLog, "bridge: package with a bad head length or body length dropped");
    cn::bridge::GiveFree(area, slot);
    return nullptr;
  }
  m_qwHeld.fetch_or(bit);
  threads.unlock();
  // The slot is this end's now, and the copy is made from the checked head:
  // exactly its body length, which fits the copy.
  tagCSSvrPkg* pkg = reinterpret_cast<tagCSSvrPkg*>(cn::bridge::SlotAt(CopiesOf(area, m_pRecvCopies), slot));
  memcpy(&pkg->stHead, &head, sizeof head);
  memcpy(pkg->abyBody, shared->abyBody, head.wBodyLen);
  if (cn::bridge::AreasLost(m_hRecvMap, m_hSendMap)) {
    // Cut short meanwhile: what was read is zeros, not the package.
    m_qwHeld.fetch_and(~bit);
    return nullptr;
  }
  if (!m_bServerEnd) {
    if (head.shMsgID == CS_MSG_GAME_KEY && head.wBodyLen >= CS_GAME_KEY_OFFSET + CS_GAME_KEY_LEN) {
      InstallGameKey(pkg->abyBody + CS_GAME_KEY_OFFSET);
    } else if (head.shMsgID == CS_MSG_PING && head.wBodyLen >= 8) {
      // The bridge has no worker to advance the step tick, so the tick is
      // read here; the answer carries the tick it was sent with.
      m_dwDelay = cn::platform::TickCount() - ReadU32(pkg->abyBody + 4);
    }
  }
  return pkg;
}

void CDummyNetwork::FreeRecvMsg(tagCSSvrPkg* pkg) {
  if (!pkg || !m_pSendPkgPool || !m_pSharedRecvView || !m_pRecvCopies) return;
  if (cn::bridge::AreasLost(m_hRecvMap, m_hSendMap)) return;
  cn::bridge::Area area = m_bServerEnd ? cn::bridge::SendArea(m_pSendPkgPool) : cn::bridge::RecvArea(m_pSharedRecvView);
  int slot = cn::bridge::SlotIndex(CopiesOf(area, m_pRecvCopies), pkg);
  uint64_t bit = slot >= 0 ? uint64_t{1} << slot : 0;
  if (!bit || !(m_qwHeld.fetch_and(~bit) & bit)) {
    cn::kernel::WriteLogLimited(&g_foreignFreeLog, "bridge: FreeRecvMsg of a package this bridge did not hand out");
    return;
  }
  // No lock: this is the only place in this process that gives to this free
  // queue, only the other process takes from it, and the entry is stored
  // before the tail moves.
  cn::bridge::GiveFree(area, slot);
}
