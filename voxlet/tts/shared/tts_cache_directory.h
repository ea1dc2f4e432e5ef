// TtsCacheDirectory: the root of every synthesis cache, "voxlet" in the user's
// cache folder: $XDG_CACHE_HOME when set to an absolute path, else "~/.cache"
// in the home directory ($HOME, else the password database). Engines append
// "Models" and their repository folders.
//
// Tests point the root elsewhere with overrideRootForTesting (process-wide;
// set it before the engines under test run, clear it afterwards).
#pragma once

#include <filesystem>
#include <optional>

namespace voxlet::tts {

struct TtsCacheDirectory {
  // The root, created with its parents when nothing exists there (a plain
  // file at that path counts as present). Throws std::filesystem_error when
  // the folder cannot be created.
  static std::filesystem::path ensure();

  static void overrideRootForTesting(std::optional<std::filesystem::path> root);
};

}  // namespace voxlet::tts
