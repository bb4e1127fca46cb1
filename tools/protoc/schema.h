#pragma once
// The schema model of the description compiler: what a schema file declares,
// with host layout filled in by Layout(). Parsing, layout, and the writers of
// the description and the header work on this model.
#include <string>
#include <vector>

#include "codec/type_table.h"

namespace cn::tool::protoc {

// Where a schema item was declared: a file of Schema::files, a line and a
// column (both from 1).
struct SchemaPlace {
  int fileIndex = 0;
  int line = 0;
  int column = 0;
};

struct SchemaField : SchemaPlace {
  std::string name;
  std::string typeName;                    // a type table name or a declared type
  const codec::STypeInfo* info = nullptr;  // the type table row (struct/union for declared types)
  int typeIndex = -1;                      // declared type, or -1
  int caseId = 0;                          // union case id (-1: default)
  bool isCase = false;
  int count = 1;           // elements; array size of a string; maximum with a count field
  std::string countField;  // field holding the element count, or empty
  int countFieldIndex = -1;
  std::string selector;  // union field: field holding the case value
  int selectorIndex = -1;
  int sizeWidth = 0;  // size field width (0, 1, 2, 4)
  int sizePlace = 0;  // size field place
  int version = 0;
  bool flexible = false;  // count 0 with a count field or a string of size 0
  // Layout
  int hostOffset = 0;
  int elemSize = 0;
};

struct SchemaType : SchemaPlace {
  std::string name;
  bool isUnion = false;
  int version = 0;
  std::vector<SchemaField> fields;
  std::vector<std::string> dropped;  // fields left out for an error of theirs
  // Layout
  int hostSize = 0;
  int align = 1;
};

struct SchemaMessage : SchemaPlace {
  int id = 0;
  std::string name;
  std::string typeName;  // empty: no body
  int typeIndex = -1;
  // special="clear stamped": what the schema says it knows the connection
  // does to a message on this id (the words, in any order; empty: none).
  std::vector<std::string> special;
  SchemaPlace specialPlace;  // of the attribute
};

struct SchemaLibrary : SchemaPlace {
  int id = 0;
  std::string name;
  std::vector<SchemaMessage> messages;
};

// One error of a schema, at the place it was found.
struct SchemaError : SchemaPlace {
  std::string message;
};

struct Schema {
  std::string name;
  std::string file;                   // the schema compiled
  std::vector<std::string> files;     // it and the files it includes, in order read
  std::vector<SchemaError> errors;    // every error found, in the order found
  std::vector<SchemaError> warnings;  // what compiles but may not do what the author meant
  // Folders an <include> is looked for in after the including file's own.
  std::vector<std::string> includePath;
  int pack = 0;  // 0: natural alignment; else the largest alignment
  bool checkPrefixes = true;
  std::vector<SchemaType> types;
  std::vector<SchemaLibrary> libraries;
};

// Adds an error at the place of item.
void AddError(Schema* schema, const SchemaPlace& item, const std::string& message);

// Every error of schema, one "file:line:column: message" line each (no
// newline after the last).
std::string FormatErrors(const Schema& schema);
// The same for its warnings, each message after "warning: ".
std::string FormatWarnings(const Schema& schema);

// Parses schema text (file names it in messages and is the base of its
// <include> paths) into out, going on after an error to find every error.
// An <include> not beside its including file is looked for in each folder of
// includePath in turn. False with FormatErrors in error (the errors also in
// out->errors).
bool ParseSchema(const std::string& text, const std::string& file, Schema* out, std::string* error,
                 const std::vector<std::string>& includePath = {});

// The second step of ParseSchema, after the elements are read: resolves the
// type names of fields and messages and the count and selector fields, and
// checks the field prefixes, every error added to schema (then *ok false).
void ResolveNames(Schema* schema, bool* ok);

// Computes host offsets and sizes by the C layout rules (natural alignment,
// or at most pack bytes when pack is not 0). False with every error of the
// layout in error.
bool Layout(Schema* schema, std::string* error);

// The module's limits on records, per direction: a record of library 1 (what
// the server sends) decodes into at most 49,152 host bytes; a body on the
// wire holds at most 49,152 bytes from the server and 16,384 to it, the
// cipher's padding included. False with an error per message over a limit.
bool CheckRecordLimits(Schema* schema, std::string* error);

// The connection's own messages: library 1 needs the game key 1028 (its
// record carries the key at bytes 8 to 23) and the ping answer 1 (the tick
// at bytes 4 to 7); library 2 needs the ping 1 (two 4-byte numbers). False
// with an error naming each one missing or too small.
bool CheckConnectionMessages(Schema* schema, std::string* error);

// The ids the connection treats itself besides the key and the ping: the
// ones it sends (library 2) or takes (library 1) in clear, and the
// time-stamped one whose record bytes 8 to 11 it overwrites on arrival. One
// warning (in schema->warnings) for each message on such an id whose
// special= does not name what is done to it; an error for a special= that
// names what is not done. False when there was such an error.
bool CheckSpecialIds(Schema* schema, std::string* error);

// Writes the binary description of a laid-out schema.
std::vector<char> WriteDescription(const Schema& schema);

// Writes the C/C++ header of the host records, with static_asserts on sizeof
// and offsetof.
std::string WriteHeader(const Schema& schema, const std::string& guard);

}  // namespace cn::tool::protoc
