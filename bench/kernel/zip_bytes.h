#pragma once
// A minimal zip archive writer (deflated entries) for the benchmark's anchor.
#include <string>
#include <utility>
#include <vector>

namespace benchzip {

// The bytes of a zip file holding the given (name, content) entries.
std::string ZipArchive(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace benchzip
