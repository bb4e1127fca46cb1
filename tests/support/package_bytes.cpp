/*
 * Builds a package file as a string: a 16-byte header, the packed contents one after another, then
 * the directory. AddFile wraps its content with StoredZlib and passes it to AddRaw, which keeps a
 * record and returns its index. Nothing is laid out until Build, which can write overriding
 * numbers in place of the computed ones.
 */
#include "tests/support/package_bytes.h"

namespace testsupport {

namespace {
void Le16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void Le32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Be32(std::string* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

std::string StoredZlib(const std::string& data) {
  std::string out;
  out.push_back('\x78');
  out.push_back('\x01');  // 0x7801 is a multiple of 31: a valid zlib header
  size_t pos = 0;
  // A stored block's length has 16 bits, so 70,000 bytes become blocks of 65,535 and 4,465.
  // Testing at the end gives empty data its one final block of length 0, without which the stream
  // would never end.
  do {
    size_t n = data.size() - pos;
    if (n > 65535) n = 65535;
    bool last = pos + n == data.size();
    out.push_back(last ? '\x01' : '\x00');  // BFINAL, BTYPE 00 (stored)
    Le16(&out, static_cast<uint16_t>(n));
    Le16(&out, static_cast<uint16_t>(~n));
    out.append(data, pos, n);
    pos += n;
  } while (pos < data.size());
  uint32_t a = 1, b = 0;
  // Adler-32 needs byte values of 0 to 255, hence unsigned char. For "a" both sums are 98, giving
  // 0x00620062, stored high byte first unlike the block lengths.
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Be32(&out, (b << 16) | a);
  return out;
}

size_t PackageBytes::AddFile(const std::string& name, const std::string& content) {
  return AddRaw(name, StoredZlib(content), static_cast<uint32_t>(content.size()));
}

size_t PackageBytes::AddRaw(const std::string& name, const std::string& packed, uint32_t unpacked) {
  PackBytesRecord r;
  r.name = name;
  r.packed = packed;
  r.unpacked = unpacked;
  records_.push_back(r);
  return records_.size() - 1;
}

std::string PackageBytes::Build() const {
  std::string data;
  std::vector<uint32_t> offsets;
  for (const PackBytesRecord& r : records_) {
    // Offsets count from the start of the file: packed sizes of 12 and 20 put the contents at 16
    // and 28 and the directory at 48.
    offsets.push_back(static_cast<uint32_t>(16 + data.size()));
    data += r.packed;
  }
  std::string dir;
  for (size_t i = 0; i < records_.size(); ++i) {
    const PackBytesRecord& r = records_[i];
    // An override changes only the number written; the name and the packed bytes still go in
    // whole, so the real layout stays the same.
    Le16(&dir, static_cast<uint16_t>(r.nameLength ? *r.nameLength : static_cast<int16_t>(r.name.size())));
    dir += r.name;
    Le32(&dir, r.reserved);
    Le32(&dir, r.offset ? *r.offset : offsets[i]);
    Le32(&dir, r.unpacked);
    Le32(&dir, r.packedSize ? *r.packedSize : static_cast<uint32_t>(r.packed.size()));
  }
  std::string out;
  Le32(&out, 0);
  Le32(&out, entryCount ? *entryCount : static_cast<uint32_t>(records_.size()));
  Le32(&out, directoryOffset ? *directoryOffset : static_cast<uint32_t>(16 + data.size()));
  Le32(&out, 0);
  return out + data + dir;
}

}  // namespace testsupport
