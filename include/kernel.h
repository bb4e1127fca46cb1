#pragma once
// The kernel library: streams, the package file system, the log and the
// assertion report.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cn/export.h"

// ------------------------------------------------------------------ log ----

#if defined(__GNUC__)
#  define CN_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define CN_PRINTF_FORMAT(fmt, args)
#endif

// Formats a text printf-style and writes it as one time-stamped line of the
// log file ("client.log" beside the executable unless SetClientLogFile chose
// another or none), flushed at once, and passes the line to the sink if one
// is set. Texts longer than 1,023 characters are cut. Safe from any thread;
// the log lock is taken last.
CN_API void WriteLog(const char* fmt, ...) CN_PRINTF_FORMAT(1, 2);

// As WriteLog, but a formatted text that this function already met in this
// process is not written again (compared byte for byte after formatting).
CN_API void WriteLogOnce(const char* fmt, ...) CN_PRINTF_FORMAT(1, 2);

// Receives each log line of the module: the formatted line as it is written
// to the file ("[2007-03-05 09:04:01.007]text\n", newline included) and the
// user value given with the sink. Called from whichever thread logged, one
// line at a time under the log lock, so it must not call back into the module
// (a line it logs is dropped) and must not wait for a thread that may log.
typedef void (*ClientLogSink)(const char* line, void* user);

// Routes every later log line to sink as well as to the log file (null: no
// sink). Lines are passed whether or not a log file is open. Safe from any
// thread.
CN_API void SetClientLogSink(ClientLogSink sink, void* user);

// Moves the log file to path, opened for appending (a run starts after two
// blank lines); null or "" turns the file off. By default the module writes
// "client.log" beside the executable, emptied at load; that file is removed
// when the program chooses another before any line reached it. Returns false,
// and the log keeps the file it had, when path cannot be opened. Safe from
// any thread.
CN_API bool SetClientLogFile(const char* path);

// Reports a failed assertion: shows "assert: file=%s, line=%d" in a message
// box captioned "error" (standard error where there is no desktop), then
// writes the same text once to the log. Does not stop the program.
CN_API void ReportAssert(const char* file, int line);

// -------------------------------------------------------------- streams ----

// Mode bits, combined for every open. 0 marks a free stream.
enum {
  STREAM_READ = 1,
  STREAM_WRITE = 2,
  STREAM_TEXT = 4,
};

// Seek codes; every code other than SET and CUR is treated as END.
enum {
  STREAM_SEEK_SET = 5,
  STREAM_SEEK_CUR = 6,
  STREAM_SEEK_END = 7,
};

// A readable (and for disk files writable) byte stream. Streams are owned by
// the file system and lent out by CFileSystem::Open / OpenFile; the borrower
// gives one back with Close and never deletes it.
class CN_API CStream {
 public:
  CStream() = default;
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  // Gives the stream back to its pool (mode 0).
  virtual void Close();
  // Reads exactly length bytes into buffer; false when they are not all there.
  virtual bool Read(void* buffer, unsigned int length) = 0;
  // Writes exactly length bytes; false when not all were written.
  virtual bool Write(const void* data, unsigned int length) = 0;
  // Moves the position by offset relative to code (STREAM_SEEK_*); returns the
  // position afterwards.
  virtual int Seek(int offset, int code) = 0;
  virtual ~CStream();

  int GetMode() const { return m_nMode.load(std::memory_order_acquire); }
  // Length of the file or entry in bytes, fixed at open.
  int GetSize() const { return m_nSize; }
  // The name the stream was opened under (normalised for packaged files).
  const char* GetName() const { return m_strName.c_str(); }
  void SetName(const std::string& name) { m_strName = name; }

 protected:
  // Mode bits given at open; 0: closed and free. Close takes no lock, so the
  // hand-back to the pool is an atomic store after the stream let go of its
  // file and buffer, and the pool's search reads it with acquire.
  std::atomic<int> m_nMode{0};
  std::string m_strName;  // name under which the stream was opened
  int m_nSize = 0;        // length in bytes
};

// A stream over a file of the disk.
class CN_API CDiskStream : public CStream {
 public:
  CDiskStream() = default;
  // Opens the file at path exactly as passed; mode STREAM_WRITE empties it.
  // False (and the stream stays free) when it does not open.
  bool Open(const char* path, int mode);

  void Close() override;
  bool Read(void* buffer, unsigned int length) override;
  bool Write(const void* data, unsigned int length) override;
  int Seek(int offset, int code) override;
  ~CDiskStream() override;

 private:
  FILE* m_pFile = nullptr;
};

class CPackage;

// Where one packaged file lies: the value of the file system's index.
struct SPackEntry {
  CPackage* pPackage;   // package that holds the entry (not owned)
  uint32_t dwReserved;  // first number of the directory record, carried only
  uint32_t dwOffset;    // position of the packed bytes in the package file
  uint32_t dwUnpacked;  // bytes after inflation; the stream's size
  uint32_t dwPacked;    // packed bytes stored at dwOffset
};

// A read-only stream over one inflated package entry.
class CN_API CMemStream : public CStream {
 public:
  CMemStream() = default;
  // Inflates entry into the stream's buffer (grown to exactly the entry's
  // size when too small). False (the stream stays free) on failure.
  bool Open(const SPackEntry& entry, int mode);

  // Frees the buffer when it holds more than 1,048,576 bytes.
  void Close() override;
  bool Read(void* buffer, unsigned int length) override;
  // Always false: packaged files are read-only.
  bool Write(const void* data, unsigned int length) override;
  int Seek(int offset, int code) override;
  ~CMemStream() override;

  int GetCapacity() const { return m_nCapacity; }
  int GetPosition() const { return m_nPosition; }

 private:
  int m_nPosition = 0;
  unsigned char* m_pBuffer = nullptr;
  int m_nCapacity = 0;
};

// ------------------------------------------------------------- packages ----

// Largest name of a directory record, and of a path the file system accepts.
const int PACK_NAME_MAX = 1023;
// Size of a package's own read buffer for packed bytes.
const int PACK_READ_BUFFER = 0x100000;

// One open package archive: a 16-byte header (entry count at 4, directory
// offset at 8, little-endian), a directory of records {int16 name length,
// name, reserved, data offset, unpacked size, packed size} and zlib streams.
class CN_API CPackage {
 public:
  CPackage() = default;
  CPackage(const CPackage&) = delete;
  CPackage& operator=(const CPackage&) = delete;
  ~CPackage();

  // Opens the package file and reads its header. False when it cannot be
  // opened, is empty or is shorter than its header.
  bool Open(const char* path);
  // Starts the directory walk. name receives at least PACK_NAME_MAX + 1 bytes;
  // entry the record's numbers (pPackage = this). False at the end, or when
  // the directory is broken (see IsBroken).
  bool FirstEntry(char* name, SPackEntry* entry);
  bool NextEntry(char* name, SPackEntry* entry);
  // True when the walk stopped at a record that does not fit the file (past
  // its end, a name length outside 0..1,023, data beyond the file).
  bool IsBroken() const { return m_bBroken; }
  // Reads packed bytes at offset and inflates them into dest (unpacked bytes
  // of room). True exactly when zlib inflated them without error.
  bool ReadEntry(void* dest, uint32_t unpacked, uint32_t offset, uint32_t packed);

  uint32_t EntryCount() const;
  int FileSize() const { return m_nFileSize; }
  int BufferCapacity() const { return m_nCapacity; }

 private:
  bool ReadAt(long position, void* out, size_t length);

  unsigned char* m_pBuffer = nullptr;  // receives packed bytes
  int m_nCapacity = 0;
  FILE* m_pFile = nullptr;
  int m_nFileSize = 0;
  unsigned char m_abyHeader[16] = {};
  int m_nWalkIndex = -1;
  int m_nWalkPos = 0;
  bool m_bBroken = false;
};

// A package as the file system keeps it.
struct SPackageRec {
  char szPath[256];    // the path as opened
  CPackage* pPackage;  // owned
};

// ---------------------------------------------------------- file system ----

// The kernel file system: loose files on disk plus the packages listed in
// "data\package.cfg", with one sorted index of every packaged path. Only one
// exists at a time (g_pFileSystem); opens are serialised by a process-wide lock.
class CN_API CFileSystem {
 public:
  // Reads the package list, opens the packages, builds the index and the two
  // pools of 10 streams. Never fails as a whole.
  CFileSystem();
  // Every stream must have been closed before.
  ~CFileSystem();
  CFileSystem(const CFileSystem&) = delete;
  CFileSystem& operator=(const CFileSystem&) = delete;

  // Opens path with mode bits (STREAM_*): from a package when the normalised
  // path is packaged and STREAM_WRITE is not set, else from the disk with the
  // path as passed. Returns a borrowed stream, or null (no free stream, the
  // open failed, or the path is longer than 1,023 characters).
  CStream* Open(const char* path, int mode);

  static const int kPoolSize = 10;

  const std::vector<SPackageRec>& Packages() const { return m_vPackages; }
  const std::map<std::string, SPackEntry>& Index() const { return m_mapIndex; }

 private:
  void OpenPackage(const char* path);

  std::vector<SPackageRec> m_vPackages;
  std::map<std::string, SPackEntry> m_mapIndex;
  CDiskStream* m_apDisk[kPoolSize] = {};
  CMemStream* m_apMem[kPoolSize] = {};
};

// The live file system, or null while none exists.
extern CN_API CFileSystem* g_pFileSystem;

// Opens path through g_pFileSystem with a C mode text ("rb", "wt", ...): the
// letters r, w and t give STREAM_READ, STREAM_WRITE and STREAM_TEXT. Without a
// file system this is a programming error: the assertion is reported and the
// result is null, as for a file that does not exist (the game is not stopped).
// Returns a borrowed stream or null.
CN_API CStream* OpenFile(const char* path, const char* mode);

// The index form of a path: '/' becomes '\', A-Z become a-z, then one leading
// "\" or one leading ".\" is dropped. A path longer than 1,023 characters (or
// null) gives the empty text.
CN_API std::string NormalizePath(const char* path);
