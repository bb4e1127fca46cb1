/*
 * Builds a small protocol description in memory, byte by byte, for the fuzz targets to load. Type
 * records are appended innermost first, because a field refers to its type by an offset that is
 * known only once that type is written. The library directory and table follow, and the head is
 * filled in last.
 */
#include "fuzz/codec_unpack/rich_description.h"

#include <cstring>

#include "codec/description.h"
#include "codec/type_table.h"

namespace {

// Reserves the head's bytes up front, yet offsets count from the end of the head, so the first
// type gets offset 0. Field records follow their type record directly.
struct Writer {
  std::vector<char> b = std::vector<char>(cn::codec::DESC_HEAD_SIZE, 0);
  int Type(int hostSize, int kind, const std::vector<cn::codec::SFieldDesc>& fields) {
    const int off = static_cast<int>(b.size()) - cn::codec::DESC_HEAD_SIZE;
    cn::codec::STypeDesc t{};
    t.nHostSize = hostSize;
    t.nOwnOffset = off;
    t.nFieldCount = static_cast<int>(fields.size());
    t.nKind = kind;
    b.insert(b.end(), reinterpret_cast<char*>(&t), reinterpret_cast<char*>(&t) + sizeof t);
    for (const cn::codec::SFieldDesc& f : fields)
      b.insert(b.end(), reinterpret_cast<const char*>(&f), reinterpret_cast<const char*>(&f) + sizeof f);
    return off;
  }
};

// Everything not set here stays zero; type offset -1 marks a field without a type record, since 0
// is a valid offset.
cn::codec::SFieldDesc F(int code, int hostOffset, int elem, int count = 1) {
  cn::codec::SFieldDesc f{};
  f.nTypeCode = code;
  f.nHostOffset = hostOffset;
  f.nElemSize = elem;
  f.nCount = count;
  f.nTypeOffset = -1;
  return f;
}

}  // namespace

std::vector<char> RichDescription() {
  Writer w;
  const int item = w.Type(24, 1, {F(7, 0, 4), F(5, 4, 2), F(cn::codec::TYPE_CODE_STRING, 6, 1, 16)});
  cn::codec::SFieldDesc a = F(1, 0, 8), b = F(cn::codec::TYPE_CODE_STRING, 0, 1, 8);
  cn::codec::SFieldDesc leafA = F(6, 0, 4), leafB = F(10, 0, 8);
  const int ta = w.Type(4, 1, {leafA});
  const int tb = w.Type(8, 1, {leafB});
  a = F(1, 0, 8);
  a.nId = -1;
  a.nTypeOffset = tb;
  b = F(1, 0, 4);
  b.nId = 1;
  b.nTypeOffset = ta;
  cn::codec::SFieldDesc c = F(cn::codec::TYPE_CODE_STRING, 0, 1, 8);
  c.nId = 2;
  // Members overlap at offset 0, so the host size is that of the largest, 8.
  const int uni = w.Type(8, 0, {a, b, c});
  cn::codec::SFieldDesc count = F(3, 0, 1);
  // Eight items of 24 bytes fill 4 to 196, exactly where sel begins.
  cn::codec::SFieldDesc items = F(1, 4, 24, 8);
  items.nTypeOffset = item;
  items.nCountOffset = 0;
  items.nCountWidth = 1;
  items.nSizeWidth = 2;
  items.nSizePlace = -2;
  cn::codec::SFieldDesc sel = F(5, 196, 2);
  cn::codec::SFieldDesc u = F(0, 200, 8, 2);
  u.nTypeOffset = uni;
  u.nSelectorOffset = 196;
  u.nSelectorWidth = 2;
  u.nSizeWidth = 1;
  u.nSizePlace = 0;
  cn::codec::SFieldDesc dbl = F(17, 216, 8, 2);
  cn::codec::SFieldDesc late = F(6, 232, 4);
  // Above the 16 that the fuzz targets pass to InitFromMemory.
  late.nVersion = 17;
  cn::codec::SFieldDesc tail = F(cn::codec::TYPE_CODE_STRING, 236, 1, 0);
  const int msg = w.Type(240, 1, {count, items, sel, u, dbl, late, tail});
  cn::codec::SFieldDesc m = F(1, 0, 240);
  m.nId = 7;
  m.nTypeOffset = msg;
  const int lib = w.Type(0, 1, {m});
  const int dir = static_cast<int>(w.b.size()) - cn::codec::DESC_HEAD_SIZE;
  cn::codec::SLibDirEntry e{1, 0};
  w.b.insert(w.b.end(), reinterpret_cast<char*>(&e), reinterpret_cast<char*>(&e) + sizeof e);
  const int table = static_cast<int>(w.b.size()) - cn::codec::DESC_HEAD_SIZE;
  cn::codec::SLibSlot s{lib, 0};
  w.b.insert(w.b.end(), reinterpret_cast<char*>(&s), reinterpret_cast<char*>(&s) + sizeof s);
  cn::codec::SDescHead h{};
  h.wMagic = cn::codec::DESC_MAGIC;
  h.wFormat = cn::codec::DESC_FORMAT;
  // The total includes the head, unlike the two offsets below.
  h.nTotalSize = static_cast<int>(w.b.size());
  h.nLibCount = 1;
  h.nLibDirOffset = dir;
  h.nLibTableOffset = table;
  std::memcpy(w.b.data(), &h, sizeof h);
  return w.b;
}
