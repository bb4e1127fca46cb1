#pragma once
// Secrets (account and proxy passwords) come from a file or from standard
// input, never from the command line, where any local user can read them.
#include <string>
#include <vector>

namespace cn::tool {

// Reads the lines of path ("-": standard input), each without its line end
// ("\n" or "\r\n"); a last line without one counts. False with
// "PATH: reason" when it cannot be read, holds no line, or a line is empty.
// The text read is wiped once it is split into *lines.
bool ReadSecretLines(const std::string& path, std::vector<std::string>* lines, std::string* error);

// Clears a secret held in a string and empties it.
void WipeString(std::string* secret);

}  // namespace cn::tool
