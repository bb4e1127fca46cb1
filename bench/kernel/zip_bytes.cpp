/*
 * Builds a zip archive in memory, with nothing written to disk. Each entry's local header, name
 * and packed data go straight to the output, while a matching directory record gathers in a second
 * string. That directory is appended after the last entry, followed by the end record that locates
 * it.
 */
#include "bench/kernel/zip_bytes.h"

#include <zlib.h>

namespace benchzip {

namespace {
void Le16(std::string* o, unsigned v) {
  o->push_back(static_cast<char>(v & 0xFF));
  o->push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first: 0x04034b50 comes out as bytes 50 4b 03 04.
void Le32(std::string* o, unsigned long v) {
  Le16(o, static_cast<unsigned>(v & 0xFFFF));
  Le16(o, static_cast<unsigned>((v >> 16) & 0xFFFF));
}
// Raw deflate: a zlib stream without its 2-byte header and Adler-32 trailer.
std::string Deflate(const std::string& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  // n goes in as the buffer's capacity and comes back as the stream's real length.
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
  return out.substr(2, n - 6);
}
}  // namespace

std::string ZipArchive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, central;
  for (const auto& f : files) {
    std::string packed = Deflate(f.second);
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(f.second.data()), static_cast<uInt>(f.second.size()));
    // Taken before the local header is appended, since the directory record must point at that
    // header. A 5-byte name with 10 packed bytes puts the next entry 30 + 5 + 10 = 45 bytes on.
    unsigned long offset = out.size();
    auto common = [&](std::string* o) {
      Le16(o, 20);    // version needed
      Le16(o, 0);     // flags
      Le16(o, 8);     // deflate
      Le16(o, 0);     // time
      Le16(o, 0x21);  // date: 1980-01-01
      Le32(o, crc);
      Le32(o, packed.size());
      Le32(o, f.second.size());
      Le16(o, static_cast<unsigned>(f.first.size()));
      Le16(o, 0);  // extra
    };
    Le32(&out, 0x04034b50);
    common(&out);
    out += f.first + packed;
    Le32(&central, 0x02014b50);
    Le16(&central, 20);  // made by
    common(&central);
    Le16(&central, 0);  // comment
    Le16(&central, 0);  // disk
    Le16(&central, 0);  // internal attributes
    Le32(&central, 0);  // external attributes
    Le32(&central, offset);
    central += f.first;
  }
  // Must be read before the directory is appended.
  unsigned long centralOffset = out.size();
  out += central;
  Le32(&out, 0x06054b50);
  Le16(&out, 0);
  Le16(&out, 0);
  // Entries on this disk, then in total: equal in a single-part archive.
  Le16(&out, static_cast<unsigned>(files.size()));
  Le16(&out, static_cast<unsigned>(files.size()));
  Le32(&out, central.size());
  Le32(&out, centralOffset);
  Le16(&out, 0);
  return out;
}

}  // namespace benchzip
