#pragma once
// The type table of the description language: for each type name the host type
// it stands for, the name prefix of a field of that type (and a second one for
// the character types), the type code in the description and the host size.
// The codec itself reads only codes and sizes; the description compiler and
// the dump use the rest.

namespace cn::codec {

enum {
  TYPE_CODE_UNION = 0,
  TYPE_CODE_STRUCT = 1,
  TYPE_CODE_STRING = 18,
};

struct STypeInfo {
  const char* pszName;      // name in a schema ("ushort")
  const char* pszHostType;  // host type in a generated header ("unsigned short")
  const char* pszPrefix;    // field name prefix ("w")
  const char* pszPrefix2;   // second prefix (character types only), or null
  int nCode;                // type code
  int nHostSize;            // bytes of one element; 0 where the record decides
};

// The rows of the table, in their fixed order.
extern const STypeInfo g_astTypeTable[];
extern const int g_nTypeTableSize;

// Returns the row named pszName, or null.
const STypeInfo* FindTypeInfo(const char* pszName);

// Returns the first row with type code nCode and (for numbers) element size
// nSize, or null.
const STypeInfo* FindTypeInfoByCode(int nCode, int nSize);

}  // namespace cn::codec
