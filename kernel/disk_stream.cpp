// A stream over a file of the disk, through the C library's buffered files.
#include <climits>

#include "kernel.h"

bool CDiskStream::Open(const char* path, int mode) {
  if (!path || m_pFile) return false;
  // "rb", with write winning over read and text replacing binary.
  char how[3] = {'r', 'b', '\0'};
  if (mode & STREAM_WRITE) how[0] = 'w';
  if (mode & STREAM_TEXT) how[1] = 't';
  // 't' is no mode letter of standard C (some C libraries refuse it): a text
  // stream opens with neither letter, which is text mode where the C library
  // tells text from binary.
  if (how[1] == 't') how[1] = '\0';
  FILE* f = fopen(path, how);
  if (!f) return false;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  // The stream's size is a signed 32-bit number: larger files are refused.
  if (size < 0 || size > INT_MAX || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return false;
  }
  m_pFile = f;
  m_nMode = mode;
  m_nSize = static_cast<int>(size);
  return true;
}

void CDiskStream::Close() {
  if (m_pFile) {
    fclose(m_pFile);
    m_pFile = nullptr;
  }
  CStream::Close();
}

bool CDiskStream::Read(void* buffer, unsigned int length) {
  if (!m_pFile || !buffer || length == 0) return false;
  return fread(buffer, length, 1, m_pFile) == 1;
}

bool CDiskStream::Write(const void* data, unsigned int length) {
  if (!m_pFile || !data || length == 0) return false;
  // Some C libraries take the bytes of a write to a stream opened for reading
  // into its buffer, report them written and drop them at the flush.
  if (!(m_nMode & STREAM_WRITE)) return false;
  if (fwrite(data, length, 1, m_pFile) != 1) return false;
  fflush(m_pFile);
  return true;
}

int CDiskStream::Seek(int offset, int code) {
  if (!m_pFile) return -1;
  int whence = code == STREAM_SEEK_SET ? SEEK_SET : code == STREAM_SEEK_CUR ? SEEK_CUR : SEEK_END;
  fseek(m_pFile, offset, whence);
  // The position as it stands after the seek, whether or not it moved.
  return static_cast<int>(ftell(m_pFile));
}

CDiskStream::~CDiskStream() {
  if (m_pFile) fclose(m_pFile);
}
