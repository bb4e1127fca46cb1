#pragma once
// Files that the module writes in text mode (the client log), read back for
// tests with every text-mode newline of this system (CR LF on Windows) turned
// into '\n', so that a test states the text once for every system.
#include <string>

namespace testsupport {

// What one '\n' becomes in a file written in text mode on this system.
const std::string& TextModeNewline();
// Turns every TextModeNewline() in bytes into '\n'.
std::string FromTextMode(const std::string& bytes);
// The whole file, read as bytes and then FromTextMode; empty when missing.
std::string ReadTextFile(const std::string& path);

}  // namespace testsupport
