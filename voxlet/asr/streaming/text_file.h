// Small file helpers of the recognizers: reading a vocabulary or a model set's
// metadata whole, and existence tests that never throw.
#pragma once

#include <filesystem>
#include <string>

namespace voxlet {

// The file's bytes. Throws std::system_error naming the path when it cannot
// be opened or read.
std::string readTextFile(const std::filesystem::path& path);

// Whether anything (file or folder) is at the path; false when it cannot be told.
bool pathExists(const std::filesystem::path& path);

}  // namespace voxlet
