#pragma once
// A writer of protocol descriptions byte by byte, at the file format's literal
// offsets, kept apart from the description compiler so that the compiler and
// the codec's loader cannot share a mistake.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace descbytes {

// One field record. type is the index of a Type of the same build (or -1);
// rawTypeOffset, when set, is written as it stands instead.
struct Field {
  int id = 0;
  int type = -1;
  int rawTypeOffset = INT_MIN;
  int version = 0;
  int hostOffset = 0;
  int count = 1;
  int elemSize = 4;
  int code = 6;  // "int"
  int sizePlace = 0;
  int sizeWidth = 0;
  int countOffset = 0;
  int countWidth = 0;
  int selectorOffset = 0;
  int selectorWidth = 0;
};

struct Type {
  int hostSize = 0;
  int kind = 1;  // 0 union, 1 structure
  int version = 0;
  std::vector<Field> fields;
};

// A library: its messages are field records with the message id as id and
// the body type as type (-1: no body).
struct Lib {
  int id = 1;
  std::vector<Field> messages;
};

struct Built {
  std::vector<uint8_t> bytes;
  std::vector<int> typeOffsets;  // data offset of each Type
  std::vector<int> libOffsets;   // data offset of each library record
  int dirOffset = 0;             // data offset of the library directory
  int tableOffset = 0;           // data offset of the library table
};

// Lays out head, directory (libraries in the given order), table, types and
// library records, and fills in the total size.
Built Build(const std::vector<Type>& types, const std::vector<Lib>& libs);

// Little-endian writes at a file offset (the file grows when needed).
void PutLE32(std::vector<uint8_t>& b, size_t offset, int32_t value);
void PutLE16(std::vector<uint8_t>& b, size_t offset, uint16_t value);

// File offset of field record k of the type record at data offset typeOffset.
inline size_t FieldAt(int typeOffset, int k) { return 112 + typeOffset + 88 + 152 * k; }

// Shorthands for number fields and message entries.
Field Num(int hostOffset, int elemSize, int count = 1, int code = 6);
Field Msg(int id, int type);

}  // namespace descbytes
