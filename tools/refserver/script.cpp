#include "tools/refserver/script.h"

#include <sstream>

#include "tools/common/hex.h"
#include "tools/common/numbers.h"
#include "tools/refserver/server_framing.h"

namespace cn::tool::refserver {

namespace {

// A decimal number from min to max (the tools' one number reader).
bool ParseNumber(const std::string& text, long min, long max, long* out) {
  long long v = 0;
  if (!cn::tool::DecimalProblem(text, min, max, &v).empty()) return false;
  *out = static_cast<long>(v);
  return true;
}

bool ParseId(const std::string& text, int16_t* id) {
  long v = 0;
  if (!ParseNumber(text, -32768, 32767, &v)) return false;
  *id = static_cast<int16_t>(v);
  return true;
}

bool ParseRecord(const std::string& text, const JsonToRecord& json, Action* a, std::string* why) {
  const std::string kBody = "body:", kZeros = "zeros:";
  if (text[0] == '{') {
    if (!json) {
      *why = "a JSON record needs the description (--proto)";
      return false;
    }
    std::string reason;
    if (!json(a->id, text, &a->bytes, &reason)) {
      *why = "JSON record of message " + std::to_string(a->id) + ": " + reason;
      return false;
    }
  } else if (text == "-") {
    a->bytes.clear();
  } else if (text.compare(0, kBody.size(), kBody) == 0) {
    a->rawBody = true;
    if (!cn::tool::FromHex(text.substr(kBody.size()), &a->bytes, why)) {
      *why = "bad hex body: " + *why;
      return false;
    }
  } else if (text.compare(0, kZeros.size(), kZeros) == 0) {
    long n = 0;
    if (!ParseNumber(text.substr(kZeros.size()), 0, static_cast<long>(kServerMaxBody), &n)) {
      *why = "zeros: needs a count 0..49152";
      return false;
    }
    a->bytes.assign(static_cast<size_t>(n), 0);
  } else if (!cn::tool::FromHex(text, &a->bytes, why)) {
    *why = "bad hex record: " + *why;
    return false;
  }
  if (a->bytes.size() > kServerMaxBody) {
    *why = "record longer than 49152 bytes";
    return false;
  }
  return true;
}

// The optional "times N" and "seq OFFSET" after a record.
bool ParseRepeat(const std::vector<std::string>& w, size_t i, Action* a, std::string* why) {
  // Pairs may come in either order, and a repeated one overrides the earlier. A keyword without
  // its number ends up in the error branch.
  while (i < w.size()) {
    long v = 0;
    if (w[i] == "times" && i + 1 < w.size() && ParseNumber(w[i + 1], 1, 2000000000L, &v)) {
      a->times = static_cast<uint32_t>(v);
    } else if (w[i] == "seq" && i + 1 < w.size() && ParseNumber(w[i + 1], 0, 49148, &v)) {
      a->seqOffset = static_cast<int>(v);
    } else {
      *why = "expected \"times N\" or \"seq OFFSET\" at \"" + w[i] + "\"";
      return false;
    }
    i += 2;
  }
  // Checked after the loop against the real record: for zeros:8, offset 4 fits since 4 + 4 = 8,
  // and offset 5 does not. The default -1 is ruled out before the cast, which would make it huge.
  if (a->seqOffset >= 0 && static_cast<size_t>(a->seqOffset) + 4 > a->bytes.size()) {
    *why = "seq offset does not fit the record";
    return false;
  }
  return true;
}

// Adds the action to *s as the last step, so a line that fails leaves the script as it was.
bool ParseLine(const std::vector<std::string>& w, const JsonToRecord& json, Script* s, std::string* why) {
  if (w.size() < 3 || w[0] != "on") {
    *why = "a rule starts with \"on <id>|any|connect\"";
    return false;
  }
  // Starts as kSend, which "connect send" and "reply" keep; the other verbs set their own kind.
  Action a;
  const std::string& verb = w[2];
  if (w[1] == "connect") {
    if (verb != "send" || w.size() < 5) {
      *why = "expected \"on connect send <id> <record>\"";
      return false;
    }
    if (!ParseId(w[3], &a.id)) {
      *why = "bad message id \"" + w[3] + "\"";
      return false;
    }
    if (!ParseRecord(w[4], json, &a, why) || !ParseRepeat(w, 5, &a, why)) return false;
    s->onConnect.push_back(a);
    return true;
  }
  int16_t trigger = 0;
  bool any = w[1] == "any";
  if (!any && !ParseId(w[1], &trigger)) {
    *why = "bad message id \"" + w[1] + "\"";
    return false;
  }
  if (verb == "echo") {
    a.kind = Action::kEcho;
    if (w.size() == 5 && w[3] == "as") {
      if (!ParseId(w[4], &a.id)) {
        *why = "bad message id \"" + w[4] + "\"";
        return false;
      }
    } else if (w.size() != 3) {
      *why = "expected \"echo\" or \"echo as <id>\"";
      return false;
    }
  } else if (verb == "reply") {
    if (w.size() < 5 || !ParseId(w[3], &a.id)) {
      *why = "expected \"reply <id> <record>\"";
      return false;
    }
    // The id was parsed in the condition above, as ParseRecord needs. The repeat words start at
    // index 5, after on, trigger, verb, id and record.
    if (!ParseRecord(w[4], json, &a, why) || !ParseRepeat(w, 5, &a, why)) return false;
  } else if (verb == "drop" && w.size() == 3) {
    a.kind = Action::kDrop;
  } else if (verb == "close" && w.size() == 3) {
    a.kind = Action::kClose;
  } else {
    *why = "unknown action \"" + verb + "\"";
    return false;
  }
  // Appending keeps the order of the file, so several lines for one id form a sequence of actions.
  if (any)
    s->onAny.push_back(a);
  else
    s->onId[trigger].push_back(a);
  return true;
}

// The words of a line up to its comment ('#'). A word that starts with '{' is
// a JSON object and runs to its matching '}', spaces, '#' and braces inside
// its strings included.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* why) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // Also ends a word it touches: "drop#x" gives the word "drop", as the plain-word loop below
    // stops at '#' too.
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    const size_t start = i;
    if (c == '{') {
      int depth = 0;
      bool inString = false;
      for (; i < line.size(); ++i) {
        const char k = line[i];
        if (inString) {
          // Skips the escaped character, so \" inside a string does not end it.
          if (k == '\\')
            ++i;
          else if (k == '"')
            inString = false;
        } else if (k == '"') {
          inString = true;
        } else if (k == '{' || k == '[') {
          ++depth;
        } else if ((k == '}' || k == ']') && --depth == 0) {
          ++i;
          break;
        }
      }
      // The line ended inside the object or a string. Returning here matters for a trailing
      // backslash as well, which moves i past the end of the line.
      if (depth != 0 || inString) {
        *why = "a JSON record without its closing '}'";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') ++i;
    }
    words->push_back(line.substr(start, i - start));
  }
  return true;
}

}  // namespace

// Rules for an id replace the "any" rules instead of adding to them. With neither, the empty onAny
// list comes back. The reference points into this Script and is good while the script lives
// unchanged.
const std::vector<Action>& Script::RulesFor(int16_t id) const {
  auto it = onId.find(id);
  return it != onId.end() ? it->second : onAny;
}

Script EchoScript() {
  Script s;
  Action a;
  a.kind = Action::kEcho;
  s.onAny.push_back(a);
  return s;
}

bool ParseScript(const std::string& text, Script* out, std::string* err, const JsonToRecord& json) {
  // Starts without rules, so an empty text yields a script with no rules, not the echo script.
  Script s;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::vector<std::string> w;
    std::string why;
    if (!SplitWords(line, &w, &why)) {
      *err = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    // Blank and comment lines yield no words; they are counted first, so error messages match the
    // line numbers of the file.
    if (w.empty()) continue;
    if (!ParseLine(w, json, &s, &why)) {
      *err = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  *out = std::move(s);
  return true;
}

}  // namespace cn::tool::refserver
