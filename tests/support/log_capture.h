#pragma once
// Puts a log of the test's own in place of the process log, in a temporary
// folder with a fixed clock, and reads back the texts of its lines.
#include <string>
#include <vector>

#include "kernel/log.h"
#include "kernel/test_hooks.h"
#include "tests/support/process.h"
#include "tests/support/text_file.h"

namespace testsupport {

inline void FixedClock(cn::platform::LocalTime* t) { *t = {2007, 3, 5, 9, 4, 1, 7}; }
const char kFixedStamp[] = "[2007-03-05 09:04:01.007]";

class LogCapture {
 public:
  LogCapture() : path_(dir_.File("client.log")), log_(path_.c_str(), FixedClock) {
    previous_ = cn::kernel::ReplaceProcessLogForTest(&log_);
  }
  ~LogCapture() { cn::kernel::ReplaceProcessLogForTest(previous_); }

  // The texts of the lines written so far (the stamp taken off). A line that
  // does not carry the fixed stamp is returned whole, prefixed with "?".
  std::vector<std::string> Texts() const {
    std::string all = testsupport::ReadTextFile(path_);
    std::vector<std::string> out;
    size_t pos = 0;
    if (all.compare(0, 2, "\n\n") == 0) pos = 2;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? all.size() : nl + 1;
      if (line.compare(0, sizeof kFixedStamp - 1, kFixedStamp) == 0)
        out.push_back(line.substr(sizeof kFixedStamp - 1));
      else
        out.push_back("?" + line);
    }
    return out;
  }
  const std::string& path() const { return path_; }

 private:
  testsupport::TempDir dir_{"cn-log"};
  std::string path_;
  cn::kernel::CClientLog log_;
  cn::kernel::CClientLog* previous_ = nullptr;
};

}  // namespace testsupport
