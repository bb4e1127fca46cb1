/*
 * Turns the printed transcript of a demo run into structs in one pass over its lines, then answers
 * lookups on the result by scanning in order. Each line is sorted by its shape: final line, step
 * title, header line before the first step, or indented line of the latest step. An indented line
 * may also start a message, whose sizes a later wire note fills in. Searches take the first match
 * and give null or an empty string when there is none.
 */
#include "tests/integration/demo/transcript_facts.h"

#include <cstdlib>
#include <regex>
#include <sstream>

namespace demotest {

const Step* Transcript::StepWith(const std::string& text) const {
  for (const Step& s : steps)
    if (s.title.find(text) != std::string::npos) return &s;
  return nullptr;
}

std::string Transcript::After(const std::string& prefix) const {
  for (const Step& s : steps)
    for (const std::string& l : s.lines)
      if (l.compare(0, prefix.size(), prefix) == 0) return l.substr(prefix.size());
  return "";
}

// Skips output until a "$ " line, then joins lines for as long as the previous one ended in a
// space and backslash. The prompt stays: "$ a \" followed by "  --b 1" gives "$ a --b 1". A second
// "$ " line ends the search.
std::string Transcript::Command(const Step& step) const {
  std::string command;
  bool more = false;
  for (const std::string& l : step.lines) {
    if (!more && l.compare(0, 2, "$ ") != 0) continue;
    if (!command.empty() && !more) break;
    std::string piece = l;
    more = piece.size() >= 2 && piece.compare(piece.size() - 2, 2, " \\") == 0;
    if (more) piece.resize(piece.size() - 2);
    size_t lead = piece.find_first_not_of(' ');
    command += (command.empty() ? "" : " ") + piece.substr(lead == std::string::npos ? 0 : lead);
  }
  return command;
}

std::vector<Message> Transcript::MessagesOf(int step) const {
  std::vector<Message> out;
  for (const Message& m : messages)
    if (m.step == step) out.push_back(m);
  return out;
}

Transcript ParseTranscript(const std::string& text) {
  Transcript t;
  static const std::regex stepLine(R"(^(\d+)\. (.*)$)");
  static const std::regex messageLine(R"(^(->|<-) (\d+) +(\S+) +(\{.*\})(  (.*))?$)");
  static const std::regex wireNote(R"(^ +(\d+) bytes encoded, (\d+) on the wire \((.*)\))");
  std::istringstream in(text);
  std::string line;
  int last = -1;  // index of the message a wire note would belong to
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.compare(0, 6, "demo: ") == 0) {
      t.finalLine = line;
    } else if (std::regex_match(line, m, stepLine)) {
      Step s;
      s.number = std::atoi(m[1].str().c_str());
      s.title = m[2];
      t.steps.push_back(s);
      // Forgets the previous step's message, so a note under this step cannot be credited to it.
      last = -1;
    } else if (t.steps.empty()) {
      if (!line.empty()) t.header.push_back(line);
    } else if (line.compare(0, 3, "   ") == 0) {
      const std::string body = line.substr(3);
      t.steps.back().lines.push_back(body);
      if (std::regex_match(body, m, messageLine)) {
        Message msg;
        msg.step = t.steps.back().number;
        msg.direction = m[1];
        msg.id = std::atoi(m[2].str().c_str());
        msg.name = m[3];
        msg.json = m[4];
        msg.note = m[6];
        t.messages.push_back(msg);
        last = static_cast<int>(t.messages.size()) - 1;
      } else if (last >= 0 && std::regex_search(body, m, wireNote)) {
        Message& msg = t.messages[static_cast<size_t>(last)];
        msg.encoded = std::atoi(m[1].str().c_str());
        msg.wire = std::atoi(m[2].str().c_str());
        msg.encrypted = m[3].str().find("encrypted") != std::string::npos;
        // One note per message: a second one is kept as a step line but changes no sizes.
        last = -1;
      }
    }
  }
  return t;
}

std::string OptionValue(const std::string& commandLine, const std::string& name) {
  const std::string key = name + " ";
  size_t at = commandLine.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  if (at < commandLine.size() && commandLine[at] == '"') {
    const size_t end = commandLine.find('"', at + 1);
    return commandLine.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
  // An unquoted value stops at a space or a backslash. With neither left, the count is larger than
  // the remainder and substr takes everything to the end.
  return commandLine.substr(at, commandLine.find_first_of(" \\", at) - at);
}

}  // namespace demotest
