#pragma once
// The web helpers only need a connection object to be called on; this one is
// never started (no worker, no socket).
#include "cn/network.h"

class WebCaller : public CNetwork {
 public:
  WebCaller() : CNetwork(const_cast<char*>("127.0.0.1"), 1, nullptr) {}
  ~WebCaller() override = default;
};
