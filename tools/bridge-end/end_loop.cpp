#include "tools/bridge-end/end_loop.h"

#include <csignal>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "cn/bridge.h"
#include "platform/platform.h"

namespace cn::tool::bridge_end {

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Lines of standard input, read on a thread of their own so that the loop
// keeps printing while nothing is typed.
struct InputLines {
  std::mutex lock;
  std::deque<std::string> lines;
  bool ended = false;
};

void ReadInput(std::istream* from, InputLines* in) {
  std::string line;
  while (std::getline(*from, line)) {
    std::lock_guard<std::mutex> g(in->lock);
    in->lines.push_back(line);
  }
  std::lock_guard<std::mutex> g(in->lock);
  in->ended = true;
}

bool Send(CNetwork* net, const PackageText& p, std::ostream& out) {
  bool ok = net->SendMsg(p.id, p.body.empty() ? nullptr : const_cast<uint8_t*>(p.body.data()),
                         static_cast<int>(p.body.size()));
  out << (ok ? "sent" : "refused") << " id=" << p.id << " len=" << p.body.size() << std::endl;
  return ok;
}

}  // namespace

int Run(const Options& o, cn::tool::Streams io) {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  cn::platform::SetSharedNamePrefix(o.prefix.c_str());
  CNetwork* net = nullptr;
  if (!CDummyNetwork::CreateDummy(&net, !o.gameEnd)) {
    io.err << "cn-bridge-end: cannot open the bridge" << std::endl;
    return 1;
  }
  io.out << "ready" << std::endl;
  // The far end's body limit (what this end receives) and this end's.
  const int maxBody = o.gameEnd ? CS_SVR_MAX_BODY_LEN : CS_CLT_MAX_BODY_LEN;
  const int sendMax = o.gameEnd ? CS_CLT_MAX_BODY_LEN : CS_SVR_MAX_BODY_LEN;
  bool refused = false;
  for (const PackageText& p : o.packages) refused |= !Send(net, p, io.out);

  InputLines input;
  // The program's standard input may never end: its reader is left to the
  // process's end. Any other stream ends, and is read to its end here.
  std::thread reader;
  if (o.readStdin) reader = std::thread(ReadInput, &io.in, &input);
  if (reader.joinable() && &io.in == &std::cin) reader.detach();
  const bool stopAtInputEnd = o.readStdin && o.count < 0 && o.durationMs < 0;
  const uint32_t start = cn::platform::TickCount();
  auto TimeIsUp = [&] {
    return o.durationMs >= 0 && cn::platform::TickCount() - start >= static_cast<uint32_t>(o.durationMs);
  };
  long received = 0;
  int status = 0;
  while (!g_stop) {
    if (o.count >= 0 && received >= o.count) break;
    if (TimeIsUp()) break;
    bool busy = false;
    if (o.readStdin) {
      std::string line;
      bool have = false, ended = false;
      {
        std::lock_guard<std::mutex> g(input.lock);
        if (!input.lines.empty()) {
          line = input.lines.front();
          input.lines.pop_front();
          have = true;
        }
        ended = input.ended && input.lines.empty();
      }
      if (have) {
        busy = true;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        size_t lead = line.find_first_not_of(' ');
        if (lead != std::string::npos) {
          PackageText p;
          std::string error;
          if (!ParsePackage(line.substr(lead), &p, &error)) {
            io.err << "cn-bridge-end: " << error << std::endl;
            status = 1;
            break;
          }
          refused |= !Send(net, p, io.out);
        }
      } else if (ended && stopAtInputEnd) {
        break;
      }
    }
    if (o.receive) {
      if (tagCSSvrPkg* pkg = net->RecvMsg()) {
        busy = true;
        ++received;
        // The package lies in shared memory, where the far end could still
        // change it: the head is read once; the text shows at most maxBody
        // bytes, and an echo sends no more than that.
        const tagCSPkgHead head = pkg->stHead;
        const int bodyLen = head.wBodyLen > maxBody ? maxBody : head.wBodyLen;
        if (!o.quiet) {
          io.out << FormatPackage(head, pkg->abyBody, maxBody) << std::endl;
        }
        // An echo waits for a free slot rather than being lost: the far end
        // frees slots as it reads. A body longer than this end may send
        // (the game's end sends at most 16,384 bytes) can never go, and a
        // far end that stops reading makes the echo give up when the run's
        // time is over.
        bool echoed = !o.echo;
        if (o.echo && bodyLen <= sendMax) {
          while (!g_stop && !TimeIsUp() && !(echoed = net->SendMsg(head.shMsgID, pkg->abyBody, bodyLen)))
            cn::platform::SleepMs(1);
        }
        if (!echoed) {
          io.out << "refused id=" << head.shMsgID << " len=" << bodyLen << std::endl;
          refused = true;
        }
        net->FreeRecvMsg(pkg);
      }
    }
    if (!busy) cn::platform::SleepMs(1);
  }
  CNetwork::Destroy(net);
  if (reader.joinable()) reader.join();
  if (status) return status;
  return refused ? 1 : 0;
}

}  // namespace cn::tool::bridge_end
