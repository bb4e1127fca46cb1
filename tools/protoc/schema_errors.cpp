// The errors and warnings of a schema: each added at the place it was found,
// all written out in the order of the text, file by file.
#include <algorithm>

#include "tools/protoc/schema.h"

namespace cn::tool::protoc {

void AddError(Schema* schema, const SchemaPlace& item, const std::string& message) {
  SchemaError e;
  static_cast<SchemaPlace&>(e) = item;
  e.message = message;
  schema->errors.push_back(e);
}

namespace {
std::string FormatPlaced(const Schema& schema, std::vector<SchemaError> errors, const char* kind) {
  // In the order of the text, file by file (the schema, then its includes).
  std::stable_sort(errors.begin(), errors.end(), [](const SchemaError& a, const SchemaError& b) {
    if (a.fileIndex != b.fileIndex) return a.fileIndex < b.fileIndex;
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  std::string text;
  for (const SchemaError& e : errors) {
    if (!text.empty()) text += '\n';
    const std::string& file = e.fileIndex >= 0 && e.fileIndex < static_cast<int>(schema.files.size())
                                  ? schema.files[e.fileIndex]
                                  : schema.file;
    text += file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + kind + e.message;
  }
  return text;
}
}  // namespace

std::string FormatErrors(const Schema& schema) { return FormatPlaced(schema, schema.errors, ""); }

std::string FormatWarnings(const Schema& schema) { return FormatPlaced(schema, schema.warnings, "warning: "); }

}  // namespace cn::tool::protoc
