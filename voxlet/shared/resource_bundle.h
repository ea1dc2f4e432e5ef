// Where the package's resources live, and the package's marker type.
//
// The resources are the folder "Voxlet_Voxlet.bundle" beside the running
// executable (the application's own folder), or, when a host or a developer
// sets VOXLET_RESOURCE_BUNDLE, that folder. The answer is found once, on first
// use, and kept for the process.
#pragma once

#include <filesystem>
#include <optional>

namespace voxlet {

// The package, named after itself; it has no members.
struct Voxlet {};

struct ResourceBundle {
  static constexpr const char* bundleName = "Voxlet_Voxlet.bundle";
  // The bundle folder, or nothing when it cannot be found.
  static const std::optional<std::filesystem::path>& location();
  // The lookup itself, for a given executable folder and override.
  static std::optional<std::filesystem::path> find(const std::filesystem::path& executableFolder,
                                                   const char* overridePath);
};

}  // namespace voxlet
