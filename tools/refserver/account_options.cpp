// Parsing the account service's options. Every value is checked: numbers for
// range, hex blocks for their exact length, texts for their field size.
#include "tools/refserver/account_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/refserver/secret_file.h"

namespace refserver {

namespace {

bool ParseNumber(const std::string& s, long long lo, long long hi, long long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseHex(const std::string& s, unsigned char* out, size_t n) {
  if (s.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    char pair[3] = {s[2 * i], s[2 * i + 1], 0};
    char* end = nullptr;
    long v = strtol(pair, &end, 16);
    if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0])) ||
        !isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    out[i] = static_cast<unsigned char>(v);
  }
  return true;
}

// "NUMBER:REST" with NUMBER a valid account number.
bool SplitAccount(const std::string& v, int32_t* number, std::string* rest) {
  size_t colon = v.find(':');
  long long n = 0;
  if (colon == std::string::npos || !ParseNumber(v.substr(0, colon), 1, 0x7FFFFFFF, &n))
    return false;
  *number = static_cast<int32_t>(n);
  *rest = v.substr(colon + 1);
  return true;
}

}  // namespace

const char* AccountOptionsHelp() {
  return "Account service (the login side):\n"
         "  --account-port N          serve logins on 127.0.0.1:N (0: any free port)\n"
         "  --account NUM             an account (repeatable); its password is the\n"
         "                            matching line of --password-file\n"
         "  --password-file FILE      the passwords of the --account options, one line\n"
         "                            each, in order (-: read from standard input)\n"
         "  --account-key NUM:HEX     an account and its 16-byte password key in hex\n"
         "  --account-mode MODE       normal, foreign-seq, short, command-38, silent, close\n"
         "  --account-answer-on N     answer only the Nth request of a connection (default 1)\n"
         "  --account-refused-status N  status byte for a wrong password (1..255, default 1)\n"
         "  --account-body-key TEXT   refuse requests whose body key is not these 16 chars\n"
         "  --kiv-opaque16 HEX  --kiv-opaque12 HEX  --kiv-value N  --kiv-text1 TEXT\n"
         "  --kiv-wvalue N  --kiv-byvalue1 N  --kiv-byvalue2 N  --kiv-text2 TEXT\n"
         "                            the account record sent in an accepted reply\n";
}

bool IsAccountOption(const std::string& name) {
  static const char* const kNames[] = {
      "--account-port",   "--account",  "--password-file",         "--account-key",    "--account-mode",
      "--account-answer-on", "--account-refused-status", "--account-body-key",
      "--kiv-opaque16",   "--kiv-opaque12",    "--kiv-value",      "--kiv-text1",
      "--kiv-wvalue",     "--kiv-byvalue1",    "--kiv-byvalue2",   "--kiv-text2"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

bool ApplyAccountOption(const std::string& name, const std::string& value, AccountConfig* cfg,
                        int* port, std::string* err) {
  long long n = 0;
  SKIVUserData& rec = cfg->record;
  auto fail = [&](const char* why) {
    *err = name + ": " + why;
    return false;
  };
  if (name == "--account-port") {
    if (!ParseNumber(value, 0, 65535, &n)) return fail("not a port number");
    *port = static_cast<int>(n);
  } else if (name == "--account-key") {
    AccountEntry e;
    std::string rest;
    if (!SplitAccount(value, &e.number, &rest)) return fail("expected NUMBER:HEX");
    if (!ParseHex(rest, e.passwordKey, 16)) return fail("the key must be 32 hex digits");
    cfg->accounts.push_back(e);
  } else if (name == "--account-mode") {
    if (!ParseAccountMode(value, &cfg->mode)) return fail("unknown mode");
  } else if (name == "--account-answer-on") {
    if (!ParseNumber(value, 1, 1000000, &n)) return fail("expected a number from 1");
    cfg->answerOn = static_cast<int>(n);
  } else if (name == "--account-refused-status") {
    if (!ParseNumber(value, 1, 255, &n)) return fail("expected 1..255");
    cfg->refusedStatus = static_cast<uint8_t>(n);
  } else if (name == "--account-body-key") {
    if (value.size() != 16) return fail("the body key is 16 characters");
    memcpy(cfg->bodyKey, value.data(), 16);
    cfg->requireBodyKey = true;
  } else if (name == "--kiv-opaque16") {
    if (!ParseHex(value, rec.abyOpaque16, 16)) return fail("expected 32 hex digits");
  } else if (name == "--kiv-opaque12") {
    if (!ParseHex(value, rec.abyOpaque12, 12)) return fail("expected 24 hex digits");
  } else if (name == "--kiv-value") {
    if (!ParseNumber(value, 0, 0xFFFFFFFFll, &n)) return fail("expected 0..4294967295");
    rec.dwValue = static_cast<uint32_t>(n);
  } else if (name == "--kiv-wvalue") {
    if (!ParseNumber(value, 0, 0xFFFF, &n)) return fail("expected 0..65535");
    rec.wValue = static_cast<uint16_t>(n);
  } else if (name == "--kiv-byvalue1" || name == "--kiv-byvalue2") {
    if (!ParseNumber(value, 0, 255, &n)) return fail("expected 0..255");
    (name == "--kiv-byvalue1" ? rec.byValue1 : rec.byValue2) = static_cast<uint8_t>(n);
  } else if (name == "--kiv-text1") {
    if (value.size() > sizeof rec.szText1) return fail("at most 128 bytes");
    memset(rec.szText1, 0, sizeof rec.szText1);
    memcpy(rec.szText1, value.data(), value.size());
    rec.byText1Len = static_cast<uint8_t>(value.size());
  } else if (name == "--kiv-text2") {
    if (value.size() > sizeof rec.szText2) return fail("at most 32 bytes");
    memset(rec.szText2, 0, sizeof rec.szText2);
    memcpy(rec.szText2, value.data(), value.size());
    rec.byText2Len = static_cast<uint8_t>(value.size());
  } else {
    return fail("unknown option");
  }
  return true;
}

bool AddPasswordAccounts(const std::vector<int32_t>& numbers, const std::string& passwordFile,
                         AccountConfig* cfg, std::string* err) {
  if (numbers.empty() && passwordFile.empty()) return true;
  if (numbers.empty()) {
    *err = "--password-file given without --account";
    return false;
  }
  if (passwordFile.empty()) {
    *err = "--account needs --password-file FILE (or - for standard input) with its password";
    return false;
  }
  std::vector<std::string> passwords;
  if (!ReadSecretLines(passwordFile, &passwords, err)) {
    *err = "--password-file " + *err;
    return false;
  }
  const bool ok = passwords.size() == numbers.size();
  if (ok) {
    for (size_t i = 0; i < numbers.size(); ++i) {
      AccountEntry e;
      e.number = numbers[i];
      PasswordKeyOf(passwords[i].c_str(), e.passwordKey);
      cfg->accounts.push_back(e);
    }
  } else {
    *err = "--password-file holds " + std::to_string(passwords.size()) + " password line(s) for " +
           std::to_string(numbers.size()) + " --account option(s): one line each, in order";
  }
  for (std::string& p : passwords) WipeString(&p);
  return ok;
}

bool ExtractAccountOptions(int argc, char** argv, AccountConfig* cfg, int* port,
                           std::vector<char*>* rest, std::string* err) {
  *port = -1;
  rest->clear();
  std::vector<int32_t> numbers;
  std::string passwordFile;
  for (int i = 0; i < argc; ++i) {
    const std::string name = argv[i];
    if (i == 0 || !IsAccountOption(name)) {
      rest->push_back(argv[i]);
      continue;
    }
    if (i + 1 >= argc) {
      *err = name + ": needs a value";
      return false;
    }
    const std::string value = argv[++i];
    if (name == "--account") {
      long long n = 0;
      if (value.find(':') != std::string::npos) {
        *err = "--account: give the number only; the password goes in --password-file FILE (or - for "
               "standard input), never on the command line";
        return false;
      }
      if (!ParseNumber(value, 1, 0x7FFFFFFF, &n)) {
        *err = "--account: expected an account number from 1";
        return false;
      }
      numbers.push_back(static_cast<int32_t>(n));
    } else if (name == "--password-file") {
      passwordFile = value;
    } else if (!ApplyAccountOption(name, value, cfg, port, err)) {
      return false;
    }
  }
  if (!AddPasswordAccounts(numbers, passwordFile, cfg, err)) return false;
  if (*port < 0 && !cfg->accounts.empty()) {
    *err = "--account given without --account-port";
    return false;
  }
  return true;
}

}  // namespace refserver
