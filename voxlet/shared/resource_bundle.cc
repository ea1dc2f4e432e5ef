/*
 * Locates the resource folder by testing candidate paths for a directory. location gathers the
 * executable's folder and the environment override, and find decides between them.
 */
#include "voxlet/shared/resource_bundle.h"

#include <cstdlib>

namespace voxlet {

std::optional<std::filesystem::path> ResourceBundle::find(const std::filesystem::path& executableFolder,
                                                          const char* overridePath) {
  std::error_code ec;
  if (overridePath && *overridePath) {
    std::filesystem::path chosen(overridePath);
    if (std::filesystem::is_directory(chosen, ec)) return chosen;
    // An override that is not a directory yields nothing; it does not fall back to the folder
    // beside the executable.
    return std::nullopt;
  }
  auto beside = executableFolder / bundleName;
  if (std::filesystem::is_directory(beside, ec)) return beside;
  return std::nullopt;
}

const std::optional<std::filesystem::path>& ResourceBundle::location() {
  static const std::optional<std::filesystem::path> found = [] {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the empty path makes the lookup relative to the working
    // directory.
    return find(ec ? std::filesystem::path() : executable.parent_path(), std::getenv("VOXLET_RESOURCE_BUNDLE"));
  }();
  return found;
}

}  // namespace voxlet
