#include "tools/bridge-end/end_options.h"

#include <cstdlib>
#include <cstring>

namespace bridgeend {

namespace {
bool ParseCount(const char* text, long* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (!*text || *end || v < 0) return false;
  *out = v;
  return true;
}
}  // namespace

std::string Usage() {
  return "usage: cn-bridge-end [options] [ID:HEX ...]\n"
         "Opens the shared-memory bridge at the game-master tool's end, sends the\n"
         "packages given (message id, colon, body as hex digits), then prints every\n"
         "package the game sends, one line each: head fields and body as hex.\n"
         "\n"
         "options:\n"
         "  --prefix TEXT    put TEXT before the shared object names (to run beside\n"
         "                   another bridge; both ends need the same prefix)\n"
         "  --game-end       open the game's end instead (to try a tool without the game)\n"
         "  --stdin          also send packages read from standard input, one ID:HEX\n"
         "                   per line ('#' starts a comment); ends at end of input\n"
         "                   unless --count or --duration is given\n"
         "  --no-recv        leave the far end's packages waiting, unread\n"
         "  --echo           send every received package back with its id and body\n"
         "                   (waiting for a free slot)\n"
         "  --quiet          do not print received packages\n"
         "  --count N        stop after receiving N packages\n"
         "  --duration MS    stop after MS milliseconds\n"
         "  --help           this text\n"
         "\n"
         "Lines written: 'ready' once the bridge is open, 'sent id=.. len=..' or\n"
         "'refused id=.. len=..' per package sent, 'recv id=.. len=.. headlen=..\n"
         "checksum=0x.... reserved=.. body=..' per package received.\n"
         "Exit status: 0; 1 on bad input or when the bridge cannot be opened; 3 when\n"
         "a package was refused (no free slot).\n"
         "\n"
         "example:\n"
         "  cn-bridge-end 1028:0000000000000000000102030405060708090a0b0c0d0e0f --count 3\n";
}

bool ParseOptions(int argc, char** argv, Options* out, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        *error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      out->help = true;
    } else if (!strcmp(a, "--prefix")) {
      const char* v = value(a);
      if (!v) return false;
      if (strlen(v) > 63) {
        *error = "--prefix is longer than 63 characters";
        return false;
      }
      out->prefix = v;
    } else if (!strcmp(a, "--game-end")) {
      out->gameEnd = true;
    } else if (!strcmp(a, "--stdin")) {
      out->readStdin = true;
    } else if (!strcmp(a, "--no-recv")) {
      out->receive = false;
    } else if (!strcmp(a, "--echo")) {
      out->echo = true;
    } else if (!strcmp(a, "--quiet")) {
      out->quiet = true;
    } else if (!strcmp(a, "--count") || !strcmp(a, "--duration")) {
      const char* v = value(a);
      if (!v) return false;
      long* target = !strcmp(a, "--count") ? &out->count : &out->durationMs;
      if (!ParseCount(v, target)) {
        *error = std::string(a) + " needs a whole number, not '" + v + "'";
        return false;
      }
    } else if (a[0] == '-' && a[1] == '-') {
      *error = std::string("unknown option ") + a;
      return false;
    } else {
      PackageText p;
      if (!ParsePackage(a, &p, error)) return false;
      out->packages.push_back(p);
    }
  }
  if (out->echo && !out->receive) {
    *error = "--echo needs the packages read (drop --no-recv)";
    return false;
  }
  return true;
}

}  // namespace bridgeend
