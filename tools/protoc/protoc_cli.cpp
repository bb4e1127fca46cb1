#include "tools/protoc/protoc_cli.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/protoc/dissector.h"
#include "tools/protoc/inspect.h"
#include "tools/protoc/schema.h"

namespace protoc {

namespace {

const char kUsage[] =
    "usage: cn-protoc COMMAND ...\n"
    "  compile SCHEMA.xml -o DESC.bin [--header OUT.h] [--pack N]\n"
    "      compile a schema into the binary description (and a C/C++ header of\n"
    "      the host records; --pack 1|2|4|8 packs the records, 0 natural)\n"
    "  dump DESC.bin\n"
    "      describe a description file: libraries, messages, types, fields\n"
    "  encode DESC.bin LIBRARY MSGID [BODY.json|-] [-o BODY.bin] [--version N]\n"
    "      JSON body to wire bytes (hex on standard output unless -o)\n"
    "  decode DESC.bin LIBRARY MSGID (BODY.bin | --hex HEX) [--version N]\n"
    "      wire bytes to a JSON body\n"
    "  dissector SCHEMA.xml -o FILE.lua\n"
    "      a Wireshark Lua dissector for the schema's messages (and the login)\n"
    "example:\n"
    "  cn-protoc compile examples/game.xml -o ov_cproto.bin --header game_msgs.h\n"
    "  cn-protoc encode ov_cproto.bin 2 1 - <<< '{\"dwZero\":0,\"dwTick\":1234}'\n";

bool ReadFile(const std::string& path, std::vector<char>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const char* data, size_t n) {
  std::ofstream o(path, std::ios::binary);
  o.write(data, static_cast<std::streamsize>(n));
  return static_cast<bool>(o);
}

bool ToInt(const std::string& s, int* v) {
  char* end = nullptr;
  const long x = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end || x < -2147483647L - 1 || x > 2147483647L) return false;
  *v = static_cast<int>(x);
  return true;
}

bool FromHex(const std::string& text, std::vector<char>* out) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(digits[i])) || !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
      return false;
    out->push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

std::string ToHex(const std::vector<char>& b) {
  static const char* h = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += h[(b[i] >> 4) & 15];
    s += h[b[i] & 15];
  }
  return s;
}

// Splits args into positional arguments and the values of known options.
struct Args {
  std::vector<std::string> pos;
  std::vector<std::pair<std::string, std::string>> opts;
  std::string bad;
  const std::string* Get(const std::string& name) const {
    for (const auto& o : opts)
      if (o.first == name) return &o.second;
    return nullptr;
  }
};

Args Split(const std::vector<std::string>& args, size_t from, const std::vector<std::string>& withValue) {
  Args a;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& s = args[i];
    bool known = false;
    for (const std::string& o : withValue)
      if (s == o) {
        known = true;
        if (i + 1 >= args.size()) {
          a.bad = s + " needs a value";
          return a;
        }
        a.opts.emplace_back(s, args[++i]);
      }
    if (known) continue;
    if (s.size() > 1 && s[0] == '-') {
      a.bad = "unknown option " + s;
      return a;
    }
    a.pos.push_back(s);
  }
  return a;
}

std::string Guard(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::string g;
  for (char c : base) g += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return "CN_SCHEMA_" + g;
}

int Compile(const Args& a, std::ostream& err) {
  const std::string* outPath = a.Get("-o");
  if (a.pos.size() != 1 || !outPath) {
    err << "compile needs SCHEMA and -o DESC.bin\n";
    return 2;
  }
  int pack = -1;
  if (const std::string* p = a.Get("--pack"))
    if (!ToInt(*p, &pack) || pack < 0 || pack > 8 || (pack & (pack - 1))) {
      err << "--pack must be 0, 1, 2, 4 or 8\n";
      return 2;
    }
  const std::string* headerPath = a.Get("--header");
  std::vector<char> desc;
  std::string header, error;
  if (!CompileSchemaFile(a.pos[0], pack, &desc, headerPath ? &header : nullptr, &error)) {
    err << error << "\n";
    return 1;
  }
  if (headerPath) {
    // The header is regenerated from the schema with the guard of its own name.
    Schema s;
    if (!WriteFile(*headerPath, header.data(), header.size())) {
      err << *headerPath << ": cannot be written\n";
      return 1;
    }
  }
  if (!WriteFile(*outPath, desc.data(), desc.size())) {
    err << *outPath << ": cannot be written\n";
    return 1;
  }
  return 0;
}

int Dissector(const Args& a, std::ostream& err) {
  const std::string* outPath = a.Get("-o");
  if (a.pos.size() != 1 || !outPath) {
    err << "dissector needs SCHEMA and -o FILE.lua\n";
    return 2;
  }
  std::vector<char> desc;
  std::string lua, error;
  if (!CompileSchemaFile(a.pos[0], -1, &desc, nullptr, &error) || !WriteDissector(desc, a.pos[0], &lua, &error)) {
    err << error << "\n";
    return 1;
  }
  if (!WriteFile(*outPath, lua.data(), lua.size())) {
    err << *outPath << ": cannot be written\n";
    return 1;
  }
  return 0;
}

}  // namespace

bool CompileSchemaText(const std::string& text, const std::string& file, int pack, std::vector<char>* desc,
                       std::string* header, std::string* error) {
  Schema s;
  if (!ParseSchema(text, file, &s, error)) return false;
  if (pack >= 0) s.pack = pack;
  if (!Layout(&s, error)) return false;
  *desc = WriteDescription(s);
  if (header) *header = WriteHeader(s, Guard(file) + "_H");
  return true;
}

bool CompileSchemaFile(const std::string& schemaPath, int pack, std::vector<char>* desc, std::string* header,
                       std::string* error) {
  std::vector<char> text;
  if (!ReadFile(schemaPath, &text)) {
    *error = schemaPath + ": cannot be read";
    return false;
  }
  return CompileSchemaText(std::string(text.begin(), text.end()), schemaPath, pack, desc, header, error);
}

int RunProtoc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "cn-protoc: missing command (see --help)\n";
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    out << kUsage;
    return 0;
  }
  const std::string& cmd = args[0];
  const Args a = Split(args, 1, {"-o", "--header", "--pack", "--hex", "--version"});
  if (!a.bad.empty()) {
    err << a.bad << "\n";
    return 2;
  }
  if (cmd == "compile") return Compile(a, err);
  if (cmd == "dissector") return Dissector(a, err);
  if (cmd != "dump" && cmd != "encode" && cmd != "decode") {
    err << "unknown command '" << cmd << "' (see --help)\n";
    return 2;
  }
  if (a.pos.empty()) {
    err << cmd << " needs a description file\n";
    return 2;
  }
  std::vector<char> desc;
  if (!ReadFile(a.pos[0], &desc)) {
    err << a.pos[0] << ": cannot be read\n";
    return 1;
  }
  std::string error;
  if (cmd == "dump") {
    std::string text;
    if (!DumpDescription(desc, &text, &error)) {
      err << a.pos[0] << ": " << error << "\n";
      return 1;
    }
    out << text;
    return 0;
  }
  int lib = 0, id = 0, version = 0;
  if (a.pos.size() < 3 || !ToInt(a.pos[1], &lib) || !ToInt(a.pos[2], &id)) {
    err << cmd << " needs DESC.bin LIBRARY MSGID\n";
    return 2;
  }
  if (const std::string* v = a.Get("--version"))
    if (!ToInt(*v, &version)) {
      err << "--version needs a number\n";
      return 2;
    }
  if (cmd == "encode") {
    std::string text;
    if (a.pos.size() < 4 || a.pos[3] == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      std::vector<char> t;
      if (!ReadFile(a.pos[3], &t)) {
        err << a.pos[3] << ": cannot be read\n";
        return 1;
      }
      text.assign(t.begin(), t.end());
    }
    std::vector<char> wire;
    if (!EncodeJson(desc, lib, id, version, text, &wire, &error)) {
      err << error << "\n";
      return 1;
    }
    if (const std::string* o = a.Get("-o")) {
      if (!WriteFile(*o, wire.data(), wire.size())) {
        err << *o << ": cannot be written\n";
        return 1;
      }
    } else {
      out << ToHex(wire) << "\n";
    }
    return 0;
  }
  std::vector<char> wire;
  if (const std::string* h = a.Get("--hex")) {
    if (!FromHex(*h, &wire)) {
      err << "--hex needs pairs of hexadecimal digits\n";
      return 2;
    }
  } else if (a.pos.size() < 4 || !ReadFile(a.pos[3], &wire)) {
    err << "decode needs BODY.bin or --hex HEX\n";
    return a.pos.size() < 4 ? 2 : 1;
  }
  std::string json;
  if (!DecodeToJson(desc, lib, id, version, wire, &json, &error)) {
    err << error << "\n";
    return 1;
  }
  out << json << "\n";
  return 0;
}

}  // namespace protoc
