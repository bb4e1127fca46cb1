#include "tools/relay/api.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "tools/relay/relay.h"

namespace cn::tool::relay {

namespace {

void Reply(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void Fail(httplib::Response& res, int status, const std::string& why) {
  Reply(res, status, {{"error", why}, {"status", status}});
}

// The body as JSON; false (with the 400 sent) when it is not.
bool Body(const httplib::Request& req, httplib::Response& res, nlohmann::json* out) {
  *out = nlohmann::json::parse(req.body, nullptr, false);
  if (out->is_discarded()) {
    Fail(res, 400, "the body is not JSON");
    return false;
  }
  return true;
}

}  // namespace

Api::Api(Relay& relay) : relay_(relay), server_(new httplib::Server) {}

Api::~Api() { Stop(); }

bool Api::Start(const std::string& addr, uint16_t port, std::string* err) {
  httplib::Server& s = *server_;
  Relay& r = relay_;
  // Every route names the proxy; this relay is one proxy.
  auto known = [&r](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1] == r.Name()) return true;
    Fail(res, 404, "proxy not found: " + std::string(req.matches[1]));
    return false;
  };
  s.Get("/proxies", [&r](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, {{r.Name(), r.ProxyJson(false)}});
  });
  s.Get(R"(/proxies/([^/]+))", [&r, known](const httplib::Request& req, httplib::Response& res) {
    if (known(req, res)) Reply(res, 200, r.ProxyJson(true));
  });
  s.Post(R"(/proxies/([^/]+))", [&r, known](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body;
    if (!known(req, res) || !Body(req, res, &body)) return;
    if (!body.is_object()) return Fail(res, 400, "the body must be a JSON object");
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (it.key() == "enabled") {
        if (!it.value().is_boolean()) return Fail(res, 400, "enabled: true or false is needed");
      } else if (it.key() != "name" && it.key() != "listen" && it.key() != "upstream") {
        return Fail(res, 400, "unknown field \"" + it.key() + "\"");
      } else if (it.value() != r.ProxyJson(false)[it.key()]) {
        return Fail(res, 400, it.key() + ": cannot be changed while the relay runs");
      }
    }
    if (body.contains("enabled")) r.SetEnabled(body["enabled"].get<bool>());
    Reply(res, 200, r.ProxyJson(true));
  });
  s.Get(R"(/proxies/([^/]+)/toxics)", [&r, known](const httplib::Request& req, httplib::Response& res) {
    if (known(req, res)) Reply(res, 200, r.ToxicsJson());
  });
  s.Post(R"(/proxies/([^/]+)/toxics)", [&r, known](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body, out;
    std::string err;
    if (!known(req, res) || !Body(req, res, &body)) return;
    const int status = r.AddToxic(body, &out, &err);
    if (status == 200)
      Reply(res, 200, out);
    else
      Fail(res, status, err);
  });
  s.Get(R"(/proxies/([^/]+)/toxics/([^/]+))", [&r, known](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json out;
    if (!known(req, res)) return;
    if (r.GetToxic(req.matches[2], &out) == 200)
      Reply(res, 200, out);
    else
      Fail(res, 404, "toxic not found: " + std::string(req.matches[2]));
  });
  s.Post(R"(/proxies/([^/]+)/toxics/([^/]+))", [&r, known](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body, out;
    std::string err;
    if (!known(req, res) || !Body(req, res, &body)) return;
    const int status = r.UpdateToxic(req.matches[2], body, &out, &err);
    if (status == 200)
      Reply(res, 200, out);
    else
      Fail(res, status, err);
  });
  s.Delete(R"(/proxies/([^/]+)/toxics/([^/]+))", [&r, known](const httplib::Request& req, httplib::Response& res) {
    std::string err;
    if (!known(req, res)) return;
    const int status = r.RemoveToxic(req.matches[2], &err);
    if (status == 204)
      res.status = 204;
    else
      Fail(res, status, err);
  });
  s.Delete(R"(/proxies/([^/]+)/connections/([^/]+))", [&r, known](const httplib::Request& req, httplib::Response& res) {
    if (!known(req, res)) return;
    const std::string id = req.matches[2];
    if (id.empty() || id.size() > 19 || id.find_first_not_of("0123456789") != std::string::npos)
      return Fail(res, 400, "connection: a connection number is needed");
    const uint64_t n = std::stoull(id);
    if (n == 0 || r.ResetConnections(n) == 0) return Fail(res, 404, "connection not found: " + id);
    res.status = 204;
  });
  s.Post("/reset", [&r](const httplib::Request&, httplib::Response& res) {
    r.ResetToxics();
    res.status = 204;
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) Fail(res, res.status, res.status == 404 ? "no such resource" : "bad request");
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Fail(res, 500, "internal error");
  });

  const int bound = port == 0 ? s.bind_to_any_port(addr) : (s.bind_to_port(addr, port) ? port : -1);
  if (bound <= 0) {
    *err = "the API cannot listen on " + addr + ":" + std::to_string(port);
    return false;
  }
  port_ = static_cast<uint16_t>(bound);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void Api::Stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

}  // namespace cn::tool::relay
