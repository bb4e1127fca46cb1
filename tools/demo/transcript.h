#pragma once
// What the demo tells while it runs: numbered steps, the lines under each,
// the messages that crossed (as JSON), and one final line that says whether
// the whole session worked. Every line goes out at once, so a step that
// hangs shows where it stands.
#include <chrono>
#include <ostream>
#include <string>

namespace cn::tool::demo {

class Transcript {
 public:
  explicit Transcript(std::ostream& out);

  // Starts the next step (1, 2, ...) under a title.
  void Step(const std::string& title);
  // One line under the current step.
  void Line(const std::string& text);
  // A message that crossed: "->" sent by this end, "<-" received.
  void Message(const char* direction, int id, const std::string& name, const std::string& json);
  // Ends the run as failed at the current step with a one-line reason.
  // Returns false, so that a step can `return t.Fail(...)`.
  bool Fail(const std::string& reason);
  bool failed() const { return !failure_.empty(); }

  // Writes the final line and returns the exit code: 0 when every step
  // worked, 1 otherwise.
  int Finish();
  // Milliseconds since the transcript began.
  double ElapsedMs() const;

 private:
  std::ostream& out_;
  int step_ = 0;
  std::string title_;
  std::string failure_;
  int failedStep_ = 0;
  std::string failedTitle_;
  std::chrono::steady_clock::time_point start_;
};

// "12 ms", "1.25 s".
std::string Duration(double ms);
// Milliseconds on a steady clock, for timing the steps.
double NowMs();

}  // namespace cn::tool::demo
