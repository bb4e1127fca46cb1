#pragma once
// The parts of tshark -V output that the capture test reads: frames, and in
// them the packages of the game and login dissectors with their tree lines.
#include <string>
#include <vector>

namespace wstest {

struct Package {
  std::string title;               // "ClientNetwork game package, chat (1000), to the server"
  std::vector<std::string> lines;  // the lines of its tree, trimmed
  size_t frame = 0;                // index into Output::frames
};

struct Output {
  std::vector<std::string> frames;  // the whole text of each frame
  std::vector<Package> packages;    // game and login packages, in order
};

// Splits tshark -V text into frames and the packages of protocol titles
// starting with titlePrefix.
Output ParseTshark(const std::string& text, const std::string& titlePrefix);

// Whether wanted lines appear in pkg in this order (each a prefix of a line).
// On failure, why says which line was not found.
bool HasLinesInOrder(const Package& pkg, const std::vector<std::string>& wanted, std::string* why);

}  // namespace wstest
