// The kernel file system: the package list, the index of packaged paths, the
// two stream pools and the open that chooses between package and disk.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <new>
#include <utility>

#include "kernel.h"
#include "platform/platform.h"

CFileSystem* g_pFileSystem = nullptr;

namespace {

// Guards every open of the live file system. It outlives every file system,
// so a late Close never meets a dead lock.
cn::platform::CriticalSection& FileSystemLock() {
  static cn::platform::CriticalSection lock;
  return lock;
}

const char kPackageList[] = "data\\package.cfg";

}  // namespace

CFileSystem::CFileSystem() {
  g_pFileSystem = this;
  char native[512] = "";
  FILE* list = cn::platform::NativePath(kPackageList, native, sizeof native) ? fopen(native, "r") : nullptr;
  if (!list) {
    // Said once per process: a game without packages reads loose files, and
    // a connection builds a file system at each load.
    std::error_code ec;
    std::string folder;
    try {
      folder = std::filesystem::current_path(ec).string();
    } catch (...) {
      ec = std::make_error_code(std::errc::not_enough_memory);
    }
    WriteLogOnce("package list %s not found: no file %s in the current folder %s, so no package is read", kPackageList,
                 native[0] ? native : kPackageList, ec ? "(unknown)" : folder.c_str());
  }
  if (list) {
    char line[256];
    while (fgets(line, sizeof line, list)) {
      char word[256];
      if (sscanf(line, "%255s", word) != 1) continue;
      char path[256];
      int n = snprintf(path, sizeof path, "data\\%s", word);
      if (n < 0 || n >= static_cast<int>(sizeof path)) {
        // The name does not fit the package path: refuse it rather than open
        // some other file under the cut name.
        WriteLogOnce("Open package error: %s", path);
        continue;
      }
      if (!cn::platform::PathExists(path)) {
        WriteLogOnce("package list %s names %s, which does not exist: skipped", kPackageList, path);
        continue;
      }
      OpenPackage(path);
    }
    fclose(list);
  }
  for (int i = 0; i < kPoolSize; ++i) m_apDisk[i] = new (std::nothrow) CDiskStream;
  for (int i = 0; i < kPoolSize; ++i) m_apMem[i] = new (std::nothrow) CMemStream;
}

void CFileSystem::OpenPackage(const char* path) {
  CPackage* package = new (std::nothrow) CPackage;
  bool ok = package && package->Open(path);
  if (ok) {
    try {
      // The whole directory is read before any of it enters the index, so a
      // broken package adds nothing.
      std::vector<std::pair<std::string, SPackEntry>> found;
      char name[PACK_NAME_MAX + 1];
      SPackEntry entry;
      for (bool more = package->FirstEntry(name, &entry); more; more = package->NextEntry(name, &entry))
        found.emplace_back(NormalizePath(name), entry);
      ok = !package->IsBroken();
      if (!ok)
        WriteLogOnce("package %s is damaged: its directory does not fit the file (record %u of %u)", path,
                     static_cast<unsigned>(found.size() + 1), package->EntryCount());
      if (ok) {
        SPackageRec rec;
        memset(rec.szPath, 0, sizeof rec.szPath);
        strncpy(rec.szPath, path, sizeof rec.szPath - 1);
        rec.pPackage = package;
        m_vPackages.push_back(rec);
        try {
          // A path packaged twice is served from its later occurrence.
          for (auto& f : found) m_mapIndex[f.first] = f.second;
        } catch (...) {
          // Out of memory half-way: no index value may outlive the package.
          m_vPackages.pop_back();
          for (auto it = m_mapIndex.begin(); it != m_mapIndex.end();)
            it = it->second.pPackage == package ? m_mapIndex.erase(it) : std::next(it);
          ok = false;
        }
      }
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    delete package;
    WriteLogOnce("Open package error: %s", path);
  }
}

CFileSystem::~CFileSystem() {
  for (CDiskStream*& s : m_apDisk) {
    delete s;
    s = nullptr;
  }
  for (CMemStream*& s : m_apMem) {
    delete s;
    s = nullptr;
  }
  for (SPackageRec& rec : m_vPackages) delete rec.pPackage;
  m_vPackages.clear();
  m_mapIndex.clear();
  g_pFileSystem = nullptr;
}

CStream* CFileSystem::Open(const char* path, int mode) {
  // Mode 0 would leave the stream looking free while lent out.
  if (!path || mode == 0 || strnlen(path, PACK_NAME_MAX + 1) > static_cast<size_t>(PACK_NAME_MAX)) return nullptr;
  cn::platform::ScopedLock hold(FileSystemLock());
  try {
    if (!(mode & STREAM_WRITE)) {
      std::string key = NormalizePath(path);
      auto it = m_mapIndex.find(key);
      if (it != m_mapIndex.end()) {
        for (CMemStream* s : m_apMem) {
          if (!s || s->GetMode() != 0) continue;
          s->SetName(key);
          return s->Open(it->second, mode) ? s : nullptr;
        }
        return nullptr;
      }
    }
    for (CDiskStream* s : m_apDisk) {
      if (!s || s->GetMode() != 0) continue;
      s->SetName(path);
      return s->Open(path, mode) ? s : nullptr;
    }
  } catch (...) {
  }
  return nullptr;
}

CStream* OpenFile(const char* path, const char* mode) {
  int bits = 0;
  if (mode) {
    if (strchr(mode, 'r')) bits |= STREAM_READ;
    if (strchr(mode, 'w')) bits |= STREAM_WRITE;
    if (strchr(mode, 't')) bits |= STREAM_TEXT;
  }
  if (!g_pFileSystem) {
    // A programming error: the caller builds the file system first. It is
    // reported like any failed assertion, but the game is not stopped for it:
    // the caller gets none, as for a file that does not exist.
    ReportAssert("../../include\\kernel", 601);
    return nullptr;
  }
  return g_pFileSystem->Open(path, bits);
}
