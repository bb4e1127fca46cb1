// The server's game key: installed when its message is taken, and whether
// the game may send under it yet.
#include <cstring>

#include "cn/network.h"

void CNetwork::InstallGameKey(const uint8_t* key) {
  memcpy(m_szGameKey, key, sizeof m_szGameKey);
  m_bGameKey.store(true, std::memory_order_release);
}

bool CNetwork::HasGameKey() { return m_bGameKey.load(std::memory_order_acquire); }
