#pragma once
// Command-line options of the account service, shared by every main that
// hosts it.
#include <string>
#include <vector>

#include "tools/refserver/account_service.h"

namespace CLI {
class App;
}

namespace cn::tool::refserver {

// The account service's settings as the command line gives them: the
// accounts whose passwords come from a file, apart from the configuration.
struct AccountOptions {
  AccountConfig config;
  int port = -1;                 // -1: no account service
  std::vector<int32_t> numbers;  // --account, in order
  std::string passwordFile;      // --password-file ("-": standard input)
  // --account-range FIRST-LAST: every number of it, with one password (the
  // line of --password-file after those of --account); 0 0: none.
  int32_t rangeFirst = 0, rangeLast = 0;
  std::string accountsFile;  // --accounts: "NUMBER PASSWORD" a line
};

// The most accounts a range may hold.
const int32_t kMaxRangeAccounts = 1000000;

// Adds the account service's options to app (group "account service"), each
// checked and stored into *opt as it is parsed: numbers for range, hex blocks
// for their exact length, texts for their field size.
void AddAccountOptions(CLI::App& app, AccountOptions* opt);

// After a clean parse: reads the passwords of the --account options and
// checks that the options fit together. False with a one-line reason.
bool FinishAccountOptions(AccountOptions* opt, std::string* err);

// Adds an account for each number, its password the matching line of the
// password file (one line each, in order). Nothing when neither is given.
// False with a one-line reason.
bool AddPasswordAccounts(const std::vector<int32_t>& numbers, const std::string& passwordFile, AccountConfig* cfg,
                         std::string* err);

// Adds the accounts of a file of "NUMBER PASSWORD" lines (the password is
// the rest of the line after the spaces that follow the number), as the
// load-testing bots read it too. False with "PATH: line N: reason".
bool AddAccountsFile(const std::string& path, AccountConfig* cfg, std::string* err);

}  // namespace cn::tool::refserver
