/*
 * Turns a command line into one of five jobs on protocol schemas and their binary descriptions,
 * and offers schema compilation as plain functions besides. RunProtoc binds the arguments of the
 * subcommands to one Options object, and the job whose subcommand was parsed then reads its input,
 * does the work and writes the result. Compile and Dissector go through CompileSchema, which
 * parses, lays out, checks and then writes in that order; Dump, Encode and Decode start from a
 * finished description. Failed reads and writes in these jobs leave as JobError and contradictory
 * arguments as UsageError, both thrown through cn::tool::Run, while schema errors are printed and
 * returned as a failed exit code.
 */
#include "tools/protoc/protoc_cli.h"

#include <cctype>
#include <filesystem>
#include <iostream>

#include "tools/common/cli.h"
#include "tools/common/module_log.h"
#include "tools/common/hex.h"
#include "tools/protoc/dissector.h"
#include "tools/protoc/inspect.h"
#include "tools/protoc/schema.h"
#include "platform/platform.h"

namespace cn::tool::protoc {

namespace {

const char kDescription[] =
    "The protocol description compiler: a schema in, the binary description the\n"
    "connection loads and a C/C++ header of the host records out; dump, encode\n"
    "and decode work on any description. Wherever a file is read or written, '-'\n"
    "is standard input or output.";

const char kExample[] =
    "  cn-protoc compile examples/game.xml -o ov_cproto.bin --header game_msgs.h\n"
    "  cn-protoc dump ov_cproto.bin\n"
    "  cn-protoc encode ov_cproto.bin 2 1000 - <<< '{\"byChannel\":1,\"dwFrom\":7,\"szText\":\"hi\"}'\n"
    "  cn-protoc decode ov_cproto.bin 2 1000 --hex \"01 00 00 00 07 00 00 00 03 68 69 00\"\n"
    "  cn-protoc dissector examples/game.xml -o game.lua\n";

// The header's guard from the schema's file name, whichever separator its
// folders were given with (schemas/game.xml, C:\game\game.xml).
std::string Guard(const std::string& path) {
  // Without a separator find_last_of gives npos, and the whole path is the name.
  const size_t slash = path.find_last_of("/\\");
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string g;
  // Letters are put in upper case and digits kept; the rest becomes '_', so schemas/my-game.xml
  // gives CN_SCHEMA_MY_GAME_XML. The cast to unsigned char is needed because isalnum is undefined
  // for a negative char, which a byte above 127 can be.
  for (char c : base) g += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return "CN_SCHEMA_" + g;
}

// Make's rule for the outputs: they depend on the schema and every file it
// includes (for a build that recompiles when any of them changes).
std::string DepfileText(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
  auto escape = [](const std::string& p) {
    std::string e;
    for (char c : p) {
      if (c == ' ' || c == '#') e += '\\';
      if (c == '$') e += '$';
      e += c;
    }
    return e;
  };
  std::string text;
  // The separating space depends on text being empty, so the rule does not begin with a space,
  // which the inputs after the colon each do: "ov.bin game.h: game.xml common.xml".
  for (const std::string& o : outputs) text += (text.empty() ? "" : " ") + escape(o);
  text += ":";
  for (const std::string& i : inputs) text += " " + escape(i);
  return text + "\n";
}

// What the command line gave.
struct Options {
  // Shared by the subcommands, so a member's meaning depends on the command: out is the
  // description for compile, the Lua file for dissector and the wire bytes for encode. An empty
  // string means the argument was not given.
  std::string schema, out, header, depfile, desc, body, hex;
  std::vector<std::string> includeDirs;
  // -1 means no --pack, which leaves the schema's own packing; 0 is a real request, for natural
  // alignment.
  int pack = -1;
  bool allowMissing = false;
  bool strict = false;
  int library = 0, message = 0, version = 0;
};

// Turns the false of ReadInput into a JobError, so the jobs need no error path of their own for
// files. Text and binary input both come through here.
std::string ReadOrFail(const std::string& path, std::istream& in) {
  std::string data, error;
  if (!cn::tool::ReadInput(path, in, &data, &error)) throw cn::tool::JobError(error);
  return data;
}

void WriteOrFail(const std::string& path, std::ostream& out, const std::string& data) {
  std::string error;
  if (!cn::tool::WriteOutput(path, out, data.data(), data.size(), &error)) throw cn::tool::JobError(error);
}

// The folders given with -I, then the installed schemas' folder.
std::vector<std::string> IncludePath(const Options& o) {
  // Order matters: the user's folders stay ahead of the installed one, which is left out when the
  // program's own path is not known.
  std::vector<std::string> path = o.includeDirs;
  const std::string installed = InstalledSchemaDir();
  if (!installed.empty()) path.push_back(installed);
  return path;
}

int Compile(const Options& o, cn::tool::Streams io) {
  // A power of two shares no bit with the number below it: 4 & 3 is 0 and passes, 6 & 5 is 4 and
  // is refused. The test on > 0 lets through 0 and the -1 of an absent --pack.
  if (o.pack > 0 && (o.pack & (o.pack - 1))) throw cn::tool::UsageError("--pack: must be 0, 1, 2, 4 or 8");
  if (o.out == "-" && o.header == "-") throw cn::tool::UsageError("-o and --header cannot both be standard output");
  const std::string text = ReadOrFail(o.schema, io.in);
  CompileOptions co;
  co.pack = o.pack;
  co.requireConnectionMessages = !o.allowMissing;
  co.checkLimits = true;
  co.includePath = IncludePath(o);
  co.strict = o.strict;
  std::string warnings;
  co.warnings = &warnings;
  std::vector<char> desc;
  std::string header, error;
  std::vector<std::string> files;
  // A schema from standard input names itself so, and includes from the
  // current folder.
  const std::string name = o.schema == "-" ? "<stdin>" : o.schema;
  // A null header pointer tells CompileSchema not to build the header text at all.
  const bool compiled = CompileSchema(text, name, co, &desc, o.header.empty() ? nullptr : &header, &error, &files);
  // Printed before the result is looked at, so warnings show for a failed compile as well as for a
  // good one.
  if (!warnings.empty()) io.err << warnings << "\n";
  if (!compiled) {
    io.err << error << "\n";
    return cn::tool::kExitFailed;
  }
  // Nothing is written until the whole compile has succeeded, so a faulty schema leaves earlier
  // outputs as they were. A failed write throws, and the outputs after it are not attempted.
  if (!o.header.empty()) WriteOrFail(o.header, io.out, header);
  WriteOrFail(o.out, io.out, std::string(desc.begin(), desc.end()));
  if (!o.depfile.empty()) {
    std::vector<std::string> outputs;
    // Standard output is no file that make could check the age of, so "-" is not a target; neither
    // is a header that was not asked for.
    for (const std::string& p : {o.out, o.header})
      if (!p.empty() && p != "-") outputs.push_back(p);
    // Relies on the schema being the first entry of files. Read from standard input it has no file
    // behind it, and make would look for a prerequisite that does not exist.
    if (o.schema == "-") files.erase(files.begin());
    WriteOrFail(o.depfile, io.out, DepfileText(outputs, files));
  }
  return cn::tool::kExitOk;
}

// The Wireshark dissector of the schema's description. The connection's own
// messages are not required: a dissector of part of a protocol still reads
// what it describes.
int Dissector(const Options& o, cn::tool::Streams io) {
  const std::string text = ReadOrFail(o.schema, io.in);
  CompileOptions co;
  // The limits are checked as in Compile, but co.warnings stays null, so warnings are not shown by
  // this command.
  co.checkLimits = true;
  co.includePath = IncludePath(o);
  const std::string name = o.schema == "-" ? "<stdin>" : o.schema;
  std::vector<char> desc;
  std::string lua, error;
  if (!CompileSchema(text, name, co, &desc, nullptr, &error)) {
    io.err << error << "\n";
    return cn::tool::kExitFailed;
  }
  if (!WriteDissector(desc, name, &lua, &error)) throw cn::tool::JobError(name + ": " + error);
  WriteOrFail(o.out, io.out, lua);
  return cn::tool::kExitOk;
}

std::vector<char> ReadDescription(const Options& o, std::istream& in) {
  // The string is a byte container here: its length, not a zero byte, ends the data.
  const std::string d = ReadOrFail(o.desc, in);
  return std::vector<char>(d.begin(), d.end());
}

int Dump(const Options& o, cn::tool::Streams io) {
  const std::vector<char> desc = ReadDescription(o, io.in);
  std::string text, error;
  if (!DumpDescription(desc, &text, &error))
    throw cn::tool::JobError((o.desc == "-" ? "<stdin>" : o.desc) + ": " + error);
  io.out << text;
  return cn::tool::kExitOk;
}

int Encode(Options o, cn::tool::Streams io) {
  // Must come before the next test: "encode - 2 1000" names no BODY, becomes "-" here and is then
  // refused for using standard input twice. The change is why the options are taken by value.
  if (o.body.empty()) o.body = "-";
  if (o.desc == "-" && o.body == "-") throw cn::tool::UsageError("DESC and BODY cannot both be standard input");
  const std::vector<char> desc = ReadDescription(o, io.in);
  std::string error;
  // Asked before the body is read, so a message that cannot be coded is reported without first
  // waiting for JSON on standard input.
  if (!CanCode(desc, o.library, o.message, o.version, &error)) throw cn::tool::JobError(error);
  const std::string text = ReadOrFail(o.body, io.in);
  std::vector<char> wire;
  if (!EncodeJson(desc, o.library, o.message, o.version, text, &wire, &error)) throw cn::tool::JobError(error);
  // No -o gives readable hex with a line end; "-o -" gives the raw bytes on the same stream.
  if (o.out.empty())
    io.out << cn::tool::ToHex(wire.data(), wire.size(), ' ') << "\n";
  else
    WriteOrFail(o.out, io.out, std::string(wire.begin(), wire.end()));
  return cn::tool::kExitOk;
}

int Decode(const Options& o, cn::tool::Streams io) {
  // The two sides are equal when both arguments are missing or both are present, so one comparison
  // refuses both cases.
  if (o.body.empty() == o.hex.empty()) throw cn::tool::UsageError("decode needs BODY.bin or --hex HEX (one of them)");
  if (o.desc == "-" && o.body == "-") throw cn::tool::UsageError("DESC and BODY cannot both be standard input");
  std::vector<uint8_t> bytes;
  std::string error;
  // Bad digits count as bad usage, and are found before the description is read.
  if (!o.hex.empty() && !cn::tool::FromHex(o.hex, &bytes, &error)) throw cn::tool::UsageError("--hex: " + error);
  const std::vector<char> desc = ReadDescription(o, io.in);
  // Holds the --hex bytes, or nothing when BODY was given, in which case the file's bytes replace
  // it below.
  std::vector<char> wire(bytes.begin(), bytes.end());
  if (!o.body.empty()) {
    const std::string b = ReadOrFail(o.body, io.in);
    wire.assign(b.begin(), b.end());
  }
  std::string json;
  if (!DecodeToJson(desc, o.library, o.message, o.version, wire, &json, &error)) throw cn::tool::JobError(error);
  io.out << json << "\n";
  return cn::tool::kExitOk;
}

// LIBRARY MSGID [--proto-version N] of encode and decode.
void AddMessageOptions(CLI::App* sub, Options* o) {
  // CLI11 fills positionals in the order they are added. Callers must add BODY after this call, or
  // DESC LIBRARY MSGID BODY would be taken in another order.
  sub->add_option("DESC", o->desc, "the description, - for standard input")->type_name("FILE")->required();
  cn::tool::AddNumber(sub, "LIBRARY", &o->library, "1: what the server sends, 2: what the client sends")->required();
  cn::tool::AddNumber(sub, "MSGID", &o->message, "the message id", 1, 65535)->required();
  cn::tool::AddNumber(sub, "--proto-version", &o->version, "the protocol version cut-off (0: every field)", 0,
                      2147483647);
}

}  // namespace

bool CompileSchema(const std::string& text, const std::string& file, const CompileOptions& options,
                   std::vector<char>* desc, std::string* header, std::string* error, std::vector<std::string>* files) {
  // Works in stages on one Schema. A parse or layout failure ends at once, because the later
  // stages need their results; the checks after that all run, to report as much as possible in one
  // go. *desc and *header are not touched unless all of it succeeds.
  Schema s;
  const bool parsed = ParseSchema(text, file, &s, error, options.includePath);
  // Handed over before the parse result is tested, so the caller gets the list for a failed parse
  // too.
  if (files) *files = s.files;
  if (!parsed) return false;
  // Has to be set before Layout places the fields.
  if (options.pack >= 0) s.pack = options.pack;
  if (!Layout(&s, error)) return false;
  bool ok = !options.checkLimits || CheckRecordLimits(&s, error);
  // The call stands left of && so that it runs even when ok is already false; the other way round
  // an earlier failure would hide its errors. The same holds for CheckSpecialIds below.
  if (options.requireConnectionMessages) ok = CheckConnectionMessages(&s, error) && ok;
  ok = CheckSpecialIds(&s, error) && ok;
  // Each warning is copied into the errors with a note on why it counts as one, and *error is then
  // rebuilt to include them.
  if (options.strict && !s.warnings.empty()) {
    for (SchemaError w : s.warnings) {
      w.message += " (an error under --strict)";
      s.errors.push_back(w);
    }
    // Otherwise the same messages would come back a second time through options.warnings.
    s.warnings.clear();
    *error = FormatErrors(s);
    ok = false;
  }
  // Set before the failure return, so the checks' failures still deliver warnings. After a parse
  // or layout failure the string keeps what the caller had in it.
  if (options.warnings) *options.warnings = FormatWarnings(s);
  if (!ok) return false;
  *desc = WriteDescription(s);
  // For game.xml the guard is CN_SCHEMA_GAME_XML_H.
  if (header) *header = WriteHeader(s, Guard(file) + "_H");
  return true;
}

std::string InstalledSchemaDir() {
  char exe[1024];
  // A result of 0 means the path could not be had; the empty string tells IncludePath to add no
  // folder.
  if (cn::platform::ExecutablePath(exe, sizeof exe) == 0) return std::string();
  namespace fs = std::filesystem;
  // The first parent_path drops the program's name and the second its folder:
  // /opt/cn/bin/cn-protoc gives /opt/cn/share/ClientNetwork. Whether that folder exists is not
  // tested here.
  return (fs::path(exe).parent_path().parent_path() / "share" / "ClientNetwork").lexically_normal().generic_string();
}

bool CompileSchemaText(const std::string& text, const std::string& file, int pack, std::vector<char>* desc,
                       std::string* header, std::string* error) {
  // The other options keep their defaults: no checks, no include folders beyond the including
  // file's own, and warnings not returned.
  CompileOptions options;
  options.pack = pack;
  return CompileSchema(text, file, options, desc, header, error);
}

bool CompileSchemaFile(const std::string& schemaPath, int pack, std::vector<char>* desc, std::string* header,
                       std::string* error) {
  std::string text;
  if (!cn::tool::ReadInput(schemaPath, std::cin, &text, error)) return false;
  return CompileSchemaText(text, schemaPath, pack, desc, header, error);
}

int RunProtoc(const std::vector<std::string>& args, cn::tool::Streams io) {
  CLI::App app(kDescription, "cn-protoc");
  bool verbose = false;
  cn::tool::ConformWithSubcommands(app, kExample, &verbose);
  // CLI11 keeps references to these members and fills them while parsing, so o must outlive the
  // call of Run below.
  Options o;

  CLI::App* compile = app.add_subcommand("compile", "compile a schema into the description (and a header)");
  compile->add_option("SCHEMA", o.schema, "the schema, - for standard input")->type_name("FILE")->required();
  compile->add_option("-o,--output", o.out, "the description to write, - for standard output")
      ->type_name("DESC.bin")
      ->required();
  compile->add_option("--header", o.header, "also write the C/C++ header of the host records")->type_name("OUT.h");
  compile
      ->add_option("--depfile", o.depfile, "also write a make rule: the outputs depend on the schema and its includes")
      ->type_name("FILE");
  // The range admits 3, 5, 6 and 7 as well; Compile refuses those.
  cn::tool::AddNumber(compile, "--pack", &o.pack, "pack the records at N bytes (1, 2, 4, 8; 0 natural)", 0, 8);
  compile->add_flag("--allow-missing-connection-messages", o.allowMissing,
                    "compile a schema without the game key (1028) and ping (1) messages the connection needs");
  compile
      ->add_option("-I,--include-dir", o.includeDirs,
                   "look for an <include> in DIR too, after the including file's folder (the installed "
                   "share/ClientNetwork is looked in last)")
      ->type_name("DIR");
  compile->add_flag("--strict", o.strict,
                    "make every warning an error (a message on an id the connection treats itself, unmarked)");

  CLI::App* dump = app.add_subcommand("dump", "describe a description: libraries, messages, types, fields");
  dump->add_option("DESC", o.desc, "the description, - for standard input")->type_name("FILE")->required();

  CLI::App* encode = app.add_subcommand("encode", "JSON body to wire bytes (hex on standard output unless -o)");
  AddMessageOptions(encode, &o);
  encode->add_option("BODY", o.body, "the JSON body (default -, standard input)")->type_name("BODY.json");
  encode->add_option("-o,--output", o.out, "write the bytes to a file (- for standard output) instead of hex")
      ->type_name("BODY.bin");

  CLI::App* decode = app.add_subcommand("decode", "wire bytes to a JSON body");
  AddMessageOptions(decode, &o);
  decode->add_option("BODY", o.body, "the body bytes, - for standard input")->type_name("BODY.bin");
  decode->add_option("--hex", o.hex, "the body bytes as hex digits instead")->type_name("HEX");

  CLI::App* dissector = app.add_subcommand("dissector",
                                           "a Wireshark Lua dissector of the schema's messages (and the login)");
  dissector->add_option("SCHEMA", o.schema, "the schema, - for standard input")->type_name("FILE")->required();
  dissector->add_option("-o,--output", o.out, "the Lua file to write, - for standard output")
      ->type_name("FILE.lua")
      ->required();
  dissector->add_option("-I,--include-dir", o.includeDirs, "look for an <include> in DIR too")->type_name("DIR");

  // The callback captures by reference and reads o and verbose when it is called, after parsing
  // has filled them.
  return cn::tool::Run(app, args, io, [&]() -> int {
    // Done inside the callback because verbose still has its default before the arguments are
    // parsed.
    cn::tool::RouteModuleLog(verbose);
    if (compile->parsed()) return Compile(o, io);
    if (dissector->parsed()) return Dissector(o, io);
    if (dump->parsed()) return Dump(o, io);
    if (encode->parsed()) return Encode(o, io);
    // Reached when none of the other four was parsed; without decode either there is no job to
    // run, which is bad usage.
    if (!decode->parsed()) return cn::tool::kExitUsage;
    return Decode(o, io);
  });
}

int RunProtoc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return RunProtoc(args, cn::tool::Streams{std::cin, out, err});
}

}  // namespace cn::tool::protoc
