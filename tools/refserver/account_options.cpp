// The account service's options. Every value is checked as it is parsed;
// passwords never come from the command line.
#include "tools/refserver/account_options.h"

#include <cstring>

#include "tools/common/cli.h"
#include "tools/common/hex.h"
#include "tools/refserver/secret_file.h"

namespace cn::tool::refserver {

namespace {

// A validator that hands the checked text to apply; its result is the
// reason ("" when the text is good). It adds no name to the option's type.
CLI::Validator Check(std::function<std::string(const std::string&)> apply) {
  return CLI::Validator([apply](std::string& text) { return apply(text); }, "");
}

// Exactly n bytes of hex into out.
std::string HexBlock(const std::string& text, unsigned char* out, size_t n) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!cn::tool::FromHex(text, &bytes, &why)) return why;
  if (bytes.size() != n)
    return "expected " + std::to_string(n) + " bytes (" + std::to_string(2 * n) + " hex digits), not " +
           std::to_string(bytes.size());
  memcpy(out, bytes.data(), n);
  return "";
}

// A text into a fixed field and its length byte.
std::string Text(const std::string& text, char* field, size_t size, uint8_t* len) {
  if (text.size() > size) return "at most " + std::to_string(size) + " bytes";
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
                 "the passwords of the --account options, one line each, in order (-: standard input)")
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

bool AddPasswordAccounts(const std::vector<int32_t>& numbers, const std::string& passwordFile, AccountConfig* cfg,
                         std::string* err) {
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

bool FinishAccountOptions(AccountOptions* opt, std::string* err) {
  if (!AddPasswordAccounts(opt->numbers, opt->passwordFile, &opt->config, err)) return false;
  if (opt->port < 0 && !opt->config.accounts.empty()) {
    *err = "--account given without --account-port";
    return false;
  }
  return true;
}

}  // namespace cn::tool::refserver
