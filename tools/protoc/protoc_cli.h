#pragma once
// The cn-protoc command line: compile a schema, dump a description, encode
// JSON to wire bytes and decode wire bytes to JSON.
#include <ostream>
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace cn::tool::protoc {

// How to compile: pack >= 0 overrides the schema's packing (-1: the
// schema's); with requireConnectionMessages a schema without the game key
// and ping messages the connection handles itself is an error; with
// checkLimits a message over the module's record and body limits is one.
// The command line does both checks; tests that build faulty descriptions on
// purpose leave them off.
//
// includePath: folders an <include> is looked for in after the including
// file's own. Messages on the ids the connection treats itself (sent or
// taken in clear, time-stamped) that the schema does not mark special= are
// warnings, given in *warnings when it is not null ("file:line:column:
// warning: ..." lines); with strict they are errors.
struct CompileOptions {
  int pack = -1;
  bool requireConnectionMessages = false;
  bool checkLimits = false;
  std::vector<std::string> includePath;
  bool strict = false;
  std::string* warnings = nullptr;
};

// Compiles schema text (file names it in messages and is the base of its
// includes): the description into *desc and, when header is given, the
// header text into *header. False with every error, one
// "file:line:column: message" line each, in *error. files, when given,
// receives the schema and every file it included.
bool CompileSchema(const std::string& text, const std::string& file, const CompileOptions& options,
                   std::vector<char>* desc, std::string* header, std::string* error,
                   std::vector<std::string>* files = nullptr);

// The folder of the installed schemas (share/ClientNetwork beside the bin/
// folder of this program): the include path's last folder by default.
std::string InstalledSchemaDir();

// Compiles the schema file at schemaPath ('-': standard input) without the
// checks of CompileOptions: the description bytes into *desc and, when header
// is given, the C/C++ header text into *header. pack >= 0 overrides the
// schema's packing. False with the errors in error.
bool CompileSchemaFile(const std::string& schemaPath, int pack, std::vector<char>* desc, std::string* header,
                       std::string* error);

// As CompileSchemaFile, from schema text (file names the text in messages).
bool CompileSchemaText(const std::string& text, const std::string& file, int pack, std::vector<char>* desc,
                       std::string* header, std::string* error);

// Runs one command (args without the program name). Results go to io.out,
// the reasons for a failure to io.err (a line each). Returns 0 on success, 1
// on a failure, 2 on bad usage.
int RunProtoc(const std::vector<std::string>& args, cn::tool::Streams io);
// As above, standard input being the program's own.
int RunProtoc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cn::tool::protoc
