// The account service's options. Every value is checked as it is parsed;
// passwords never come from the command line.
#include "tools/refserver/account_options.h"

#include <cstring>

#include "tools/common/cli.h"
#include "platform/platform.h"
#include "tools/common/hex.h"
#include "tools/common/secret_file.h"

namespace cn::tool::refserver {

namespace {

// A validator that hands the checked text to apply; its result is the
// reason ("" when the text is good). It adds no name to the option's type.
CLI::Validator Check(std::function<std::string(const std::string&)> apply) {
  // CLI11 takes an empty result as a pass and any other text as the error of the parse, so apply
  // can both check a value and store it.
  return CLI::Validator([apply](std::string& text) { return apply(text); }, "");
}

// Exactly n bytes of hex into out.
std::string HexBlock(const std::string& text, unsigned char* out, size_t n) {
  std::vector<uint8_t> bytes;
  std::string why;
  // out is written only after the digits and the length have both passed; a refused value leaves
  // it as it was.
  if (!cn::tool::FromHex(text, &bytes, &why)) return why;
  if (bytes.size() != n)
    return "expected " + std::to_string(n) + " bytes (" + std::to_string(2 * n) + " hex digits), not " +
           std::to_string(bytes.size());
  memcpy(out, bytes.data(), n);
  return "";
}

// A text into a fixed field and its length byte.
std::string Text(const std::string& text, char* field, size_t size, uint8_t* len) {
  // A text may fill the field to its last byte, which leaves no terminator: its end is known from
  // *len alone. size must not exceed 255, or the length would not fit the cast below.
  if (text.size() > size) return "at most " + std::to_string(size) + " bytes";
  // Clears the whole field, so a shorter text leaves nothing of an earlier one behind it.
  memset(field, 0, size);
  memcpy(field, text.data(), text.size());
  *len = static_cast<uint8_t>(text.size());
  return "";
}

}  // namespace

void AddAccountOptions(CLI::App& app, AccountOptions* opt) {
  const std::string group = "account service (the login side)";
  AccountConfig& cfg = opt->config;
  SKIVUserData& rec = cfg.record;
  auto add = [&](const std::string& name, const char* type, const std::string& what,
                 std::function<std::string(const std::string&)> apply) {
    return app.add_option(name, what)->type_name(type)->group(group)->check(Check(std::move(apply)));
  };
  auto number = [&](const std::string& name, long long lo, long long hi, const std::string& what,
                    std::function<void(long long)> store) {
    return cn::tool::AddNumberInto(&app, name, lo, hi, what, std::move(store))->group(group);
  };
  number("--account-port", 0, 65535, "serve logins on 127.0.0.1:N (0: any free port)",
         [opt](long long v) { opt->port = static_cast<int>(v); });
  // Checked by hand: a value that is not a number is never repeated, it may
  // be a password given the old way.
  add("--account", "NUM", "an account (repeatable); its password is the matching line of --password-file",
      [opt](const std::string& text) -> std::string {
        if (text.find(':') != std::string::npos)
          return "give the number only; the password goes in --password-file FILE (or - for standard input), "
                 "never on the command line";
        long long v = 0;
        if (!cn::tool::DecimalProblem(text, 1, 0x7FFFFFFF, &v).empty())
          return "expected an account number from 1 to 2147483647";
        opt->numbers.push_back(static_cast<int32_t>(v));
        return "";
      })
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--password-file", opt->passwordFile,
                 "the passwords of the --account options, one line each, in order, then the one of "
                 "--account-range (-: standard input)")
      ->type_name("FILE")
      ->group(group);
  add("--account-range", "FIRST-LAST",
      "every account from FIRST to LAST (at most " + std::to_string(kMaxRangeAccounts) +
          "), all with the last line of --password-file as their password",
      [opt](const std::string& text) -> std::string {
        const size_t dash = text.find('-');
        long long first = 0, last = 0;
        if (dash == std::string::npos ||
            !cn::tool::DecimalProblem(text.substr(0, dash), 1, 0x7FFFFFFF, &first).empty() ||
            !cn::tool::DecimalProblem(text.substr(dash + 1), 1, 0x7FFFFFFF, &last).empty() || last < first)
          return "expected FIRST-LAST, two account numbers from 1 to 2147483647, FIRST not above LAST";
        if (last - first + 1 > kMaxRangeAccounts)
          return "a range holds at most " + std::to_string(kMaxRangeAccounts) + " accounts";
        opt->rangeFirst = static_cast<int32_t>(first);
        opt->rangeLast = static_cast<int32_t>(last);
        return "";
      });
  app.add_option("--accounts", opt->accountsFile,
                 "accounts in bulk: a file of \"NUMBER PASSWORD\" lines (-: standard input)")
      ->type_name("FILE")
      ->group(group);
  add("--account-key", "NUM:HEX", "an account and its 16-byte password key in hex (repeatable)",
      [&cfg](const std::string& text) -> std::string {
        const size_t colon = text.find(':');
        long long v = 0;
        if (colon == std::string::npos || !cn::tool::DecimalProblem(text.substr(0, colon), 1, 0x7FFFFFFF, &v).empty())
          return "expected NUM:HEX with an account number from 1";
        AccountEntry e;
        e.number = static_cast<int32_t>(v);
        const std::string why = HexBlock(text.substr(colon + 1), e.passwordKey, 16);
        if (why.empty()) cfg.accounts.push_back(e);
        return why;
      })
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  add("--account-mode", "MODE", "normal, foreign-seq, short, command-38, silent or close",
      [&cfg](const std::string& text) -> std::string {
        return ParseAccountMode(text, &cfg.mode) ? "" : "unknown mode '" + text + "'";
      });
  number("--account-answer-on", 1, 1000000, "answer only the Nth request of a connection (default 1)",
         [&cfg](long long v) { cfg.answerOn = static_cast<int>(v); });
  number("--account-refused-status", 1, 255, "status byte for a wrong password (default 1)",
         [&cfg](long long v) { cfg.refusedStatus = static_cast<uint8_t>(v); });
  add("--account-body-key", "TEXT", "refuse requests whose body key is not these 16 characters",
      [&cfg](const std::string& text) -> std::string {
        if (text.size() != 16) return "the body key is 16 characters";
        memcpy(cfg.bodyKey, text.data(), 16);
        cfg.requireBodyKey = true;
        return "";
      });
  const std::string record = "of the account record sent in an accepted reply";
  add("--kiv-opaque16", "HEX", "abyOpaque16 " + record,
      [&rec](const std::string& t) { return HexBlock(t, rec.abyOpaque16, sizeof rec.abyOpaque16); });
  add("--kiv-opaque12", "HEX", "abyOpaque12 " + record,
      [&rec](const std::string& t) { return HexBlock(t, rec.abyOpaque12, sizeof rec.abyOpaque12); });
  number("--kiv-value", 0, 0xFFFFFFFFll, "dwValue " + record,
         [&rec](long long v) { rec.dwValue = static_cast<uint32_t>(v); });
  add("--kiv-text1", "TEXT", "szText1 " + record,
      [&rec](const std::string& t) { return Text(t, rec.szText1, sizeof rec.szText1, &rec.byText1Len); });
  number("--kiv-wvalue", 0, 0xFFFF, "wValue " + record, [&rec](long long v) { rec.wValue = static_cast<uint16_t>(v); });
  number("--kiv-byvalue1", 0, 255, "byValue1 " + record,
         [&rec](long long v) { rec.byValue1 = static_cast<uint8_t>(v); });
  number("--kiv-byvalue2", 0, 255, "byValue2 " + record,
         [&rec](long long v) { rec.byValue2 = static_cast<uint8_t>(v); });
  add("--kiv-text2", "TEXT", "szText2 " + record,
      [&rec](const std::string& t) { return Text(t, rec.szText2, sizeof rec.szText2, &rec.byText2Len); });
}

namespace {

// The accounts of --account and --account-range (first > 0), their
// passwords the lines of passwordFile in that order.
bool AddNumberedAccounts(const std::vector<int32_t>& numbers, int32_t first, int32_t last,
                         const std::string& passwordFile, AccountConfig* cfg, std::string* err) {
  const size_t lines = numbers.size() + (first > 0 ? 1 : 0);
  if (lines == 0 && passwordFile.empty()) return true;
  if (lines == 0) {
    *err = "--password-file given without --account or --account-range";
    return false;
  }
  if (passwordFile.empty()) {
    *err = std::string(numbers.empty() ? "--account-range" : "--account") +
           " needs --password-file FILE (or - for standard input) with its password";
    return false;
  }
  std::vector<std::string> passwords;
  if (!ReadSecretLines(passwordFile, &passwords, err)) {
    *err = "--password-file " + *err;
    return false;
  }
  const bool ok = passwords.size() == lines;
  if (ok) {
    // Room for all of them reserved first: a growing vector would leave
    // copies of the keys unwiped in the storage it frees.
    cfg->accounts.reserve(cfg->accounts.size() + numbers.size() +
                          (first > 0 ? static_cast<size_t>(static_cast<int64_t>(last) - first + 1) : 0));
    AccountEntry e;
    for (size_t i = 0; i < numbers.size(); ++i) {
      e.number = numbers[i];
      PasswordKeyOf(passwords[i].c_str(), e.passwordKey);
      cfg->accounts.push_back(e);
    }
    if (first > 0) {
      // Every account of the range has the same key: it is worked out once.
      PasswordKeyOf(passwords.back().c_str(), e.passwordKey);
      for (int64_t n = first; n <= last; ++n) {
        e.number = static_cast<int32_t>(n);
        cfg->accounts.push_back(e);
      }
    }
    cn::platform::WipeSecret(e.passwordKey, sizeof e.passwordKey);
  } else {
    *err = "--password-file holds " + std::to_string(passwords.size()) + " password line(s) for " +
           std::to_string(numbers.size()) + " --account option(s)" + (first > 0 ? " and --account-range" : "") +
           ": one line each, in order";
  }
  for (std::string& p : passwords) WipeString(&p);
  return ok;
}

}  // namespace

bool AddPasswordAccounts(const std::vector<int32_t>& numbers, const std::string& passwordFile, AccountConfig* cfg,
                         std::string* err) {
  return AddNumberedAccounts(numbers, 0, 0, passwordFile, cfg, err);
}

bool AddAccountsFile(const std::string& path, AccountConfig* cfg, std::string* err) {
  std::vector<std::string> lines;
  if (!ReadSecretLines(path, &lines, err)) return false;
  const std::string shown = path == "-" ? "standard input" : path;
  std::string why;
  size_t k = 0;
  for (; k < lines.size() && why.empty(); ++k) {
    const std::string& line = lines[k];
    const size_t space = line.find(' ');
    const size_t pass = space == std::string::npos ? std::string::npos : line.find_first_not_of(' ', space);
    long long number = 0;
    if (pass == std::string::npos)
      why = "expected NUMBER PASSWORD";
    else if (!cn::tool::DecimalProblem(line.substr(0, space), 1, 0x7FFFFFFF, &number).empty())
      why = "expected an account number from 1 to 2147483647 before the password";
    else {
      AccountEntry e;
      e.number = static_cast<int32_t>(number);
      PasswordKeyOf(line.c_str() + pass, e.passwordKey);
      cfg->accounts.push_back(e);
      cn::platform::WipeSecret(e.passwordKey, sizeof e.passwordKey);
    }
  }
  for (std::string& line : lines) WipeString(&line);
  if (why.empty()) return true;
  // The line itself is never shown: it holds a password.
  *err = shown + ": line " + std::to_string(k) + ": " + why;
  return false;
}

bool FinishAccountOptions(AccountOptions* opt, std::string* err) {
  if (!AddNumberedAccounts(opt->numbers, opt->rangeFirst, opt->rangeLast, opt->passwordFile, &opt->config, err))
    return false;
  if (!opt->accountsFile.empty() && !AddAccountsFile(opt->accountsFile, &opt->config, err)) {
    *err = "--accounts " + *err;
    return false;
  }
  if (opt->port < 0 && !opt->config.accounts.empty()) {
    *err = "--account given without --account-port";
    return false;
  }
  return true;
}

}  // namespace cn::tool::refserver
