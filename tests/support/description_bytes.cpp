/*
 * Builds a protocol description in memory as one byte vector: a 112-byte head, a library
 * directory, a library table, the type records and then the library records. Build first works out
 * where every record will lie, then fills a zeroed buffer through PutTypeHead and PutField, which
 * write their numbers little-endian. Data offsets count from the end of the head, so 112 is added
 * to turn one into a position in the buffer.
 */
#include "tests/support/description_bytes.h"

namespace descbytes {

// Going through unsigned keeps the two's complement bits, so -1 is written as FF FF FF FF. Growing
// the buffer fills any gap with zeros.
void PutLE32(std::vector<uint8_t>& b, size_t o, int32_t v) {
  if (b.size() < o + 4) b.resize(o + 4);
  const uint32_t u = static_cast<uint32_t>(v);
  b[o] = u & 0xFF;
  b[o + 1] = (u >> 8) & 0xFF;
  b[o + 2] = (u >> 16) & 0xFF;
  b[o + 3] = (u >> 24) & 0xFF;
}

void PutLE16(std::vector<uint8_t>& b, size_t o, uint16_t v) {
  if (b.size() < o + 2) b.resize(o + 2);
  b[o] = v & 0xFF;
  b[o + 1] = v >> 8;
}

Field Num(int hostOffset, int elemSize, int count, int code) {
  Field f;
  f.hostOffset = hostOffset;
  f.elemSize = elemSize;
  f.count = count;
  f.code = code;
  return f;
}

Field Msg(int id, int type) {
  Field f;
  f.id = id;
  f.type = type;
  f.code = 1;
  return f;
}

namespace {

void PutField(std::vector<uint8_t>& b, size_t at, const Field& f, const std::vector<int>& typeOffsets) {
  PutLE32(b, at + 0, f.id);
  // A raw offset wins over type, which must be an index into typeOffsets; with neither, -1 is
  // written. INT_MIN marks "not set", so it is the one raw value that cannot be written.
  int to = -1;
  if (f.rawTypeOffset != INT_MIN)
    to = f.rawTypeOffset;
  else if (f.type >= 0)
    to = typeOffsets[f.type];
  PutLE32(b, at + 4, to);
  PutLE32(b, at + 16, f.version);
  PutLE32(b, at + 28, f.hostOffset);
  PutLE32(b, at + 32, f.count);
  PutLE32(b, at + 36, f.elemSize);
  PutLE32(b, at + 52, f.code);
  PutLE32(b, at + 64, f.sizePlace);
  PutLE32(b, at + 68, f.sizeWidth);
  PutLE32(b, at + 72, f.countOffset);
  PutLE32(b, at + 76, f.countWidth);
  PutLE32(b, at + 80, f.selectorOffset);
  PutLE32(b, at + 84, f.selectorWidth);
}

void PutTypeHead(std::vector<uint8_t>& b, int off, int hostSize, int kind, int version, int nFields) {
  const size_t at = 112 + off;
  PutLE32(b, at + 24, hostSize);
  PutLE32(b, at + 28, off);
  PutLE32(b, at + 36, nFields);
  PutLE32(b, at + 44, kind);
  PutLE32(b, at + 52, version);
}

}  // namespace

Built Build(const std::vector<Type>& types, const std::vector<Lib>& libs) {
  Built r;
  const int n = static_cast<int>(libs.size());
  r.dirOffset = 0;
  r.tableOffset = 8 * n;
  // With one library of one message and one type of two fields, the type lies at 16, the library
  // record at 16 + 88 + 304 = 408, and the data ends at 408 + 88 + 152 = 648, which makes 760
  // bytes with the head.
  int cur = r.tableOffset + 8 * n;
  for (const Type& t : types) {
    r.typeOffsets.push_back(cur);
    cur += 88 + 152 * static_cast<int>(t.fields.size());
  }
  for (const Lib& l : libs) {
    r.libOffsets.push_back(cur);
    cur += 88 + 152 * static_cast<int>(l.messages.size());
  }
  std::vector<uint8_t>& b = r.bytes;
  b.assign(112 + cur, 0);
  PutLE16(b, 0, 17493);
  PutLE16(b, 2, 103);
  PutLE32(b, 8, static_cast<int32_t>(b.size()));
  PutLE32(b, 44, n);
  PutLE32(b, 64, r.dirOffset);
  PutLE32(b, 72, r.tableOffset);
  for (int i = 0; i < n; ++i) {
    PutLE32(b, 112 + r.dirOffset + 8 * i, libs[i].id);
    PutLE32(b, 112 + r.dirOffset + 8 * i + 4, i);
    PutLE32(b, 112 + r.tableOffset + 8 * i, r.libOffsets[i]);
  }
  // The offsets of all types are known by now, so a field may refer to a type later in the list,
  // or to its own.
  for (size_t i = 0; i < types.size(); ++i) {
    const Type& t = types[i];
    PutTypeHead(b, r.typeOffsets[i], t.hostSize, t.kind, t.version, static_cast<int>(t.fields.size()));
    for (size_t k = 0; k < t.fields.size(); ++k)
      PutField(b, FieldAt(r.typeOffsets[i], static_cast<int>(k)), t.fields[k], r.typeOffsets);
  }
  for (size_t i = 0; i < libs.size(); ++i) {
    PutTypeHead(b, r.libOffsets[i], 0, 1, 0, static_cast<int>(libs[i].messages.size()));
    for (size_t k = 0; k < libs[i].messages.size(); ++k)
      PutField(b, FieldAt(r.libOffsets[i], static_cast<int>(k)), libs[i].messages[k], r.typeOffsets);
  }
  return r;
}

}  // namespace descbytes
