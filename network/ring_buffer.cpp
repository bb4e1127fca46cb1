// CRingBuffer: a byte ring of whole package records.
#include <cstring>
#include <new>

#include "cn/buffers.h"
#include "cn/package.h"

CRingBuffer::CRingBuffer(int size) : m_pBuffer(nullptr), m_nCapacity(0), m_nReadPos(0), m_nWritePos(0), m_nUsed(0) {
  if (size > 0) {
    // No exception may leave the module: a failed allocation gives a ring
    // that holds nothing, and every WriteBuf into it does nothing.
    m_pBuffer = new (std::nothrow) uint8_t[size];
    if (m_pBuffer) m_nCapacity = size;
  }
}

CRingBuffer::~CRingBuffer() { delete[] m_pBuffer; }

CRingBuffer& CRingBuffer::operator=(const CRingBuffer& other) {
  m_pBuffer = other.m_pBuffer;
  m_nCapacity = other.m_nCapacity;
  m_nReadPos = other.m_nReadPos;
  m_nWritePos = other.m_nWritePos;
  m_nUsed = other.m_nUsed;
  return *this;
}

int CRingBuffer::GetFreeSize() {
  int free = m_nCapacity - m_nUsed;
  return free > 0 ? free : 0;
}

// Copies len bytes to the write position, split at the end of the storage.
void CRingBuffer::CopyIn(const uint8_t* src, int len) {
  int first = m_nCapacity - m_nWritePos;
  if (len <= first) {
    memcpy(m_pBuffer + m_nWritePos, src, len);
  } else {
    memcpy(m_pBuffer + m_nWritePos, src, first);
    memcpy(m_pBuffer, src + first, len - first);
  }
  m_nWritePos = (m_nWritePos + len) % m_nCapacity;
  m_nUsed += len;
}

// Copies len bytes from the read position, split at the end of the storage.
void CRingBuffer::CopyOut(uint8_t* dst, int len) {
  int first = m_nCapacity - m_nReadPos;
  if (len <= first) {
    memcpy(dst, m_pBuffer + m_nReadPos, len);
  } else {
    memcpy(dst, m_pBuffer + m_nReadPos, first);
    memcpy(dst + first, m_pBuffer, len - first);
  }
  m_nReadPos = (m_nReadPos + len) % m_nCapacity;
  m_nUsed -= len;
}

void CRingBuffer::WriteBuf(void* pkg) {
  const uint8_t* rec = static_cast<const uint8_t*>(pkg);
  uint16_t bodyLen;
  memcpy(&bodyLen, rec + 2, sizeof bodyLen);
  int len = CS_PKG_HEAD_LEN + bodyLen;
  if (m_nUsed + len > m_nCapacity) return;
  CopyIn(rec, len);
}

bool CRingBuffer::ReadBuf(void* dst) {
  if (m_nUsed < CS_PKG_HEAD_LEN) return false;
  uint8_t* out = static_cast<uint8_t*>(dst);
  CopyOut(out, CS_PKG_HEAD_LEN);
  uint16_t bodyLen;
  memcpy(&bodyLen, out + 2, sizeof bodyLen);
  // Only whole records are ever stored, so the body is held in full; the
  // bound keeps a ring that was fed something else from reading past used.
  int body = bodyLen <= m_nUsed ? bodyLen : m_nUsed;
  CopyOut(out + CS_PKG_HEAD_LEN, body);
  // An empty ring starts again at the front of its storage: small messages
  // keep reusing the same few pages, and the pages further on are never
  // touched unless the traffic once fills that much.
  if (m_nUsed == 0) m_nReadPos = m_nWritePos = 0;
  return true;
}
