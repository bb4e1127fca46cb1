#pragma once
// The demo's transcript read back into facts a test can check: the steps
// with their lines, the messages that crossed (direction, id, name, JSON),
// the wire notes under sent and received messages, and the final line.
#include <string>
#include <vector>

namespace demotest {

struct Message {
  int step = 0;
  std::string direction;  // "->" sent, "<-" received
  int id = 0;
  std::string name;
  std::string json;  // the JSON object, without a trailing note
  std::string note;  // text after the JSON ("(sent by cn-bridge-end)")
  // From the wire note below it, when there is one: "N bytes encoded, M on
  // the wire (...)"; -1 when absent.
  int encoded = -1;
  int wire = -1;
  bool encrypted = false;  // the note says "encrypted"
};

struct Step {
  int number = 0;
  std::string title;
  std::vector<std::string> lines;  // without the three-space indent
};

struct Transcript {
  std::vector<std::string> header;  // lines before step 1
  std::vector<Step> steps;
  std::vector<Message> messages;
  std::string finalLine;  // the last "demo: ..." line
  // The step whose title contains text, or null.
  const Step* StepWith(const std::string& text) const;
  // The first line of any step that starts with prefix (after the indent),
  // without the prefix; empty when none.
  std::string After(const std::string& prefix) const;
  // The first command line shown under a step ("$ cn-refserver ..."), its
  // continuation lines joined.
  std::string Command(const Step& step) const;
  // Messages of a step, in order.
  std::vector<Message> MessagesOf(int step) const;
};

Transcript ParseTranscript(const std::string& text);

// The value after "--name" in a shown command line ("--kiv-text1 \"A b\"").
std::string OptionValue(const std::string& commandLine, const std::string& name);

}  // namespace demotest
