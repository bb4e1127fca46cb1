#pragma once
// Writes package archives: a 16-byte header, the zlib-packed entries one after
// the other, then the directory (the header points at it).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cn::tool::pack {

class ArchiveWriter {
 public:
  ArchiveWriter() = default;
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Creates (or empties) the archive file. False with a reason in *error.
  bool Open(const std::string& path, std::string* error);
  // Packs data under name (at most 1,023 bytes; '/' is stored as '\').
  // False with a reason when the name or the archive would be too long.
  bool Add(const std::string& name, const void* data, size_t size, std::string* error);
  // Writes the directory and the header and closes the file.
  bool Finish(std::string* error);
  size_t EntryCount() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    uint32_t offset;
    uint32_t unpacked;
    uint32_t packed;
  };
  bool Put(const void* data, size_t size, std::string* error);

  FILE* file_ = nullptr;
  std::string path_;
  uint64_t position_ = 0;
  std::vector<Entry> entries_;
};

// The name an archive stores for a path: separators become '\'.
std::string ArchiveName(const std::string& path);

}  // namespace cn::tool::pack
