// The _clientnetwork extension: the module's connection, login, bridge,
// proxy records and log, and the schema's records, for the clientnetwork package
// (which adds the waits, the exceptions and the Locust user in Python).
//
// Threads: every call into the module runs with the GIL released, and the
// module's threads take the GIL only to hand a log line to Python's logging.
// A wait never sleeps here: the package waits in Python, so that under
// gevent the other greenlets run meanwhile.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ClientNetwork.h"
#include "fields.h"
#include "kernel.h"
#include "schema.h"

namespace py = pybind11;

namespace cn::python {

namespace {

// ------------------------------------------------------------- errors ----

// Raises clientnetwork.<cls>(*args) from the package's pure-Python errors.
[[noreturn]] void RaisePy(const char* cls, py::tuple args) {
  // The class is looked up when the error is raised, so the GIL must be held here. Given a tuple
  // as the value, Python calls the class with the tuple's items as its arguments, and
  // error_already_set then carries the pending error through the C++ frames up to pybind11.
  py::object type = py::module_::import("clientnetwork._errors").attr(cls);
  PyErr_SetObject(type.ptr(), args.ptr());
  throw py::error_already_set();
}

// The three values become the exception's positional arguments, so their order must match what the
// Python class takes: text, connection error, network error.
[[noreturn]] void RaiseNetworkError(const std::string& text, int code, int netError) {
  RaisePy("NetworkError", py::make_tuple(text, code, netError));
}

void Wipe(std::string* s) {
  // explicit_bzero is not removed as a dead store. It has to run before clear(), because
  // afterwards size() is 0 and nothing would be overwritten.
  if (!s->empty()) explicit_bzero(&(*s)[0], s->size());
  s->clear();
}

// ---------------------------------------------------------------- log ----

std::atomic<bool> g_logOpen{false};
PyObject* g_logger = nullptr;  // logging.getLogger("clientnetwork"), kept for the process

// The module's lines ("[time]text\n") to Python's logging, as warnings:
// the module writes a line where something failed.
void LogSink(const char* line, void*) {
  // Both tests come before the GIL is asked for, since a thread must not try to take it once the
  // interpreter is gone. The flag also guards g_logger, which is null until the module has been
  // set up.
  if (!g_logOpen.load() || !Py_IsInitialized()) return;
  py::gil_scoped_acquire hold;
  try {
    // The text after the first ']' is kept, so "[12:00]send failed\n" is logged as "send failed".
    // A line without a bracket is shown whole.
    const char* text = std::strchr(line, ']');
    std::string shown = text ? text + 1 : line;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    // The line is passed as an argument to "%s" and not as the format itself, so a percent sign in
    // it is not taken for a formatting directive.
    py::handle(g_logger).attr("warning")("%s", shown);
  } catch (py::error_already_set& e) {
    // This runs on the module's own threads, where no Python caller could catch the exception; it
    // is reported as unraisable and dropped here.
    e.discard_as_unraisable("clientnetwork log");
  }
}

void CloseLog() {
  // The flag is cleared first, so a line arriving from now on returns before it asks for the GIL.
  // The GIL is then released around the sink change, because a module thread may be inside LogSink
  // waiting for it.
  g_logOpen.store(false);
  py::gil_scoped_release free;
  SetClientLogSink(nullptr, nullptr);
}

// -------------------------------------------------------------- proxy ----

struct Proxy {
  // The zero fill matters beyond tidiness: Text copies no NUL, so each text field gets its
  // terminator from the zeros already here.
  proxycfg cfg = {};
  // The record holds the user name and password in plain form, so the whole of it is overwritten
  // when the Python object dies.
  ~Proxy() { explicit_bzero(&cfg, sizeof cfg); }

  static uint32_t Address(const std::string& ip) {
    in_addr a;
    // Only dotted IPv4 text passes; host names are not resolved for a proxy. The result is in
    // network byte order, as the record and ConnectBounded expect, whereas the port stays in host
    // order.
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1) throw py::value_error("ip: not an IPv4 address: '" + ip + "'");
    return a.s_addr;
  }
  static uint16_t Port(int port) {
    if (port < 1 || port > 65535) throw py::value_error("port: " + std::to_string(port) + " is not from 1 to 65535");
    return static_cast<uint16_t>(port);
  }
  static void Text(char* field, size_t size, const std::string& value, const char* name) {
    // A value as long as the field is refused too, which keeps one byte for the NUL: a 256-byte
    // field takes at most 255 bytes. The length counts bytes, so a non-ASCII character uses more
    // than one.
    if (value.size() >= size)
      throw py::value_error(std::string(name) + ": at most " + std::to_string(size - 1) + " bytes, not " +
                            std::to_string(value.size()));
    std::memcpy(field, value.data(), value.size());
  }
  // A block of the record (socks4, socks5 or tunnel): its address and
  // port, and where it has them, the user and password (the caller's copy
  // of the password is wiped).
  template <class Block>
  static void Endpoint(Block& b, const std::string& ip, int port) {
    b.ip = Address(ip);
    b.port = Port(port);
  }
  template <class Block>
  static void Credentials(Block& b, const std::string& user, std::string* password) {
    Text(b.user, sizeof b.user, user, "user");
    Text(b.password, sizeof b.password, *password, "password");
    // The string cleared is the factory's by-value parameter, a copy made for the call, so the
    // Python caller's own str is unaffected.
    Wipe(password);
  }
  static Proxy* Socks4(const std::string& ip, int port) {
    // The unique_ptr frees the half-filled record if an address or port check throws. Only a
    // complete proxy is released, and pybind11 then owns the returned pointer.
    std::unique_ptr<Proxy> p(new Proxy);
    p->cfg.type = PROXY_TYPE_SOCKS4;
    Endpoint(p->cfg.socks4, ip, port);
    return p.release();
  }
  static Proxy* Socks5(const std::string& ip, int port, std::string user, std::string password) {
    std::unique_ptr<Proxy> p(new Proxy);
    // The type decides which block of the record is read later, in Repr for instance, so it must
    // name the same block that Endpoint and Credentials fill.
    p->cfg.type = PROXY_TYPE_SOCKS5;
    Endpoint(p->cfg.socks5, ip, port);
    Credentials(p->cfg.socks5, user, &password);
    return p.release();
  }
  static Proxy* Http(const std::string& ip, int port, std::string user, std::string password,
                     const std::string& domain) {
    std::unique_ptr<Proxy> p(new Proxy);
    p->cfg.type = PROXY_TYPE_HTTP;
    Endpoint(p->cfg.tunnel, ip, port);
    // The address is checked before the credentials are copied in, and a throw from any of these
    // steps destroys the Proxy, whose destructor wipes what was already written.
    Credentials(p->cfg.tunnel, user, &password);
    Text(p->cfg.tunnel.domain, sizeof p->cfg.tunnel.domain, domain, "domain");
    return p.release();
  }
  std::string Repr() const {
    char ip[INET_ADDRSTRLEN] = "?";
    in_addr a;
    const char* kind = "direct";
    uint16_t port = 0;
    std::string user;
    switch (cfg.type) {
      case PROXY_TYPE_SOCKS4:
        kind = "socks4", a.s_addr = cfg.socks4.ip, port = cfg.socks4.port;
        break;
      case PROXY_TYPE_SOCKS5:
        kind = "socks5", a.s_addr = cfg.socks5.ip, port = cfg.socks5.port, user = cfg.socks5.user;
        break;
      // Python can make a Proxy only through the three factories, so what is left after the two
      // SOCKS types is the HTTP tunnel.
      default:
        kind = "http", a.s_addr = cfg.tunnel.ip, port = cfg.tunnel.port, user = cfg.tunnel.user;
    }
    // The stored address is already in network order, which inet_ntop takes, so it is printed
    // without a byte swap.
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    // The password is never shown.
    return std::string("Proxy.") + kind + "('" + ip + "', " + std::to_string(port) +
           (user.empty() ? "" : ", user='" + user + "'") + ")";
  }
};

// The result points into the Python object and owns nothing: it is good only while that object
// lives. None gives null, meaning a direct connection, and an object that is not a Proxy makes the
// cast throw.
proxycfg* ConfigOf(const py::object& proxy) {
  if (proxy.is_none()) return nullptr;
  return &proxy.cast<Proxy&>().cfg;
}

// ------------------------------------------------------------ message ----

struct Message {
  // Holds Python objects, so it must be created, copied and destroyed with the GIL held; both Poll
  // methods therefore build it after TakePackage has returned.
  int id = 0;
  std::string name;
  py::object fields;  // dict, or None when the schema has no body for it
  py::bytes raw;      // the host record as the module handed it
  std::string Repr() const {
    return "Message(id=" + std::to_string(id) + ", name='" + name +
           "', fields=" + py::repr(fields).cast<std::string>() + ")";
  }
};

// The record RecvMsg hands out stays valid until the next RecvMsg of any
// connection of the process: one receive at a time, copied out at once.
std::mutex& ReceiveLock() {
  // A function-local static is initialised once even when several threads arrive together. Every
  // Connection shares this one lock, while each Bridge passes its own to TakePackage.
  static std::mutex m;
  return m;
}

// Destroys a connection or a bridge (null: nothing). The worker may log
// while it closes, and its log line takes the GIL.
void DestroyFreeingGil(CNetwork* net) {
  if (!net) return;
  // Releasing the GIL is only allowed for a thread that holds it, and a destructor may run on one
  // that does not, hence the two branches. Destroying with the GIL held could deadlock with a
  // worker that is waiting to log.
  if (PyGILState_Check()) {
    py::gil_scoped_release free;
    CNetwork::Destroy(net);
  } else {
    CNetwork::Destroy(net);
  }
}

// Copies out the next received package (its id and body) and gives it back,
// with the GIL released and under lock; false when none is waiting.
bool TakePackage(CNetwork* net, std::mutex* lock, int* id, std::string* raw) {
  // The order of these two guards matters. The GIL is given up before the lock is waited for, and
  // on return the lock is freed before the GIL is taken back. Otherwise one thread could hold the
  // lock and want the GIL while another holds the GIL and wants the lock.
  py::gil_scoped_release free;
  std::lock_guard<std::mutex> one(*lock);
  tagCSSvrPkg* pkg = net->RecvMsg();
  if (!pkg) return false;
  *id = pkg->stHead.shMsgID;
  // The body is copied by its length, so zero bytes inside it survive. The copy must be complete
  // before FreeRecvMsg gives the package back.
  raw->assign(reinterpret_cast<const char*>(pkg->abyBody), pkg->stHead.wBodyLen);
  net->FreeRecvMsg(pkg);
  return true;
}

// --------------------------------------------------------- connection ----

const char* StateName(int state) {
  // The state number is the index, so the names have to stay in the numeric order of the module's
  // states; a number outside 0 to 6 gives "unknown".
  static const char* const names[] = {"none", "failed", "init", "connecting", "connected", "closing", "closed"};
  return state >= 0 && state <= 6 ? names[state] : "unknown";
}

// Owns one CNetwork and the shared schema its messages are encoded and decoded with. A null net_
// means closed: the methods that need the network go through Net(), which raises NetworkError
// then, while Close, Closed and Repr work in either state.
class Connection {
 public:
  Connection(const std::string& host, int port, std::shared_ptr<Schema> schema, const py::object& proxy)
      : schema_(std::move(schema)), host_(host), port_(port) {
    // The arguments are checked before anything is created, so a ValueError leaves no network
    // object to destroy.
    if (port < 1 || port > 65535) throw py::value_error("port: " + std::to_string(port) + " is not from 1 to 65535");
    if (host.size() >= 260) throw py::value_error("host: at most 259 characters");
    proxycfg* cfg = ConfigOf(proxy);
    // A reference and not a copy: schema_ shares ownership of the schema, which keeps these bytes
    // in place for as long as the connection exists.
    const std::vector<char>& desc = schema_->Description();
    bool ok;
    {
      py::gil_scoped_release free;
      // The GIL is free while the network is created, since a log line written meanwhile by a
      // module thread needs it. host_ is passed instead of the argument, so the text is the
      // object's own.
      ok = CNetwork::CreateWithDescription(&net_, const_cast<char*>(host_.c_str()), port, cfg, desc.data(),
                                           static_cast<int>(desc.size()));
    }
    // Raised only after the scope above has taken the GIL back, because building the exception
    // uses Python objects.
    if (!ok) RaiseNetworkError("cannot create a connection to " + Where() + " (no memory or no thread)", 2, 0);
  }
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Close() {
    CNetwork* net = net_;
    // The pointer is cleared before the destruction, which releases the GIL: another Python thread
    // that runs meanwhile finds the connection closed, and a second Close has nothing to destroy.
    net_ = nullptr;
    DestroyFreeingGil(net);
  }
  bool Closed() const { return net_ == nullptr; }

  int State() { return Net()->GetState(); }
  int LastError() { return Net()->GetLastErr(); }
  int NetError() { return Net()->GetLastNetErr(); }
  bool HasGameKey() { return Net()->HasGameKey(); }
  unsigned long Delay() { return Net()->GetDelay(); }
  unsigned long RecvIdleMs() { return Net()->GetRecvIdleMs(); }
  void SetPing(bool on) { Net()->SetPing(on); }
  void SetPollWindow(unsigned long us) { Net()->SetPollWindow(us); }
  unsigned long PollWindow() { return Net()->GetPollWindow(); }
  py::dict Stats() {
    // The counters are fetched one after another and not as one snapshot, so bytes and packages
    // may differ slightly while traffic is flowing.
    CNetwork* net = Net();
    py::dict d;
    d["read_bytes"] = static_cast<long long>(net->GetReadBytes());
    d["write_bytes"] = static_cast<long long>(net->GetWriteBytes());
    d["read_packages"] = net->GetReadPkgs();
    d["write_packages"] = net->GetWritePkgs();
    d["delay_ms"] = net->GetDelay();
    d["recv_idle_ms"] = net->GetRecvIdleMs();
    return d;
  }

  // Why the connection is not usable, in the module's words.
  // In the connected state, only the end of the transfer records 5, 6 or 9.
  bool TransferEnded() {
    const int err = Net()->GetLastErr();
    return err == NETWORK_ERR_BAD_HEAD_LEN || err == NETWORK_ERR_BAD_BODY_LEN || err == NETWORK_ERR_NET_DOWN;
  }
  std::string ErrorText() {
    CNetwork* net = Net();
    // The three values are read once up front, so the parts of the text built from them agree with
    // each other even if the connection changes meanwhile.
    const int state = net->GetState(), err = net->GetLastErr(), netErr = net->GetLastNetErr();
    std::string text = "connection to " + Where() + " " +
                       (state == NETWORK_STATE_CONNECTED && TransferEnded()
                            ? std::string("ended (what came before is still received)")
                            : std::string(StateName(state)));
    if (err != 0) text += ": " + std::string(NetworkErrorText(err));
    // The sign tells the source: a negative value is the proxy step's result, worded by the
    // module, and a positive one is a system error number for strerror. Zero adds nothing.
    if (netErr < 0)
      text += " (" + std::string(NetworkErrorText(netErr)) + ")";
    else if (netErr > 0)
      text += " (socket error " + std::to_string(netErr) + ": " + std::strerror(netErr) + ")";
    return text;
  }
  [[noreturn]] void RaiseError() {
    CNetwork* net = Net();
    RaiseNetworkError(ErrorText(), net->GetLastErr(), net->GetLastNetErr());
  }

  // Sends a host record (bytes as they stand) or the fields of a message.
  void Send(const py::object& nameOrId, const py::object& fields) {
    // Comes first so that a closed connection is reported as such, before any complaint about the
    // name or the fields.
    CNetwork* net = Net();
    // The search is limited to what the client sends, so a message known only from the server's
    // library cannot be sent by mistake.
    const Schema::Entry& m = schema_->Find(nameOrId, Schema::kToServer);
    std::string host;
    // Bytes-like input skips the schema's field checks; whether it is a valid record is left to
    // the codec inside SendMsg.
    if (py::isinstance<py::bytes>(fields) || py::isinstance<py::bytearray>(fields) ||
        py::isinstance<py::memoryview>(fields)) {
      host = py::bytes(fields).cast<std::string>();
    } else if (py::isinstance<py::dict>(fields)) {
      host = schema_->HostRecord(m, fields);
    } else if (fields.is_none() && !m.hasBody) {
      host.clear();
    } else {
      throw py::type_error("send " + m.name + ": fields are a dict (or the host record as bytes), not " +
                           py::str(py::type::of(fields).attr("__name__")).cast<std::string>());
    }
    bool ok;
    {
      py::gil_scoped_release free;
      // host is a C++ copy, so no Python object is touched while the GIL is free. An empty record
      // goes as a null pointer with length 0.
      ok = net->SendMsg(m.id, host.empty() ? nullptr : &host[0], static_cast<int>(host.size()));
    }
    if (ok) return;
    // The state is looked at only after a refusal, to tell a dead connection, which raises its own
    // error, from a refusal that concerns this one message.
    const int state = net->GetState();
    // A transfer that ended stays connected while the server's last packages
    // wait to be taken, and sends nothing more: its error says why.
    if (state != NETWORK_STATE_CONNECTED || TransferEnded()) RaiseError();
    RaiseNetworkError("send " + m.name + " (" + std::to_string(m.id) + ") to " + Where() +
                          " refused: the codec refused the record, it is over 16,384 bytes, or all 64 send slots "
                          "are in use",
                      NETWORK_ERR_PACK_MSG_FAILED, net->GetLastNetErr());
  }

  // The next received message, or None; never waits. With raiseWhenDown,
  // NetworkError instead of None once the connection failed or closed and
  // nothing it received is left (the state is read before the look, so a
  // message stored before the failure is still handed out).
  py::object Poll(bool raiseWhenDown = false) {
    CNetwork* net = Net();
    // Read after the look, the state could mislead: the look finds nothing, a last message is
    // stored, the connection fails, and the caller gets an error although that message is still
    // waiting.
    const int state = net->GetState();
    int id = 0;
    std::string raw;
    const bool got = TakePackage(net, &ReceiveLock(), &id, &raw);
    if (!got) {
      // With these four states excluded, what raises is failed, closing or closed. A connection
      // still being set up gives None, so the caller can go on polling.
      if (raiseWhenDown && state != NETWORK_STATE_CONNECTED && state != NETWORK_STATE_INIT &&
          state != NETWORK_STATE_CONNECTING && state != NETWORK_STATE_NONE)
        RaiseError();
      return py::none();
    }
    Message m;
    m.id = id;
    // Python objects are made only here, after TakePackage has taken the GIL back; until then the
    // record travels in a std::string.
    m.raw = py::bytes(raw);
    // Besides returning the fields, the call fills in the message's name through the pointer.
    m.fields = schema_->Fields(id, raw, &m.name);
    return py::cast(std::move(m));
  }

  std::string Repr() {
    // Tests net_ directly, because Net() raises on a closed connection and a repr should still
    // work then.
    return net_ ? "<clientnetwork.Connection " + Where() + " " + StateName(net_->GetState()) + ">"
                : "<clientnetwork.Connection " + Where() + " closed>";
  }

 private:
  CNetwork* Net() {
    if (!net_) RaiseNetworkError("connection to " + Where() + " is closed", 0, 0);
    return net_;
  }
  std::string Where() const { return host_ + ":" + std::to_string(port_); }

  std::shared_ptr<Schema> schema_;
  std::string host_;
  int port_;
  CNetwork* net_ = nullptr;
};

// -------------------------------------------------------------- login ----

// One login on a thread of its own (CLoginSocket blocks in its connect and
// in each poll step); Python waits for it without blocking.
class Login {
 public:
  Login(const std::string& host, int port, int account, std::string password, const py::object& proxy)
      : host_(host), port_(port), account_(account) {
    if (port < 1 || port > 65535) throw py::value_error("port: " + std::to_string(port) + " is not from 1 to 65535");
    if (account < 10001) throw py::value_error("account: " + std::to_string(account) + " is below 10001");
    if (host.size() >= CLoginSocket::kHostSize) throw py::value_error("host: at most 127 characters");
    if (proxycfg* cfg = ConfigOf(proxy)) {
      // The record is copied because the thread outlives this call, and the caller may drop the
      // Proxy object meanwhile.
      cfg_ = *cfg;
      hasProxy_ = true;
    }
    password_ = std::move(password);
    // Started last: Run reads the host, port, account, proxy and password without a lock, so they
    // must all be set before the thread exists.
    thread_ = std::thread([this] { Run(); });
  }
  ~Login() {
    // The flag makes the polling loop end, and join then waits for the step in progress, so
    // destroying a login can take as long as one connect or one poll step.
    cancel_.store(true);
    if (!thread_.joinable()) return;
    if (PyGILState_Check()) {
      // The login's thread may need the GIL to log a line; joining with the GIL held would leave
      // both threads waiting for each other.
      py::gil_scoped_release free;
      thread_.join();
    } else {
      thread_.join();
    }
  }
  // The acquire load pairs with the release store in Finish: a thread that sees true also sees the
  // outcome and the record written before it.
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Only sets a flag, which Run looks at between poll steps; a connect under way is not
  // interrupted. The login then finishes as "pending" with Done() true.
  void Cancel() { cancel_.store(true); }
  // (outcome, account record or None): outcome is "accepted", "refused",
  // "malformed", "unreachable", "closed", "foreign" or "pending".
  py::tuple Outcome() const {
    // Until the thread has finished, outcome_ and record_ belong to it and must not be read, so
    // this test guards everything below.
    if (!Done()) return py::make_tuple("pending", py::none());
    if (outcome_ != "accepted") return py::make_tuple(outcome_, py::none());
    py::dict d;
    d["abyOpaque16"] = py::bytes(reinterpret_cast<const char*>(record_.abyOpaque16), sizeof record_.abyOpaque16);
    d["abyOpaque12"] = py::bytes(reinterpret_cast<const char*>(record_.abyOpaque12), sizeof record_.abyOpaque12);
    d["dwValue"] = record_.dwValue;
    d["byText1Len"] = record_.byText1Len;
    // The length comes from the record itself, so it is capped at the size of the array; a larger
    // one cannot make the copy run past its end.
    d["szText1"] = py::bytes(record_.szText1, std::min<size_t>(record_.byText1Len, sizeof record_.szText1));
    d["wValue"] = record_.wValue;
    d["byValue1"] = record_.byValue1;
    d["byValue2"] = record_.byValue2;
    d["byText2Len"] = record_.byText2Len;
    d["szText2"] = py::bytes(record_.szText2, std::min<size_t>(record_.byText2Len, sizeof record_.szText2));
    return py::make_tuple(outcome_, d);
  }

 private:
  void Run() {
    CLoginSocket login;
    login.Init(host_.c_str(), static_cast<unsigned short>(port_), hasProxy_ ? &cfg_ : nullptr);
    // The proxy credentials are overwritten right after Init, the one place where this thread uses
    // them; nothing later in the run may read cfg_.
    explicit_bzero(&cfg_, sizeof cfg_);
    if (!login.Connect()) {
      Finish("unreachable");
      return;
    }
    const bool queued = login.LoginKIV(account_, reinterpret_cast<const unsigned char*>(password_.c_str()),
                                       LOGIN_PASSWORD_TEXT);
    // The password is cleared before the polling starts, so it does not stay in this object while
    // the server's answer is awaited.
    Wipe(&password_);
    if (!queued) {
      Finish("malformed");
      return;
    }
    int result = LOGIN_RESULT_PENDING;
    while (!cancel_.load() && result == LOGIN_RESULT_PENDING) {
      if (!login.Update()) {
        // Update can report the end in the same step that brought the answer, so the result is
        // asked for once more; only if it is still pending did the connection close without one.
        result = login.GetResult();
        if (result == LOGIN_RESULT_PENDING) {
          Finish("closed");
          return;
        }
        break;
      }
      result = login.GetResult();
    }
    if (result == LOGIN_RESULT_ACCEPTED) {
      // The data is reached through the local login object, so it is copied into the member before
      // that object goes, and before Finish lets other threads read it.
      record_ = *login.GetKIVUsrData();
      Finish("accepted");
    } else if (result == LOGIN_RESULT_FAILED) {
      Finish(login.GetFailReason() == LOGIN_FAIL_REFUSED ? "refused" : "malformed");
    } else if (result == LOGIN_RESULT_FOREIGN) {
      Finish("foreign");
    } else {
      // A cancelled login arrives here, having left the loop with its result still pending.
      Finish("pending");
    }
    login.Close();
  }
  void Finish(const char* outcome) {
    // Covers the path on which the connect failed and the password was never used; on the others
    // the string is already empty and this does nothing.
    Wipe(&password_);
    outcome_ = outcome;
    // Must stay the last write: once done_ is true another thread may read outcome_ and record_
    // without a lock.
    done_.store(true, std::memory_order_release);
  }

  std::string host_;
  int port_;
  int account_;
  proxycfg cfg_ = {};
  bool hasProxy_ = false;
  std::string password_;
  std::atomic<bool> cancel_{false}, done_{false};
  std::string outcome_;
  SKIVUserData record_ = {};
  std::thread thread_;
};

// ------------------------------------------------------------- bridge ----

// One end of the local bridge (CDummyNetwork): the game's, or the other
// process's (a game-master tool). Its sends and receives never wait; the
// package waits in Python. Records go over it as host records, unchanged:
// with a schema, fields are encoded and decoded here (the game's end sends
// what the client sends and receives what the server sends; the other end
// the other way round).
class Bridge {
 public:
  // The schema may be null, which makes this a bridge for raw packages. The creation runs with the
  // GIL free, and the error is raised only once it is held again.
  Bridge(std::shared_ptr<Schema> schema, bool toolEnd) : schema_(std::move(schema)), toolEnd_(toolEnd) {
    bool ok;
    {
      py::gil_scoped_release free;
      ok = CDummyNetwork::CreateDummy(&net_, toolEnd);
    }
    if (!ok)
      RaiseNetworkError("cannot open the " + End() + " of the bridge (prefix '" + GetBridgeNamePrefix() +
                            "'): its shared areas or locks cannot be had (the log says which)",
                        0, 0);
  }
  ~Bridge() { Close(); }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void Close() {
    CNetwork* net = net_;
    // As in Connection, the pointer is cleared first, so that a thread running while the
    // destruction has released the GIL sees the bridge as closed.
    net_ = nullptr;
    DestroyFreeingGil(net);
  }
  bool Closed() const { return net_ == nullptr; }
  bool ToolEnd() const { return toolEnd_; }
  int State() { return Net()->GetState(); }
  bool HasGameKey() { return Net()->HasGameKey(); }
  unsigned long Delay() { return Net()->GetDelay(); }

  void Send(const py::object& nameOrId, const py::object& fields) {
    CNetwork* net = Net();
    int id = 0;
    std::string name, host;
    const bool raw = py::isinstance<py::bytes>(fields) || py::isinstance<py::bytearray>(fields) ||
                     py::isinstance<py::memoryview>(fields);
    if (schema_) {
      // The direction follows the end: the tool plays the server and looks among the messages to
      // the client, the game's end among those to the server. Poll uses the opposite pairing.
      const Schema::Entry& m = schema_->Find(nameOrId, toolEnd_ ? Schema::kToClient : Schema::kToServer);
      id = m.id;
      name = m.name;
      if (raw)
        host = py::bytes(fields).cast<std::string>();
      else
        host = schema_->HostRecord(m, fields);
    } else {
      // Python's bool counts as an int, so without the second test True would be sent as message
      // 1.
      if (!py::isinstance<py::int_>(nameOrId) || py::isinstance<py::bool_>(nameOrId))
        throw py::type_error("a bridge without a schema sends by id (int)");
      // Without a schema a dict cannot be encoded. None is accepted and sends an empty body.
      if (!raw && !fields.is_none()) throw py::type_error("a bridge without a schema sends bytes");
      id = nameOrId.cast<int>();
      name = std::to_string(id);
      if (raw) host = py::bytes(fields).cast<std::string>();
    }
    // The upper bound is the largest signed 16-bit number. The check stands after both branches,
    // so it covers ids from the schema as well as ids given directly.
    if (id < 0 || id > 32767) throw py::value_error("message id " + std::to_string(id) + " is not from 0 to 32767");
    bool ok;
    {
      py::gil_scoped_release free;
      ok = net->SendMsg(id, host.empty() ? nullptr : &host[0], static_cast<int>(host.size()));
    }
    if (ok) return;
    RaiseNetworkError("send " + name + " (" + std::to_string(id) + ") over the bridge from the " + End() +
                          " refused: all 64 slots wait for the other end, the body is over " +
                          std::to_string(toolEnd_ ? CS_SVR_MAX_BODY_LEN : CS_CLT_MAX_BODY_LEN) +
                          " bytes, or the bridge is broken",
                      NETWORK_ERR_PACK_MSG_FAILED, 0);
  }

  // The next package from the other end, or None; never waits.
  py::object Poll() {
    CNetwork* net = Net();
    int id = 0;
    std::string raw;
    // Uses the bridge's own lock, so receiving here does not wait for the connections, which share
    // ReceiveLock.
    const bool got = TakePackage(net, &recvLock_, &id, &raw);
    if (!got) return py::none();
    Message m;
    m.id = id;
    m.raw = py::bytes(raw);
    if (schema_) {
      // What this end receives is what the other end sends: the tool decodes messages to the
      // server, the game's end messages to the client.
      m.fields = schema_->Fields(id, raw, &m.name, toolEnd_ ? Schema::kToServer : Schema::kToClient);
    } else {
      // With no schema there is no name and nothing to decode: the id as text stands in for the
      // name, fields is None, and the caller works from raw.
      m.name = std::to_string(id);
      m.fields = py::none();
    }
    return py::cast(std::move(m));
  }

  std::string Repr() const { return "<clientnetwork.Bridge " + End() + (net_ ? "" : " closed") + ">"; }

 private:
  CNetwork* Net() {
    if (!net_) RaiseNetworkError("the " + End() + " of the bridge is closed", 0, 0);
    return net_;
  }
  std::string End() const { return toolEnd_ ? "tool's end" : "game's end"; }

  std::shared_ptr<Schema> schema_;  // null: raw packages only
  bool toolEnd_;
  CNetwork* net_ = nullptr;
  std::mutex recvLock_;  // one RecvMsg/FreeRecvMsg pair at a time per bridge
};

}  // namespace

}  // namespace cn::python

PYBIND11_MODULE(_clientnetwork, m) {
  using namespace cn::python;
  m.doc() = "The native half of clientnetwork: use the clientnetwork package, not this module.";

  {
    // The GIL is held when a module is imported; it is given up for the library's set-up calls and
    // taken back before Python's logging is imported.
    py::gil_scoped_release free;
    InitWinSock();
    // No client.log beside the Python interpreter: lines go to logging.
    SetClientLogFile(nullptr);
  }
  // release() turns the reference into a plain pointer that is never given back, so no static
  // destructor touches a Python object after the interpreter has ended.
  g_logger = py::module_::import("logging").attr("getLogger")("clientnetwork").release().ptr();
  // The order is logger, flag, sink: LogSink uses g_logger as soon as the flag is set, and lines
  // can arrive as soon as the sink is installed.
  g_logOpen.store(true);
  {
    py::gil_scoped_release free;
    SetClientLogSink(&LogSink, nullptr);
  }
  m.def("_close_log", &CloseLog, "Stops handing the module's log lines to logging (at exit).");
  m.def("module_version", &GetModuleVersion, "The version of the ClientNetwork library this package loaded.");
  m.def("network_error_text", &NetworkErrorText, py::arg("code"),
        "The module's text for a connection error: Connection.last_error (0 to 10) or a negative "
        "Connection.net_error (the proxy step's result).");

  // The shared_ptr holder lets connections and bridges share ownership, so a schema stays alive
  // for them even after Python drops its last reference.
  py::class_<Schema, std::shared_ptr<Schema>>(m, "Schema",
                                              "A protocol description: an XML schema (compiled here) or a compiled\n"
                                              "description file. Library 1 holds what the server sends, library 2\n"
                                              "what the client sends. Records are dicts with the field names and\n"
                                              "value conventions of cn-protoc encode/decode: nested dicts, lists for\n"
                                              "arrays (counted ones with their count field given too), str for\n"
                                              "texts, a union as a dict of its one case, 8-byte numbers whole.")
      .def(py::init<const std::string&>(), py::arg("path"),
           "Loads path; OSError when it cannot be read, ValueError with the schema's errors.")
      .def_property_readonly("messages", &Schema::Messages, "{id: name} of every message of both libraries.")
      .def_property_readonly("path", &Schema::Path, "The file the schema came from.")
      .def("message_id", &Schema::MessageId, py::arg("name_or_id"), py::arg("library") = 0,
           "The id of a message named or numbered so (KeyError when none).")
      .def("encode", &Schema::Encode, py::arg("name_or_id"), py::arg("fields"), py::arg("library") = 0,
           "The host record of a message from its fields (library 2 first, then 1; or the library given).\n"
           "Every field must be given; a missing, unknown, out-of-range or too long one raises ValueError,\n"
           "a value of the wrong type TypeError, both naming the field.")
      .def("decode", &Schema::Decode, py::arg("name_or_id"), py::arg("data"), py::arg("library") = 0,
           "The fields of a host record (library 1 first, then 2; or the library given).")
      .def(
          "description",
          [](const Schema& s) {
            // The bytes object is a copy, so it stays valid after the schema is gone.
            const std::vector<char>& d = s.Description();
            return py::bytes(d.data(), d.size());
          },
          "The compiled description the connections load.");

  // No constructor is bound, so the static factories are the only way to make a Proxy from Python,
  // and each of them sets a type that matches its block.
  py::class_<Proxy>(m, "Proxy", "A proxy for a connection or a login; its password is never shown.")
      .def_static("socks4", &Proxy::Socks4, py::arg("ip"), py::arg("port"), "A SOCKS4 proxy at ip:port.")
      .def_static("socks5", &Proxy::Socks5, py::arg("ip"), py::arg("port"), py::arg("user") = "",
                  py::arg("password") = "", "A SOCKS5 proxy, with a user and password when given.")
      .def_static("http", &Proxy::Http, py::arg("ip"), py::arg("port"), py::arg("user") = "", py::arg("password") = "",
                  py::arg("domain") = "",
                  "An HTTP CONNECT proxy: tried without authentication, then Basic, then NTLM (domain).")
      .def("__repr__", &Proxy::Repr);

  // Read-only here means that the attributes cannot be rebound; the fields dict itself can still
  // be changed by its holder.
  py::class_<Message>(m, "Message", "A received message.")
      .def_readonly("id", &Message::id, "Its id.")
      .def_readonly("name", &Message::name, "Its name in the schema (the id as text when it has none).")
      .def_readonly("fields", &Message::fields, "Its fields (a dict), None when the schema has no body for it.")
      .def_readonly("raw", &Message::raw, "The host record the module decoded, as bytes.")
      .def("__repr__", &Message::Repr);

  // The default proxy, None, becomes a null configuration in ConfigOf, which means a direct
  // connection.
  py::class_<Connection>(m, "_Connection")
      .def(py::init<const std::string&, int, std::shared_ptr<Schema>, const py::object&>(), py::arg("host"),
           py::arg("port"), py::arg("schema"), py::arg("proxy") = py::none())
      .def("close", &Connection::Close)
      .def_property_readonly("closed", &Connection::Closed)
      .def_property_readonly("state", &Connection::State)
      .def_property_readonly("last_error", &Connection::LastError)
      .def_property_readonly("net_error", &Connection::NetError)
      .def_property_readonly("has_game_key", &Connection::HasGameKey)
      .def_property_readonly("delay", &Connection::Delay)
      .def_property_readonly("recv_idle_ms", &Connection::RecvIdleMs)
      .def_property_readonly("stats", &Connection::Stats)
      .def_property("poll_window_us", &Connection::PollWindow, &Connection::SetPollWindow)
      .def("set_ping", &Connection::SetPing, py::arg("on"))
      .def("error_text", &Connection::ErrorText)
      .def("raise_error", &Connection::RaiseError)
      .def("send", &Connection::Send, py::arg("name_or_id"), py::arg("fields") = py::none())
      .def("poll", &Connection::Poll, py::arg("raise_when_down") = false)
      .def("__repr__", &Connection::Repr);

  m.def(
      "_set_bridge_prefix",
      [](const std::string& prefix) {
        // The prefix is handed on as a C string, so an embedded NUL would silently cut it:
        // "ab\0cd" would become "ab".
        if (prefix.find('\0') != std::string::npos) throw py::value_error("a bridge prefix holds no NUL");
        if (prefix.size() > 63) throw py::value_error("a bridge prefix has at most 63 characters");
        SetBridgeNamePrefix(prefix.c_str());
      },
      py::arg("prefix"));
  m.def("_bridge_prefix", [] { return std::string(GetBridgeNamePrefix()); });

  // None given as the schema arrives as a null shared_ptr, which selects the raw mode of Send and
  // Poll.
  py::class_<Bridge>(m, "_Bridge")
      .def(py::init<std::shared_ptr<Schema>, bool>(), py::arg("schema"), py::arg("tool_end"))
      .def("close", &Bridge::Close)
      .def_property_readonly("closed", &Bridge::Closed)
      .def_property_readonly("tool_end", &Bridge::ToolEnd)
      .def_property_readonly("state", &Bridge::State)
      .def_property_readonly("has_game_key", &Bridge::HasGameKey)
      .def_property_readonly("delay", &Bridge::Delay)
      .def("send", &Bridge::Send, py::arg("name_or_id"), py::arg("fields") = py::none())
      .def("poll", &Bridge::Poll)
      .def("__repr__", &Bridge::Repr);

  // Creating the object starts the login at once. Dropping the last reference cancels it and waits
  // for its thread, so Python code that must not block should keep the object until done() is
  // true.
  py::class_<Login>(m, "_Login")
      .def(py::init<const std::string&, int, int, std::string, const py::object&>(), py::arg("host"), py::arg("port"),
           py::arg("account"), py::arg("password"), py::arg("proxy") = py::none())
      .def("done", &Login::Done)
      .def("cancel", &Login::Cancel)
      .def("outcome", &Login::Outcome);
}
