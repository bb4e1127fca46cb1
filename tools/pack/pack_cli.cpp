// cn-pack: argument handling and the three commands.
#include "tools/pack/pack_cli.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "kernel.h"
#include "tools/common/cli.h"
#include "tools/common/module_log.h"
#include "tools/pack/archive_reader.h"
#include "tools/pack/archive_writer.h"

namespace fs = std::filesystem;

namespace cn::tool::pack {

namespace {

const char kExample[] =
    "  cn-pack create data/proto.pak -C assets protocol/ov_cproto.bin\n"
    "  cn-pack list data/proto.pak\n"
    "  cn-pack extract data/proto.pak -C out\n"
    "  cn-pack create - -C assets protocol > proto.pak\n";

const char kDescription[] =
    "Builds, lists and extracts the game's package archives.\n"
    "Entry names are the paths relative to DIR (default: the current directory),\n"
    "stored with '\\' as the separator; lookups ignore case and the separator kind.\n"
    "ARCHIVE may be '-': standard output for create, standard input otherwise.\n"
    "Archives of 8 MiB or more report progress on standard error.";

// One file to pack: the name it gets in the archive, where to read it, and its size when
// collected.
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
    // Small jobs stay silent, and since the threshold is above zero this also keeps a total of 0
    // from reaching the division below.
    if (total_ < kProgressBytes) return;
    done_ += bytes;
    // Rounds down, so a tenth shows only when it is complete. With a total of 10 MiB, a first file
    // of 4 MiB prints 40% at once and the lines for 10 to 30% never appear.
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

// Binary mode keeps the bytes unchanged on platforms that translate line ends. An empty file gives
// an empty vector and still counts as read.
bool ReadWhole(const fs::path& file, std::vector<char>* data) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A scratch file for an archive that comes from standard input or goes to
// standard output (the archive's header is written last, so it needs a file
// it can seek in). Removed with the object.
class ScratchFile {
 public:
  // Only picks a name and creates nothing, so a command that never uses the scratch file leaves no
  // trace. The serial number keeps names apart within one process, the random number between
  // processes.
  ScratchFile() {
    std::error_code ec;
    static unsigned serial = 0;
    path_ = fs::temp_directory_path(ec) /
            ("cn-pack-" + std::to_string(std::random_device()()) + "-" + std::to_string(++serial) + ".pak");
  }
  ~ScratchFile() {
    // The error_code form does not throw, which matters in a destructor that may run while a
    // JobError is passing through. A file that was never created is no error either.
    std::error_code ec;
    fs::remove(path_, ec);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// Turns one command line path into inputs: a directory gives each regular file below it, a file
// gives itself. Results are appended, so several paths build up one list, and a path named twice
// gives two entries.
bool Collect(const fs::path& base, const std::string& arg, std::vector<Input>* inputs, std::string* error) {
  std::error_code ec;
  fs::path full = base / arg;
  if (fs::is_directory(full, ec)) {
    std::vector<fs::path> found;
    // The walk stops at the first error, which is reported below instead of packing part of the
    // tree.
    for (fs::recursive_directory_iterator it(full, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) found.push_back(it->path());
    if (ec) {
      *error = "cannot walk " + full.string() + ": " + ec.message();
      return false;
    }
    // Directory iteration has no defined order; sorting makes the entry order repeatable.
    std::sort(found.begin(), found.end());
    // Names are relative to base, not to the argument: with base "assets" and the argument
    // "protocol", a file is named "protocol/ov_cproto.bin". Add later turns '/' into '\'.
    for (const fs::path& p : found)
      inputs->push_back({fs::relative(p, base, ec).generic_string(), p, fs::file_size(p, ec)});
    return true;
  }
  if (!fs::is_regular_file(full, ec)) {
    *error = "no such file: " + full.string();
    return false;
  }
  // Normalised as text, so "./a/../b.txt" is stored as "b.txt".
  inputs->push_back({fs::path(arg).lexically_normal().generic_string(), full, fs::file_size(full, ec)});
  return true;
}

// What the command line gave.
struct Options {
  std::string archive;
  // Create reads its inputs below this directory, extract writes below it, and list does not use
  // it.
  fs::path dir = ".";
  std::vector<std::string> paths;  // create: inputs; extract: entry names
};

// Opens the archive to read: the file, or standard input through a scratch
// file.
bool OpenArchive(const Options& o, cn::tool::Streams io, ScratchFile* scratch, ArchiveReader* reader,
                 std::string* error) {
  // A named file is opened directly and the scratch file stays unused. The reader takes a path, so
  // standard input is first copied to the scratch file, which belongs to the caller because
  // entries are read after this returns.
  if (o.archive != "-") return reader->Open(o.archive, error);
  std::string bytes;
  if (!cn::tool::ReadInput("-", io.in, &bytes, error) ||
      !cn::tool::WriteOutput(scratch->path(), io.out, bytes.data(), bytes.size(), error))
    return false;
  // The reader's own reason would name the scratch path, which means nothing to the user, so it is
  // replaced.
  if (reader->Open(scratch->path(), error)) return true;
  *error = "standard input is not a readable package archive";
  return false;
}

// Collects, packs, finishes, then copies to standard output if asked. Failures leave by JobError,
// and the destructors then close the archive and remove the scratch file.
int Create(const Options& o, cn::tool::Streams io) {
  std::vector<Input> inputs;
  std::string error;
  // Done before the archive is opened, because opening empties an existing file: a mistyped path
  // must not cost the user the old archive.
  for (const std::string& path : o.paths)
    if (!Collect(o.dir, path, &inputs, &error)) throw cn::tool::JobError(error);
  unsigned long long total = 0;
  for (const Input& in : inputs) total += in.size;
  const bool toStdout = o.archive == "-";
  // Declared before the writer, so it is destroyed after it: the file is closed before it is
  // removed.
  ScratchFile scratch;
  const std::string target = toStdout ? scratch.path() : o.archive;
  ArchiveWriter writer;
  if (!writer.Open(target, &error)) throw cn::tool::JobError(error);
  Progress progress(io.err, "packed", total, inputs.size());
  std::vector<char> data;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!ReadWhole(inputs[i].file, &data)) throw cn::tool::JobError("cannot read " + inputs[i].file.string());
    if (!writer.Add(inputs[i].name, data.data(), data.size(), &error)) throw cn::tool::JobError(error);
    // Uses the size from collection, not the bytes just read, so that the steps add up to exactly
    // the total and the last one reaches 100%.
    progress.Step(inputs[i].size, i + 1);
  }
  // Has to come before the copy below: only Finish writes the directory and the real header and
  // flushes the file by closing it.
  if (!writer.Finish(&error)) throw cn::tool::JobError(error);
  if (toStdout) {
    std::string bytes;
    if (!cn::tool::ReadInput(target, io.in, &bytes, &error) ||
        !cn::tool::WriteOutput("-", io.out, bytes.data(), bytes.size(), &error))
      throw cn::tool::JobError(error);
  }
  // Standard output may be the archive itself; the summary then goes with
  // the progress lines.
  (toStdout ? io.err : io.out) << "packed " << Count(inputs.size(), "file", "files") << " (" << total << " bytes) into "
                               << (toStdout ? "standard output" : o.archive) << "\n";
  return cn::tool::kExitOk;
}

// Prints unpacked size, packed size and name separated by tabs, then a line of totals. The sums
// are 64-bit because many 32-bit sizes can exceed 32 bits together.
int List(const Options& o, cn::tool::Streams io) {
  ArchiveReader reader;
  ScratchFile scratch;
  std::string error;
  if (!OpenArchive(o, io, &scratch, &reader, &error)) throw cn::tool::JobError(error);
  unsigned long long unpacked = 0, packed = 0;
  for (const ListedEntry& e : reader.Entries()) {
    io.out << e.unpacked << "\t" << e.packed << "\t" << e.name << "\n";
    unpacked += e.unpacked;
    packed += e.packed;
  }
  io.out << Count(reader.Entries().size(), "entry", "entries") << ", " << unpacked << " bytes, " << packed
         << " packed\n";
  return cn::tool::kExitOk;
}

int Extract(const Options& o, cn::tool::Streams io) {
  ArchiveReader reader;
  ScratchFile scratch;
  std::string error;
  if (!OpenArchive(o, io, &scratch, &reader, &error)) throw cn::tool::JobError(error);
  std::vector<std::string> wanted;
  // Both the given names and the stored ones go through NormalizePath, so they are compared in the
  // same form.
  for (const std::string& name : o.paths) wanted.push_back(NormalizePath(name.c_str()));
  // Points into the reader's entry list, so the reader must not be opened again while these are in
  // use.
  std::vector<const ListedEntry*> chosen;
  for (const ListedEntry& e : reader.Entries())
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), NormalizePath(e.name.c_str())) != wanted.end())
      chosen.push_back(&e);
  // One match is enough to go on; the run fails here only when none of the names matched. An empty
  // archive with no names given extracts 0 files.
  if (!wanted.empty() && chosen.empty())
    throw cn::tool::JobError("no entry of " + o.archive + " matches the names given");
  unsigned long long total = 0;
  for (const ListedEntry* e : chosen) total += e->unpacked;
  Progress progress(io.err, "extracted", total, chosen.size());
  std::vector<unsigned char> data;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const ListedEntry& e = *chosen[i];
    std::string rel = ExtractPath(e.name);
    // Names are checked one by one as the loop reaches them, so files extracted before a refused
    // entry stay on disk.
    if (rel.empty()) throw cn::tool::JobError("refusing entry outside the target directory: " + e.name);
    if (!reader.Read(e, &data, &error)) throw cn::tool::JobError(error);
    fs::path target = o.dir / rel;
    // The result is not looked at: if the directory could not be made, the write below fails and
    // gives the reason.
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!cn::tool::WriteOutput(target.string(), io.out, data.data(), data.size(), &error))
      throw cn::tool::JobError(error);
    progress.Step(e.unpacked, i + 1);
  }
  io.out << "extracted " << Count(chosen.size(), "file", "files") << " into " << o.dir.string() << "\n";
  return cn::tool::kExitOk;
}

}  // namespace

int RunPack(const std::vector<std::string>& args, cn::tool::Streams io) {
  CLI::App app(kDescription, "cn-pack");
  bool verbose = false;
  cn::tool::ConformWithSubcommands(app, kExample, &verbose);
  Options o;
  CLI::App* create = app.add_subcommand("create", "pack files (directories recursively) into ARCHIVE");
  create->add_option("ARCHIVE", o.archive, "the archive to write, - for standard output")
      ->type_name("FILE")
      ->required();
  create->add_option("PATH", o.paths, "files and directories to pack, relative to DIR")->type_name("PATH")->required();
  create->add_option("-C,--directory", o.dir, "the directory the paths are relative to")->type_name("DIR");
  CLI::App* list = app.add_subcommand("list", "show the directory of ARCHIVE");
  list->add_option("ARCHIVE", o.archive, "the archive, - for standard input")->type_name("FILE")->required();
  CLI::App* extract = app.add_subcommand("extract", "unpack all entries of ARCHIVE or the named ones");
  extract->add_option("ARCHIVE", o.archive, "the archive, - for standard input")->type_name("FILE")->required();
  extract->add_option("NAME", o.paths, "entries to unpack (default: all)")->type_name("NAME");
  extract->add_option("-C,--directory", o.dir, "where to unpack (default: the current directory)")->type_name("DIR");
  return cn::tool::Run(app, args, io, [&]() -> int {
    cn::tool::RouteModuleLog(verbose);
    if (create->parsed()) return Create(o, io);
    if (list->parsed()) return List(o, io);
    return Extract(o, io);
  });
}

}  // namespace cn::tool::pack
