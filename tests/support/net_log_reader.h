#pragma once
// Reads the lines that this test process wrote to "client.log" beside its
// executable, with the time stamp taken off, so that a test can assert the
// exact texts a component logged. The log is emptied when the process starts,
// so tests that read it are registered RUN_SERIAL.
#include <string>
#include <vector>

namespace testsupport {

class NetLogReader {
 public:
  // Marks the current end of the log; Lines() returns what comes after it.
  NetLogReader();
  // The texts logged since the mark, one per line, without the
  // "[yyyy-mm-dd hh:mm:ss.mmm]" prefix. A text ending in a newline leaves an
  // empty line after it, as it stands in the file.
  std::vector<std::string> Lines() const;
  // How many lines since the mark carry exactly this text.
  int Count(const std::string& text) const;
  // How many lines since the mark start with text (a repeated line limited
  // to one a second ends in " N times since the last line").
  int CountStartingWith(const std::string& text) const;
  // Path of the log.
  static std::string Path();

 private:
  long offset_ = 0;
};

}  // namespace testsupport
