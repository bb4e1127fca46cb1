#pragma once
// Records of the binary protocol description. The file is loaded into one
// block and used in place; every number is little-endian (the host order of the
// client) and every offset is a data offset, counted from the end of the
// 112-byte head. Bytes the codec does not interpret carry names for tools: the
// description name in the head, type names in type records, field and message
// names in field records.
#include <cstddef>
#include <cstdint>

namespace cn::codec {

#pragma pack(push, 1)

// Head of the description file (file offset 0).
struct SDescHead {
  uint16_t wMagic;   // DESC_MAGIC
  uint16_t wFormat;  // DESC_FORMAT
  uint32_t dwReserved0;
  int32_t nTotalSize;  // length of the whole file, head included
  char szName[32];     // description name (tools only)
  int32_t nLibCount;   // records in the library directory
  uint8_t abyReserved1[16];
  int32_t nLibDirOffset;  // data offset of the library directory
  uint32_t dwReserved2;
  int32_t nLibTableOffset;  // data offset of the library table
  uint8_t abyReserved3[36];
};

// One record of the library directory, sorted by ascending library id.
struct SLibDirEntry {
  int32_t nLibId;
  int32_t nSlot;  // index into the library table
};

// One record of the library table.
struct SLibSlot {
  int32_t nTypeOffset;  // data offset of the library's type record
  uint32_t dwReserved;
};

// Head of a type record (structure, union or message library); its field
// records follow directly.
struct STypeDesc {
  char szName[24];     // type name (tools only)
  int32_t nHostSize;   // bytes of one host instance
  int32_t nOwnOffset;  // data offset of this record
  uint32_t dwReserved0;
  int32_t nFieldCount;
  uint32_t dwReserved1;
  int32_t nKind;  // TYPE_CODE_UNION for a union, else a structure
  uint32_t dwReserved2;
  int32_t nVersion;  // first protocol version that has this type
  uint8_t abyReserved3[32];
};

// One field record (152 bytes).
struct SFieldDesc {
  int32_t nId;          // message id in a library, case value in a union
  int32_t nTypeOffset;  // data offset of the field's type record, or -1
  uint8_t abyReserved0[8];
  int32_t nVersion;  // first protocol version that has this field
  uint8_t abyReserved1[8];
  int32_t nHostOffset;      // position inside the enclosing host instance
  int32_t nCount;           // elements; maximum with a count field (0: none)
  int32_t nElemSize;        // host bytes of one element
  int32_t nTypeTableIndex;  // tools only: 1 + row of the type table, or 0
  uint8_t abyReserved2[8];
  int32_t nTypeCode;  // TYPE_CODE_UNION, _STRUCT, _STRING or a number
  uint8_t abyReserved3[8];
  int32_t nSizePlace;       // < 0: reserved bytes in front; >= 0: place
  int32_t nSizeWidth;       // 0 none, 1, 2 or 4
  int32_t nCountOffset;     // host offset of the count field
  int32_t nCountWidth;      // <= 0 none, 1, 2 or 4
  int32_t nSelectorOffset;  // host offset of a union's selector
  int32_t nSelectorWidth;   // 1, 2 or 4
  char szName[64];          // field or message name (tools only)
};

#pragma pack(pop)

static_assert(sizeof(SDescHead) == 112, "description head is 112 bytes");
static_assert(offsetof(SDescHead, nTotalSize) == 8, "total size at 8");
static_assert(offsetof(SDescHead, szName) == 12, "name at 12");
static_assert(offsetof(SDescHead, nLibCount) == 44, "library count at 44");
static_assert(offsetof(SDescHead, nLibDirOffset) == 64, "directory at 64");
static_assert(offsetof(SDescHead, nLibTableOffset) == 72, "library table at 72");
static_assert(sizeof(SLibDirEntry) == 8, "directory record is 8 bytes");
static_assert(sizeof(SLibSlot) == 8, "library slot is 8 bytes");
static_assert(sizeof(STypeDesc) == 88, "type record head is 88 bytes");
static_assert(offsetof(STypeDesc, nHostSize) == 24, "host size at 24");
static_assert(offsetof(STypeDesc, nOwnOffset) == 28, "own offset at 28");
static_assert(offsetof(STypeDesc, nFieldCount) == 36, "field count at 36");
static_assert(offsetof(STypeDesc, nKind) == 44, "kind at 44");
static_assert(offsetof(STypeDesc, nVersion) == 52, "version at 52");
static_assert(sizeof(SFieldDesc) == 152, "field record is 152 bytes");
static_assert(offsetof(SFieldDesc, nTypeOffset) == 4, "type offset at 4");
static_assert(offsetof(SFieldDesc, nVersion) == 16, "version at 16");
static_assert(offsetof(SFieldDesc, nHostOffset) == 28, "host offset at 28");
static_assert(offsetof(SFieldDesc, nCount) == 32, "count at 32");
static_assert(offsetof(SFieldDesc, nElemSize) == 36, "element size at 36");
static_assert(offsetof(SFieldDesc, nTypeTableIndex) == 40, "table index at 40");
static_assert(offsetof(SFieldDesc, nTypeCode) == 52, "type code at 52");
static_assert(offsetof(SFieldDesc, nSizePlace) == 64, "size place at 64");
static_assert(offsetof(SFieldDesc, nSizeWidth) == 68, "size width at 68");
static_assert(offsetof(SFieldDesc, nCountOffset) == 72, "count offset at 72");
static_assert(offsetof(SFieldDesc, nCountWidth) == 76, "count width at 76");
static_assert(offsetof(SFieldDesc, nSelectorOffset) == 80, "selector at 80");
static_assert(offsetof(SFieldDesc, nSelectorWidth) == 84, "selector width at 84");
static_assert(offsetof(SFieldDesc, szName) == 88, "name at 88");

enum {
  DESC_MAGIC = 17493,  // 0x4455, the bytes 0x55 0x44
  DESC_FORMAT = 103,
  DESC_HEAD_SIZE = 112,     // data offsets count from here
  DESC_MAX_DEPTH = 32,      // frames of the walk, the message's included
  DESC_MAX_MSG_ID = 65535,  // highest message id a library may carry
  DESC_NO_TYPE = -1,        // type offset of a message without a body
  DESC_DEFAULT_CASE = -1,   // union case id of the default case
  DESC_VERSION_ALL = 0x7FFFFFFF,
};

// Returns the field records that follow a type record head.
inline const SFieldDesc* DescFields(const STypeDesc* pType) { return reinterpret_cast<const SFieldDesc*>(pType + 1); }

}  // namespace cn::codec
