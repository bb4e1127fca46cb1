#pragma once
// Builds package archive files byte by byte for tests, independently of the
// archiver tool, so that the tool and the kernel's reader cannot share a
// mistake. Every field can be set by hand to make broken archives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A zlib stream of data in stored (uncompressed) deflate blocks, made by hand:
// header 78 01, blocks of at most 65,535 bytes, Adler-32 trailer.
std::string StoredZlib(const std::string& data);

struct PackBytesRecord {
  std::string name;
  std::string packed;     // bytes stored at the data offset
  uint32_t unpacked = 0;  // size the directory claims
  uint32_t reserved = 0;
  // When set, written in place of the computed value.
  std::optional<int16_t> nameLength;
  std::optional<uint32_t> offset;
  std::optional<uint32_t> packedSize;
};

class PackageBytes {
 public:
  // Adds an entry holding content (packed with StoredZlib); returns its index.
  size_t AddFile(const std::string& name, const std::string& content);
  // Adds an entry with exactly these packed bytes and claimed size.
  size_t AddRaw(const std::string& name, const std::string& packed, uint32_t unpacked);
  PackBytesRecord& Record(size_t i) { return records_[i]; }

  // Header fields written in place of the computed ones when set.
  std::optional<uint32_t> entryCount;
  std::optional<uint32_t> directoryOffset;

  // Header, then every entry's packed bytes, then the directory.
  std::string Build() const;

 private:
  std::vector<PackBytesRecord> records_;
};

}  // namespace testsupport
