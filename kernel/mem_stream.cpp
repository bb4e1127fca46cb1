// A read-only stream over one inflated package entry. The buffer is kept
// between uses while it is small, so reading many small entries allocates once.
#include <climits>
#include <cstring>
#include <new>

#include "kernel.h"

bool CMemStream::Open(const SPackEntry& entry, int mode) {
  if (!entry.pPackage || entry.dwUnpacked > static_cast<uint32_t>(INT_MAX)) return false;
  int need = static_cast<int>(entry.dwUnpacked);
  if (m_nCapacity < need) {
    delete[] m_pBuffer;
    m_pBuffer = new (std::nothrow) unsigned char[entry.dwUnpacked];
    m_nCapacity = m_pBuffer ? need : 0;
    if (!m_pBuffer) return false;
  }
  if (!entry.pPackage->ReadEntry(m_pBuffer, entry.dwUnpacked, entry.dwOffset, entry.dwPacked)) return false;
  m_nPosition = 0;
  m_nSize = need;
  m_nMode = mode;
  return true;
}

void CMemStream::Close() {
  // One big entry must not pin its memory for the life of the file system.
  if (m_nCapacity > PACK_READ_BUFFER) {
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nCapacity = 0;
  }
  CStream::Close();
}

bool CMemStream::Read(void* buffer, unsigned int length) {
  // Unsigned sums: a position outside 0..size fails, nothing wraps.
  uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(m_nPosition)) + length;
  if (end > static_cast<uint32_t>(m_nSize)) return false;
  if (length == 0) return true;
  if (!buffer) return false;
  memcpy(buffer, m_pBuffer + m_nPosition, length);
  m_nPosition += static_cast<int>(length);
  return true;
}

bool CMemStream::Write(const void*, unsigned int) { return false; }

int CMemStream::Seek(int offset, int code) {
  // No bound here: Read refuses any position outside the entry. The sums wrap
  // as 32-bit numbers instead of overflowing.
  uint32_t pos;
  if (code == STREAM_SEEK_SET)
    pos = static_cast<uint32_t>(offset);
  else if (code == STREAM_SEEK_CUR)
    pos = static_cast<uint32_t>(m_nPosition) + static_cast<uint32_t>(offset);
  else
    pos = static_cast<uint32_t>(m_nSize) - static_cast<uint32_t>(offset);
  m_nPosition = static_cast<int>(pos);
  return m_nPosition;
}

CMemStream::~CMemStream() { delete[] m_pBuffer; }
