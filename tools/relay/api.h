#pragma once
// The relay's control while it runs: a small HTTP JSON API whose resources
// and fields follow toxiproxy's where the concepts match.
//   GET    /proxies                        {"NAME": proxy}
//   GET    /proxies/NAME                   the proxy with its connections and counters
//   POST   /proxies/NAME                   {"enabled": false}: refuse and close; true: accept again
//   GET    /proxies/NAME/toxics            the toxics in force
//   POST   /proxies/NAME/toxics            adds a toxic (body as toxiproxy's)
//   GET    /proxies/NAME/toxics/TOXIC
//   POST   /proxies/NAME/toxics/TOXIC      changes its attributes or toxicity
//   DELETE /proxies/NAME/toxics/TOXIC
//   DELETE /proxies/NAME/connections/ID    resets (RST) one connection
//   POST   /reset                          removes every toxic, enables the proxy
// A bad request gets 400 with {"error": REASON, "status": 400}; an unknown
// proxy or toxic 404, a toxic name in use 409.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace cn::tool::relay {

class Relay;

class Api {
 public:
  explicit Api(Relay& relay);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  // Listens on addr:port (0: any free port). False with a reason.
  bool Start(const std::string& addr, uint16_t port, std::string* err);
  uint16_t Port() const { return port_; }
  void Stop();

 private:
  Relay& relay_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace cn::tool::relay
