#pragma once
// A schedule: phases that follow one another, each with the faults it puts
// on every connection. Written as JSON:
//   {"repeat": false,
//    "phases": [{"seconds": 10, "profile": "clean"},
//               {"seconds": 5, "profile": "3g"},
//               {"seconds": 3, "stall": true},
//               {"reset": true}]}
// A phase has "seconds" (how long it lasts; the last phase may leave it out
// and lasts for ever) and any of "profile" (a profile's toxics), "toxics"
// (toxic bodies as the API takes them), "stall" (true: hold every byte of
// both directions), "reset" (true: reset every open connection as the phase
// begins) and "refuse" (true: refuse new connections). The clock starts at
// the first connection.
#include <string>
#include <vector>

#include "tools/relay/toxic.h"

namespace cn::tool::relay {

struct Phase {
  double seconds = -1;  // -1: for ever
  std::string label;    // "phase 2 (3g)", for the log
  std::vector<Toxic> toxics;
  bool reset = false;
};

struct Schedule {
  std::vector<Phase> phases;
  bool repeat = false;
};

// Reads a schedule from JSON text; false with a reason naming the phase and
// field ("phase 3: seconds: a number above 0 is needed").
bool ParseSchedule(const std::string& text, Schedule* out, std::string* err);

}  // namespace cn::tool::relay
