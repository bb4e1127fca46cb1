// cn-pack: argument handling and the three commands.
#include "tools/pack/pack_cli.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "kernel.h"
#include "tools/pack/archive_reader.h"
#include "tools/pack/archive_writer.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

const char kHelp[] =
    "usage: cn-pack create  ARCHIVE [-C DIR] PATH...   pack files (directories recursively)\n"
    "       cn-pack list    ARCHIVE                    show the directory\n"
    "       cn-pack extract ARCHIVE [-C DIR] [NAME...]  unpack all entries or the named ones\n"
    "       cn-pack --help\n"
    "\n"
    "Entry names are the paths relative to DIR (default: the current directory),\n"
    "stored with '\\' as the separator; lookups ignore case and the separator kind.\n"
    "Archives of 8 MiB or more report progress on standard error.\n"
    "\n"
    "example:\n"
    "  cn-pack create data/proto.pak -C assets protocol/ov_cproto.bin\n"
    "  cn-pack list data/proto.pak\n"
    "  cn-pack extract data/proto.pak -C out\n";

struct Input {
  std::string name;
  fs::path file;
  unsigned long long size;
};

// Reports every tenth of the work once.
class Progress {
 public:
  Progress(std::ostream& err, const char* verb, unsigned long long total, size_t files)
      : err_(err), verb_(verb), total_(total), files_(files) {}
  void Step(unsigned long long bytes, size_t file) {
    if (total_ < kProgressBytes) return;
    done_ += bytes;
    int tenth = static_cast<int>(done_ * 10 / total_);
    if (tenth > shown_) {
      shown_ = tenth;
      err_ << "cn-pack: " << verb_ << " " << tenth * 10 << "% (" << file << " of " << files_ << " files)\n";
    }
  }

 private:
  std::ostream& err_;
  const char* verb_;
  unsigned long long total_, done_ = 0;
  size_t files_;
  int shown_ = 0;
};

// "1 file", "2 files".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool ReadWhole(const fs::path& file, std::vector<char>* data) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Takes "-C DIR" out of args; false when -C has no value.
bool TakeDir(std::vector<std::string>* args, fs::path* dir) {
  for (size_t i = 0; i < args->size(); ++i) {
    if ((*args)[i] != "-C") continue;
    if (i + 1 >= args->size()) return false;
    *dir = (*args)[i + 1];
    args->erase(args->begin() + i, args->begin() + i + 2);
    return true;
  }
  return true;
}

bool Collect(const fs::path& base, const std::string& arg, std::vector<Input>* inputs, std::string* error) {
  std::error_code ec;
  fs::path full = base / arg;
  if (fs::is_directory(full, ec)) {
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(full, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) found.push_back(it->path());
    if (ec) {
      *error = "cannot walk " + full.string() + ": " + ec.message();
      return false;
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found)
      inputs->push_back({fs::relative(p, base, ec).generic_string(), p, fs::file_size(p, ec)});
    return true;
  }
  if (!fs::is_regular_file(full, ec)) {
    *error = "no such file: " + full.string();
    return false;
  }
  inputs->push_back({fs::path(arg).lexically_normal().generic_string(), full, fs::file_size(full, ec)});
  return true;
}

int Create(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  fs::path base = ".";
  if (!TakeDir(&args, &base) || args.size() < 2) {
    err << "cn-pack: create needs ARCHIVE and at least one PATH (see --help)\n";
    return 2;
  }
  std::vector<Input> inputs;
  std::string error;
  for (size_t i = 1; i < args.size(); ++i)
    if (!Collect(base, args[i], &inputs, &error)) {
      err << "cn-pack: " << error << "\n";
      return 1;
    }
  unsigned long long total = 0;
  for (const Input& in : inputs) total += in.size;
  ArchiveWriter writer;
  if (!writer.Open(args[0], &error)) {
    err << "cn-pack: " << error << "\n";
    return 1;
  }
  Progress progress(err, "packed", total, inputs.size());
  std::vector<char> data;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!ReadWhole(inputs[i].file, &data)) {
      err << "cn-pack: cannot read " << inputs[i].file.string() << "\n";
      return 1;
    }
    if (!writer.Add(inputs[i].name, data.data(), data.size(), &error)) {
      err << "cn-pack: " << error << "\n";
      return 1;
    }
    progress.Step(inputs[i].size, i + 1);
  }
  if (!writer.Finish(&error)) {
    err << "cn-pack: " << error << "\n";
    return 1;
  }
  out << "packed " << Count(inputs.size(), "file", "files") << " (" << total << " bytes) into " << args[0] << "\n";
  return 0;
}

int List(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "cn-pack: list needs exactly one ARCHIVE (see --help)\n";
    return 2;
  }
  ArchiveReader reader;
  std::string error;
  if (!reader.Open(args[0], &error)) {
    err << "cn-pack: " << error << "\n";
    return 1;
  }
  unsigned long long unpacked = 0, packed = 0;
  for (const ListedEntry& e : reader.Entries()) {
    out << e.unpacked << "\t" << e.packed << "\t" << e.name << "\n";
    unpacked += e.unpacked;
    packed += e.packed;
  }
  out << Count(reader.Entries().size(), "entry", "entries") << ", " << unpacked << " bytes, " << packed << " packed\n";
  return 0;
}

int Extract(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  fs::path base = ".";
  if (!TakeDir(&args, &base) || args.empty()) {
    err << "cn-pack: extract needs ARCHIVE (see --help)\n";
    return 2;
  }
  ArchiveReader reader;
  std::string error;
  if (!reader.Open(args[0], &error)) {
    err << "cn-pack: " << error << "\n";
    return 1;
  }
  std::vector<std::string> wanted;
  for (size_t i = 1; i < args.size(); ++i) wanted.push_back(NormalizePath(args[i].c_str()));
  std::vector<const ListedEntry*> chosen;
  for (const ListedEntry& e : reader.Entries())
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), NormalizePath(e.name.c_str())) != wanted.end())
      chosen.push_back(&e);
  if (!wanted.empty() && chosen.empty()) {
    err << "cn-pack: no entry of " << args[0] << " matches the names given\n";
    return 1;
  }
  unsigned long long total = 0;
  for (const ListedEntry* e : chosen) total += e->unpacked;
  Progress progress(err, "extracted", total, chosen.size());
  std::vector<unsigned char> data;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const ListedEntry& e = *chosen[i];
    std::string rel = ExtractPath(e.name);
    if (rel.empty()) {
      err << "cn-pack: refusing entry outside the target directory: " << e.name << "\n";
      return 1;
    }
    if (!reader.Read(e, &data, &error)) {
      err << "cn-pack: " << error << "\n";
      return 1;
    }
    fs::path target = base / rel;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!file) {
      err << "cn-pack: cannot write " << target.string() << "\n";
      return 1;
    }
    progress.Step(e.unpacked, i + 1);
  }
  out << "extracted " << Count(chosen.size(), "file", "files") << " into " << base.string() << "\n";
  return 0;
}

}  // namespace

int RunPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) {
      err << "cn-pack: missing command (see --help)\n";
      return 2;
    }
    const std::string& cmd = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
      out << kHelp;
      return 0;
    }
    if (cmd == "create") return Create(rest, out, err);
    if (cmd == "list") return List(rest, out, err);
    if (cmd == "extract") return Extract(rest, out, err);
    err << "cn-pack: unknown command '" << cmd << "' (see --help)\n";
    return 2;
  } catch (const std::exception& e) {
    err << "cn-pack: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace pack
