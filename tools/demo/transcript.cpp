#include "tools/demo/transcript.h"

#include <cstdio>

namespace cn::tool::demo {

Transcript::Transcript(std::ostream& out) : out_(out), start_(std::chrono::steady_clock::now()) {}

void Transcript::Step(const std::string& title) {
  ++step_;
  title_ = title;
  out_ << "\n" << step_ << ". " << title << "\n" << std::flush;
}

void Transcript::Line(const std::string& text) { out_ << "   " << text << "\n" << std::flush; }

// The head is padded so the JSON lines up in a column; snprintf cuts a head beyond 63 characters,
// name first.
void Transcript::Message(const char* direction, int id, const std::string& name, const std::string& json) {
  char head[64];
  snprintf(head, sizeof head, "%s %-4d %-11s ", direction, id, name.c_str());
  out_ << "   " << head << json << "\n" << std::flush;
}

bool Transcript::Fail(const std::string& reason) {
  // The first failure is the one that counts; later ones follow from it.
  if (failure_.empty()) {
    failure_ = reason.empty() ? "unknown reason" : reason;
    failedStep_ = step_;
    failedTitle_ = title_;
    out_ << "   FAILED: " << failure_ << "\n" << std::flush;
  }
  return false;
}

double Transcript::ElapsedMs() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

int Transcript::Finish() {
  out_ << "\n";
  if (!failure_.empty()) {
    out_ << "demo: FAILED at step " << failedStep_ << " (" << failedTitle_ << "): " << failure_ << "\n" << std::flush;
    return 1;
  }
  out_ << "demo: success: " << step_ << " steps in " << Duration(ElapsedMs()) << "\n" << std::flush;
  return 0;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The unit is chosen before rounding: 999.6 prints as "1000 ms", 1250 as "1.25 s".
std::string Duration(double ms) {
  char text[32];
  if (ms < 1000)
    snprintf(text, sizeof text, "%.0f ms", ms);
  else
    snprintf(text, sizeof text, "%.2f s", ms / 1000);
  return text;
}

}  // namespace cn::tool::demo
