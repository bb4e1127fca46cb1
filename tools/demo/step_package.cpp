// Steps 1 and 2: the protocol description is compiled from the sample schema
// and packed into a package archive that the package list names, as the
// game's data folder holds it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "codec/protocol_facts.h"
#include "kernel.h"
#include "tools/demo/session.h"

namespace fs = std::filesystem;

namespace cn::tool::demo {

namespace {

const char kCompiled[] = "compiled/protocol/ov_cproto.bin";
// Where the connection looks for its description (inside the packages).
const char kDescriptionName[] = "protocol/ov_cproto.bin";

bool ReadWhole(const std::string& path, std::vector<char>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool CompileSchema(Session& s) {
  s.t.Step("Compile the protocol schema into the binary description (cn-protoc)");
  const std::string schema = s.sourceDir + "/examples/game.xml";
  std::error_code ec;
  if (!fs::is_regular_file(schema, ec)) return s.t.Fail("the sample schema " + schema + " is not there");
  fs::create_directories("compiled/protocol", ec);
  if (ec) return s.t.Fail("cannot create compiled/protocol: " + ec.message());
  if (!s.RunTool({s.Tool("protoc/cn-protoc"), "compile", schema, "-o", kCompiled})) return false;
  if (!ReadWhole(kCompiled, &s.description) || s.description.empty())
    return s.t.Fail(std::string("cn-protoc wrote no ") + kCompiled);
  std::string error;
  if (!s.records.Load(s.description, &error)) return s.t.Fail(error);
  s.t.Line(std::to_string(s.description.size()) + " bytes: library 1 has the " +
           std::to_string(s.records.MessageCount(codec::kServerLibrary)) +
           " messages the server sends, library 2 the " +
           std::to_string(s.records.MessageCount(codec::kClientLibrary)) + " the client sends");
  return true;
}

bool PackDescription(Session& s) {
  s.t.Step("Pack it into a package archive named in the package list (cn-pack)");
  std::error_code ec;
  fs::create_directories("data", ec);
  if (ec) return s.t.Fail("cannot create data: " + ec.message());
  if (!s.RunTool({s.Tool("pack/cn-pack"), "create", "data/game.pak", "-C", "compiled", kDescriptionName})) return false;
  const std::string list = s.sourceDir + "/examples/package.cfg";
  fs::copy_file(list, "data/package.cfg", fs::copy_options::overwrite_existing, ec);
  if (ec) return s.t.Fail("cannot copy " + list + ": " + ec.message());
  s.t.Line("data/package.cfg (a copy of examples/package.cfg) names game.pak");

  // Read it back the way the connection will: through the kernel file
  // system, which exists only while the file is read. There is no loose
  // protocol/ov_cproto.bin here, so it can only come out of the package.
  if (fs::exists(kDescriptionName, ec)) return s.t.Fail(std::string("a loose ") + kDescriptionName + " is in the way");
  std::vector<char> packaged;
  size_t packages = 0;
  {
    CFileSystem files;
    packages = files.Packages().size();
    if (CStream* in = OpenFile(kDescriptionName, "rb")) {
      packaged.resize(static_cast<size_t>(in->GetSize()));
      if (!packaged.empty() && !in->Read(packaged.data(), static_cast<unsigned>(packaged.size()))) packaged.clear();
      in->Close();
    }
  }
  if (packaged.empty())
    return s.t.Fail("the kernel file system does not find " + std::string(kDescriptionName) + " in " +
                    std::to_string(packages) + " package(s)");
  if (packaged != s.description) return s.t.Fail("the packaged description differs from the compiled one");
  s.t.Line("the kernel file system opens " + std::to_string(packages) + " package and reads " + kDescriptionName +
           " out of it: " + std::to_string(packaged.size()) + " bytes, the same as compiled");
  return true;
}

}  // namespace cn::tool::demo
