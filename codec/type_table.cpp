#include "codec/type_table.h"

#include <cstring>

namespace cn::codec {

// "long" and "ulong" share the codes of "int" and "uint"; the date and time
// types and "money" are 4-byte integers in host memory.
const STypeInfo g_astTypeTable[] = {
    {"union", "union", "st", nullptr, TYPE_CODE_UNION, 0},
    {"struct", "struct", "st", nullptr, TYPE_CODE_STRUCT, 0},
    {"char", "char", "c", "sz", 2, 1},
    {"uchar", "unsigned char", "b", "sz", 3, 1},
    {"short", "short", "n", nullptr, 4, 2},
    {"ushort", "unsigned short", "w", nullptr, 5, 2},
    {"int", "int", "i", nullptr, 6, 4},
    {"uint", "unsigned int", "dw", nullptr, 7, 4},
    {"long", "long", "l", nullptr, 6, 4},
    {"ulong", "unsigned long", "ul", nullptr, 7, 4},
    {"longlong", "longlong", "ll", nullptr, 10, 8},
    {"ulonglong", "ulonglong", "ull", nullptr, 11, 8},
    {"date", "int", "t", nullptr, 12, 4},
    {"time", "int", "t", nullptr, 13, 4},
    {"datetime", "int", "t", nullptr, 14, 4},
    {"money", "int", "m", nullptr, 15, 4},
    {"float", "float", "f", nullptr, 16, 4},
    {"double", "double", "d", nullptr, 17, 8},
    {"string", "char", "sz", "sz", TYPE_CODE_STRING, 1},
};
const int g_nTypeTableSize = sizeof(g_astTypeTable) / sizeof(g_astTypeTable[0]);

const STypeInfo* FindTypeInfo(const char* pszName) {
  if (!pszName) return nullptr;
  for (int i = 0; i < g_nTypeTableSize; ++i)
    if (std::strcmp(g_astTypeTable[i].pszName, pszName) == 0) return &g_astTypeTable[i];
  return nullptr;
}

const STypeInfo* FindTypeInfoByCode(int nCode, int nSize) {
  for (int i = 0; i < g_nTypeTableSize; ++i) {
    const STypeInfo& t = g_astTypeTable[i];
    if (t.nCode != nCode) continue;
    if (nCode == TYPE_CODE_UNION || nCode == TYPE_CODE_STRUCT || nCode == TYPE_CODE_STRING || t.nHostSize == nSize)
      return &t;
  }
  return nullptr;
}

}  // namespace cn::codec
