#pragma once
// The schema model of the description compiler: what a schema file declares,
// with host layout filled in by Layout(). Parsing, layout, and the writers of
// the description and the header work on this model.
#include <string>
#include <vector>

#include "codec/typetable.h"

namespace protoc {

struct SchemaField {
  std::string name;
  std::string typeName;     // a type table name or a declared type
  int line = 0;
  const STypeInfo* info = nullptr;  // the type table row (struct/union for declared types)
  int typeIndex = -1;       // declared type, or -1
  int caseId = 0;           // union case id (-1: default)
  bool isCase = false;
  int count = 1;            // elements; array size of a string; maximum with a count field
  std::string countField;   // field holding the element count, or empty
  int countFieldIndex = -1;
  std::string selector;     // union field: field holding the case value
  int selectorIndex = -1;
  int sizeWidth = 0;        // size field width (0, 1, 2, 4)
  int sizePlace = 0;        // size field place
  int version = 0;
  bool flexible = false;    // count 0 with a count field or a string of size 0
  // Layout
  int hostOffset = 0;
  int elemSize = 0;
};

struct SchemaType {
  std::string name;
  bool isUnion = false;
  int version = 0;
  int line = 0;
  std::vector<SchemaField> fields;
  // Layout
  int hostSize = 0;
  int align = 1;
  bool laidOut = false;
};

struct SchemaMessage {
  int id = 0;
  std::string name;
  std::string typeName;  // empty: no body
  int typeIndex = -1;
  int line = 0;
};

struct SchemaLibrary {
  int id = 0;
  std::string name;
  int line = 0;
  std::vector<SchemaMessage> messages;
};

struct Schema {
  std::string name;
  std::string file;
  int pack = 0;           // 0: natural alignment; else the largest alignment
  bool checkPrefixes = true;
  std::vector<SchemaType> types;
  std::vector<SchemaLibrary> libraries;
};

// Parses schema text (file name for messages) into out. False with
// "file:line: message" in error.
bool ParseSchema(const std::string& text, const std::string& file, Schema* out, std::string* error);

// Reads and parses a schema file.
bool ParseSchemaFile(const std::string& path, Schema* out, std::string* error);

// Computes host offsets and sizes by the C layout rules (natural alignment,
// or at most pack bytes when pack is not 0). False with a message on error.
bool Layout(Schema* schema, std::string* error);

// Writes the binary description of a laid-out schema.
std::vector<char> WriteDescription(const Schema& schema);

// Writes the C/C++ header of the host records, with static_asserts on sizeof
// and offsetof.
std::string WriteHeader(const Schema& schema, const std::string& guard);

}  // namespace protoc
