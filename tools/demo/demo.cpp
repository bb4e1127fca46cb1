// The demo: writes log lines, packs a protocol description into an archive,
// lists it in a package list and reads it back through the file system.
#include "tools/demo/demo.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "kernel.h"
#include "platform/platform.h"
#include "tools/pack/archive_writer.h"

namespace fs = std::filesystem;

namespace demo {

namespace {

// Changes the current directory for a scope.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

std::string Description() {
  std::string text;
  for (int i = 0; i < 64; ++i) text += "message " + std::to_string(1000 + i) + ": id, length, body\n";
  return text;
}

}  // namespace

int RunDemo(std::ostream& out, std::ostream& err) {
  char exe[512];
  platform::ExecutablePath(exe, sizeof exe);
  std::string logPath = fs::path(exe).parent_path() / "client.log";
  WriteLog("demo started");
  WriteLogOnce("demo: this line is written %s", "once");
  WriteLogOnce("demo: this line is written %s", "once");
  out << "wrote log lines to " << logPath << "\n";

  std::error_code ec;
  fs::path work = fs::temp_directory_path() / ("cn-demo-" + std::to_string(std::random_device{}()));
  fs::create_directories(work / "data", ec);
  if (ec) {
    err << "cn-demo: cannot create " << work << ": " << ec.message() << "\n";
    return 1;
  }
  int code = 1;
  {
    std::string description = Description();
    pack::ArchiveWriter writer;
    std::string error;
    std::string archive = (work / "data" / "proto.pak").string();
    if (!writer.Open(archive, &error) ||
        !writer.Add("Protocol/OV_CPROTO.bin", description.data(), description.size(), &error) ||
        !writer.Add("readme.txt", "demo archive\n", 13, &error) || !writer.Finish(&error)) {
      err << "cn-demo: " << error << "\n";
    } else {
      out << "built " << archive << " with " << writer.EntryCount() << " entries\n";
      std::ofstream(work / "data" / "package.cfg") << "proto.pak  the protocol description\n";
      InDirectory here(work);
      CFileSystem files;
      out << "file system opened " << files.Packages().size() << " package(s), " << files.Index().size()
          << " packaged file(s)\n";
      CStream* s = OpenFile("protocol/ov_cproto.bin", "rb");
      std::string got;
      if (s) {
        got.resize(static_cast<size_t>(s->GetSize()));
        bool ok = s->Read(&got[0], static_cast<unsigned>(got.size()));
        out << "read " << got.size() << " bytes of " << s->GetName() << (ok ? "" : " (short)") << "\n";
        s->Close();
      }
      if (s && got == description) {
        WriteLog("demo: read %u bytes from the package", static_cast<unsigned>(got.size()));
        out << "SUCCESS: the description read back from the package matches what was packed\n";
        code = 0;
      } else {
        err << "cn-demo: the description did not come back from the package\n";
      }
    }
  }
  fs::remove_all(work, ec);
  return code;
}

}  // namespace demo
