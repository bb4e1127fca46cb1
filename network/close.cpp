// Closing a connection: the game's thread asks, the worker releases.
#include "cn/network.h"
#include "kernel.h"
#include "platform/platform.h"

void CNetwork::ReleaseAll() {
  Disconnect();
  FreeBuf();
  DeleteNewNetMsg();
}

void CNetwork::Close() {
  SetState(NETWORK_STATE_CLOSING);
  // A worker waiting for data notices the request now, not a millisecond on.
  cn::platform::WakeRaise(static_cast<cn::platform::Wake>(m_hWake));
  if (!m_hThread) {
    ReleaseAll();
    return;
  }
  // Every wait of the worker is sliced and gives up on the close request, so
  // it ends within the first second. It is never killed: a thread stopped at
  // an arbitrary point may hold the log's or the allocator's lock, and the
  // object it works on must not be freed under it. If it has still not
  // ended (a slow name lookup), keep waiting rather than free its memory.
  if (!cn::platform::ThreadWait(static_cast<cn::platform::ThreadHandle>(m_hThread), 1000)) {
    WriteLog("network worker did not end within 1000 ms; waiting for it");
    while (!cn::platform::ThreadWait(static_cast<cn::platform::ThreadHandle>(m_hThread), 1000)) {
    }
  }
  m_hThread = nullptr;
}
