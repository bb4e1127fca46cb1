// One package archive: its header, the directory walk and reading an entry.
// Every number of the file is checked against the file's size before use.
#include <climits>
#include <cstring>
#include <new>
#include <zlib.h>

#include "kernel.h"
#include "platform/platform.h"

namespace {

const int kHeaderSize = 16;
// Smallest directory record: the name length and four numbers.
const int kMinRecord = 2 + 16;

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

CPackage::~CPackage() {
  delete[] m_pBuffer;
  if (m_pFile) fclose(m_pFile);
}

bool CPackage::Open(const char* path) {
  if (!path || m_pFile) return false;
  if (!m_pBuffer) {
    m_pBuffer = new (std::nothrow) unsigned char[PACK_READ_BUFFER];
    if (!m_pBuffer) return false;
    m_nCapacity = PACK_READ_BUFFER;
  }
  char native[1024];
  FILE* f = cn::platform::NativePath(path, native, sizeof native) ? fopen(native, "rb") : nullptr;
  if (!f) {
    WriteLogOnce("open package(%s) failed", path);
    return false;
  }
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  // Sizes and offsets are 32-bit numbers of the format; larger files are not
  // packages of it.
  if (size <= 0 || size > INT_MAX || fseek(f, 0, SEEK_SET) != 0 || fread(m_abyHeader, kHeaderSize, 1, f) != 1) {
    fclose(f);
    WriteLogOnce("package %s is damaged: %ld bytes, no 16-byte package header", path, size);
    return false;
  }
  m_pFile = f;
  m_nFileSize = static_cast<int>(size);
  m_nWalkIndex = -1;
  m_bBroken = false;
  return true;
}

uint32_t CPackage::EntryCount() const { return Le32(m_abyHeader + 4); }

bool CPackage::ReadAt(long position, void* out, size_t length) {
  if (fseek(m_pFile, position, SEEK_SET) != 0) return false;
  return length == 0 || fread(out, length, 1, m_pFile) == 1;
}

bool CPackage::FirstEntry(char* name, SPackEntry* entry) {
  m_bBroken = false;
  if (!m_pFile) return false;
  uint32_t count = EntryCount();
  if (count == 0) return false;
  uint32_t dirOffset = Le32(m_abyHeader + 8);
  // A directory that cannot hold its records inside the file is broken before
  // the first read.
  uint64_t dirEnd = static_cast<uint64_t>(dirOffset) + static_cast<uint64_t>(count) * kMinRecord;
  if (dirEnd > static_cast<uint64_t>(m_nFileSize)) {
    m_bBroken = true;
    return false;
  }
  m_nWalkIndex = -1;
  m_nWalkPos = static_cast<int>(dirOffset);
  return NextEntry(name, entry);
}

bool CPackage::NextEntry(char* name, SPackEntry* entry) {
  if (!m_pFile || m_bBroken || !name || !entry) return false;
  ++m_nWalkIndex;
  if (static_cast<uint32_t>(m_nWalkIndex) >= EntryCount()) return false;
  m_bBroken = true;  // until the record has been read whole and checked
  unsigned char lenBytes[2];
  if (!ReadAt(m_nWalkPos, lenBytes, sizeof lenBytes)) return false;
  int16_t n = static_cast<int16_t>(lenBytes[0] | lenBytes[1] << 8);
  if (n < 0 || n > PACK_NAME_MAX) return false;
  if (n > 0 && fread(name, static_cast<size_t>(n), 1, m_pFile) != 1) return false;
  name[n] = '\0';  // a NUL inside the name ends it
  unsigned char nums[16];
  if (fread(nums, sizeof nums, 1, m_pFile) != 1) return false;
  SPackEntry e;
  e.pPackage = this;
  e.dwReserved = Le32(nums);
  e.dwOffset = Le32(nums + 4);
  e.dwUnpacked = Le32(nums + 8);
  e.dwPacked = Le32(nums + 12);
  // The packed bytes lie inside the file; the inflated size fits a stream.
  if (static_cast<uint64_t>(e.dwOffset) + e.dwPacked > static_cast<uint64_t>(m_nFileSize)) return false;
  if (e.dwUnpacked > static_cast<uint32_t>(INT_MAX)) return false;
  m_nWalkPos += 2 + n + 16;
  m_bBroken = false;
  *entry = e;
  return true;
}

bool CPackage::ReadEntry(void* dest, uint32_t unpacked, uint32_t offset, uint32_t packed) {
  if (!m_pFile || (!dest && unpacked > 0)) return false;
  if (static_cast<uint64_t>(offset) + packed > static_cast<uint64_t>(m_nFileSize)) return false;
  if (fseek(m_pFile, static_cast<long>(offset), SEEK_SET) != 0) return false;
  unsigned char* src = m_pBuffer;
  unsigned char* temp = nullptr;
  if (packed > static_cast<uint32_t>(m_nCapacity)) {
    temp = new (std::nothrow) unsigned char[packed];
    if (!temp) return false;
    src = temp;
  }
  bool ok = false;
  if (fread(src, packed, 1, m_pFile) == 1) {
    uLongf produced = unpacked;
    ok = uncompress(static_cast<Bytef*>(dest), &produced, src, packed) == Z_OK;
    // A stream shorter than its record says leaves the rest of the buffer
    // zeroed, not holding bytes of an earlier entry.
    if (ok && produced < unpacked) memset(static_cast<unsigned char*>(dest) + produced, 0, unpacked - produced);
  }
  delete[] temp;
  return ok;
}
