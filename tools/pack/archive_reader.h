#pragma once
// Reads package archives for listing and extraction, through the kernel's own
// package reader.
#include <cstdint>
#include <string>
#include <vector>

#include "kernel.h"

namespace cn::tool::pack {

struct ListedEntry {
  std::string name;  // as stored in the directory
  uint32_t offset;
  uint32_t unpacked;
  uint32_t packed;
};

class ArchiveReader {
 public:
  ArchiveReader() = default;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens the archive and reads its directory. False with a reason when it
  // does not open or its directory is broken.
  bool Open(const std::string& path, std::string* error);
  const std::vector<ListedEntry>& Entries() const { return entries_; }
  // Inflates one entry into *data. False with a reason when it does not.
  bool Read(const ListedEntry& entry, std::vector<unsigned char>* data, std::string* error);

 private:
  CPackage package_;
  std::string path_;
  std::vector<ListedEntry> entries_;
};

// The relative file path an entry name extracts to ('\' becomes '/'), or the
// empty text for a name that would leave the target directory (absolute, a
// ".." component, empty).
std::string ExtractPath(const std::string& name);

}  // namespace cn::tool::pack
