// Listing and reading archives with the kernel's package reader, so that the
// tool shows exactly what the file system will see.
#include "tools/pack/archive_reader.h"

#include "kernel.h"

namespace cn::tool::pack {

// Copies the whole directory into entries_, so listing and choosing need no further directory
// walk. Entries read before a break stay in entries_ even though the call returns false.
bool ArchiveReader::Open(const std::string& path, std::string* error) {
  CPackage* package = &package_;
  path_ = path;
  entries_.clear();
  if (!package->Open(path.c_str())) {
    *error = "not a readable package archive: " + path;
    return false;
  }
  char name[PACK_NAME_MAX + 1];
  SPackEntry e;
  for (bool more = package->FirstEntry(name, &e); more; more = package->NextEntry(name, &e))
    entries_.push_back({name, e.dwOffset, e.dwUnpacked, e.dwPacked});
  // The loop ends both at the last entry and at a damaged one; only IsBroken tells them apart.
  if (package->IsBroken()) {
    *error = "broken directory after " + std::to_string(entries_.size()) + " entries: " + path;
    return false;
  }
  return true;
}

bool ArchiveReader::Read(const ListedEntry& entry, std::vector<unsigned char>* data, std::string* error) {
  data->assign(entry.unpacked, 0);
  if (!package_.ReadEntry(data->data(), entry.unpacked, entry.offset, entry.packed)) {
    *error = "entry does not inflate: " + entry.name;
    return false;
  }
  return true;
}

std::string ExtractPath(const std::string& name) {
  std::string out;
  std::string part;
  // Runs one step past the end with a made-up '/', so the last component is handled like the
  // others. "a\.\b//c" gives "a/b/c"; "a\..\b" gives the empty text, even though it would resolve
  // inside the target.
  for (size_t i = 0; i <= name.size(); ++i) {
    char c = i < name.size() ? name[i] : '/';
    if (c == '\\' || c == '/') {
      if (part == "..") return std::string();
      if (part.empty() && i == 0) return std::string();  // absolute
      if (!part.empty() && part != ".") {
        if (!out.empty()) out += '/';
        out += part;
      }
      part.clear();
    } else {
      part += c;
    }
  }
  return out;
}

}  // namespace cn::tool::pack
