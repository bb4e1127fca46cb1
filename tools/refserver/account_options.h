#pragma once
// Command-line options of the account service, shared by every main that
// hosts it.
#include <string>
#include <vector>

#include "tools/refserver/account_service.h"

namespace refserver {

// The options and their meaning, for --help.
const char* AccountOptionsHelp();

// Whether name (e.g. "--account") is an option of the account service that
// takes a value.
bool IsAccountOption(const std::string& name);

// Applies one option with its value to cfg (and the port). False with a
// one-line reason for a bad value.
bool ApplyAccountOption(const std::string& name, const std::string& value, AccountConfig* cfg,
                        int* port, std::string* err);

// Adds an account for each number, its password the matching line of the
// password file (one line each, in order). Nothing when neither is given.
// False with a one-line reason.
bool AddPasswordAccounts(const std::vector<int32_t>& numbers, const std::string& passwordFile,
                         AccountConfig* cfg, std::string* err);

// Takes the account service's options (each with its value) out of argv and
// applies them; the other arguments, argv[0] first, go to rest. *port stays
// -1 when --account-port is not given (no account service). False with a
// one-line reason.
bool ExtractAccountOptions(int argc, char** argv, AccountConfig* cfg, int* port,
                           std::vector<char*>* rest, std::string* err);

}  // namespace refserver
