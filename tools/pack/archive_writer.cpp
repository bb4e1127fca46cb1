// Package archive writer.
#include "tools/pack/archive_writer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <zlib.h>

namespace cn::tool::pack {

namespace {
// Finish fills this much at the start of the file, and Open reserves the same amount, so the first
// entry's offset is 16.
const size_t kHeaderSize = 16;
const size_t kNameMax = 1023;
// The reader keeps sizes and offsets as signed 32-bit numbers.
const uint64_t kArchiveMax = INT_MAX;

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
}  // namespace

std::string ArchiveName(const std::string& path) {
  std::string name = path;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// Without a successful Finish the file is only closed here: it keeps the zeroed header from Open,
// or is left incomplete.
ArchiveWriter::~ArchiveWriter() {
  if (file_) fclose(file_);
}

bool ArchiveWriter::Open(const std::string& path, std::string* error) {
  if (file_) {
    *error = "archive already open";
    return false;
  }
  file_ = fopen(path.c_str(), "wb");
  if (!file_) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  path_ = path;
  entries_.clear();
  // The header is written for real by Finish; reserve its room now.
  unsigned char header[kHeaderSize] = {};
  position_ = 0;
  return Put(header, sizeof header, error);
}

// Appends at the end and keeps position_ equal to the bytes written, which is where entry and
// directory offsets come from. A size of 0 skips fwrite, whose return of 0 would look like a
// failure.
bool ArchiveWriter::Put(const void* data, size_t size, std::string* error) {
  if (size && fwrite(data, size, 1, file_) != 1) {
    *error = "cannot write " + path_ + ": " + strerror(errno);
    return false;
  }
  position_ += size;
  return true;
}

bool ArchiveWriter::Add(const std::string& name, const void* data, size_t size, std::string* error) {
  if (!file_) {
    *error = "archive not open";
    return false;
  }
  std::string stored = ArchiveName(name);
  if (stored.empty() || stored.size() > kNameMax) {
    *error = "entry name must be 1 to 1023 bytes: " + name.substr(0, 64);
    return false;
  }
  if (stored.find('\0') != std::string::npos) {
    *error = "entry name holds a NUL byte";
    return false;
  }
  if (size > kArchiveMax) {
    *error = "entry too large: " + name;
    return false;
  }
  uLongf packedSize = compressBound(static_cast<uLong>(size));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, static_cast<const Bytef*>(data), static_cast<uLong>(size),
                Z_BEST_COMPRESSION) != Z_OK) {
    *error = "cannot compress " + name;
    return false;
  }
  if (position_ + packedSize > kArchiveMax) {
    *error = "archive would exceed 2 GiB at " + name;
    return false;
  }
  Entry e{stored, static_cast<uint32_t>(position_), static_cast<uint32_t>(size), static_cast<uint32_t>(packedSize)};
  if (!Put(packed.data(), packedSize, error)) return false;
  entries_.push_back(e);
  return true;
}

bool ArchiveWriter::Finish(std::string* error) {
  if (!file_) {
    *error = "archive not open";
    return false;
  }
  // The directory starts right after the last packed entry; this value has to be saved before the
  // loop moves position_.
  uint64_t dirOffset = position_;
  for (const Entry& e : entries_) {
    unsigned char rec[2 + 16];
    // The name length takes two bytes, low byte first: 300 is stored as 2C 01. The name follows
    // without a NUL, then four 32-bit numbers, the first of them 0.
    rec[0] = static_cast<unsigned char>(e.name.size());
    rec[1] = static_cast<unsigned char>(e.name.size() >> 8);
    if (!Put(rec, 2, error) || !Put(e.name.data(), e.name.size(), error)) return false;
    PutLe32(rec, 0);
    PutLe32(rec + 4, e.offset);
    PutLe32(rec + 8, e.unpacked);
    PutLe32(rec + 12, e.packed);
    if (!Put(rec, 16, error)) return false;
  }
  if (position_ > kArchiveMax) {
    *error = "archive would exceed 2 GiB";
    return false;
  }
  unsigned char header[kHeaderSize] = {};
  PutLe32(header + 4, static_cast<uint32_t>(entries_.size()));
  PutLe32(header + 8, static_cast<uint32_t>(dirOffset));
  bool ok = fseek(file_, 0, SEEK_SET) == 0 && fwrite(header, sizeof header, 1, file_) == 1;
  // fclose comes first in the expression so that it runs even after a failed header write, and its
  // result counts because buffered data may only reach the disk here. Clearing file_ keeps the
  // destructor from closing it twice.
  ok = (fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) *error = "cannot finish " + path_;
  return ok;
}

}  // namespace cn::tool::pack
