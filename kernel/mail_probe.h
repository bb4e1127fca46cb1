#pragma once
// The mail-interface probe built at module load: looks whether the system has
// a mail library configured and, if so, loads it and finds its entry points.
#include "platform/platform.h"

namespace cn::kernel {

class CMailProbe {
 public:
  static const int kEntryCount = 11;

  CMailProbe();
  // Only the probe's own text is released; a loaded library stays loaded.
  ~CMailProbe() = default;
  CMailProbe(const CMailProbe&) = delete;
  CMailProbe& operator=(const CMailProbe&) = delete;

  bool IsAvailable() const { return available_; }
  const char* Client() const { return client_; }

 private:
  bool available_ = false;
  cn::platform::Library library_ = nullptr;
  void* entries_[kEntryCount] = {};
  char client_[16] = {};
};

}  // namespace cn::kernel
