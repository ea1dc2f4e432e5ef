// QuillformPackage: a model package from the caller's disk made ready for
// compiling. A package that holds symbolic links is copied into a temporary
// folder with every link replaced by what it points to (a link that leads
// back into a folder on its own path is refused as a cycle); a package
// without links is used in place. The caller compiles `url` and then calls
// cleanup(), whether the compile succeeded or not.
//
// Blocking file work; a plain value.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace voxlet {

struct QuillformPackage {
  std::filesystem::path url;  // the package to compile: the given one (links resolved) or the copy
  std::optional<std::filesystem::path> temporaryDirectory;  // the copy's folder, when one was made

  // Throws the file system's errors and QuillformError::invalidModel("Package
  // contains a symbolic-link cycle"); a failed copy leaves nothing behind.
  static QuillformPackage prepare(const std::filesystem::path& package);
  // Removes the temporary folder, if any; never fails.
  void cleanup() const;

 private:
  static void copyResolvingLinks(const std::filesystem::path& source, const std::filesystem::path& target,
                                 std::set<std::string> ancestors);
};

}  // namespace voxlet
