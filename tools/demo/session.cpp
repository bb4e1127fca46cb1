// Running the other tools as programs and showing their command lines.
#include "tools/demo/session.h"

#include <filesystem>

namespace cn::tool::demo {

std::string Session::Shown(const std::vector<std::string>& argv) const {
  std::string line = "$";
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string a = argv[i];
    // Only the program loses its whole folder. With sourceDir "/src", the argument
    // "/src/examples/game.xml" is shown as "examples/game.xml".
    if (i == 0) {
      a = std::filesystem::path(a).filename().string();
    } else if (a.compare(0, sourceDir.size() + 1, sourceDir + "/") == 0) {
      a = a.substr(sourceDir.size() + 1);
    }
    if (a.empty() || a.find_first_of(" \"'\\$") != std::string::npos) a = "\"" + a + "\"";
    line += " " + a;
  }
  return line;
}

void Session::Command(const std::vector<std::string>& argv) const {
  // Long command lines are cut between arguments, shell style.
  const std::string all = Shown(argv);
  const size_t kWidth = 92;
  std::string line;
  size_t from = 0;
  while (from < all.size()) {
    // Searching from + 1 skips the " --" that the current piece starts with. An option thus stays
    // on one line with its values, and a single piece longer than kWidth is not cut.
    size_t end = all.find(" --", from + 1);
    if (end == std::string::npos) end = all.size();
    std::string piece = all.substr(from, end - from);
    if (!line.empty() && line.size() + piece.size() > kWidth) {
      t.Line(line + " \\");
      line = "   ";
    }
    line += piece;
    from = end;
  }
  if (!line.empty()) t.Line(line);
}

bool Session::RunTool(const std::vector<std::string>& argv, int timeoutMs) {
  Command(argv);
  ChildProcess tool;
  std::string error;
  if (!tool.Start(argv, &error)) return t.Fail(error);
  const int code = tool.Wait(timeoutMs);
  // Wait gives -1 when the time runs out, so the tool is stopped before its lines are read. Its
  // output is shown before the verdict, which keeps a failing tool's own messages visible. Below,
  // substr(2) drops the "$ " that Shown puts first.
  if (code == -1) tool.Stop(500);
  for (const std::string& line : tool.Lines()) t.Line("  " + line);
  if (code == -1) return t.Fail(Shown({argv[0]}).substr(2) + " did not finish within " + Duration(timeoutMs));
  if (code != 0) return t.Fail(Shown({argv[0]}).substr(2) + " exited with " + std::to_string(code));
  return true;
}

}  // namespace cn::tool::demo
