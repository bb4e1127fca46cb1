#pragma once
// The cn-protoc command line: compile a schema, dump a description, encode
// JSON to wire bytes and decode wire bytes to JSON.
#include <ostream>
#include <string>
#include <vector>

namespace protoc {

// Compiles the schema file at schemaPath: the description bytes into *desc
// and, when header is given, the C/C++ header text into *header. pack > 0
// overrides the schema's packing. False with "file:line: message" in error.
bool CompileSchemaFile(const std::string& schemaPath, int pack, std::vector<char>* desc, std::string* header,
                       std::string* error);

// As CompileSchemaFile, from schema text (file names the text in messages).
bool CompileSchemaText(const std::string& text, const std::string& file, int pack, std::vector<char>* desc,
                       std::string* header, std::string* error);

// Runs one command (args without the program name). Results go to out, a
// one-line reason for a failure to err. Returns 0 on success, 1 on a failure,
// 2 on bad usage.
int RunProtoc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace protoc
