/*
 * Picks the cache root from an override or the user's environment and creates it on demand. The
 * override is process-wide and guarded by a mutex, held while the root is chosen but not during
 * the file system work.
 */
#include "voxlet/tts/shared/tts_cache_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace voxlet::tts {
namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& rootOverride() {
  static std::optional<std::filesystem::path> root;
  return root;
}

// Declared early because userCacheDirectory calls it before its definition.
std::filesystem::path homeDirectory();

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::filesystem::path userCacheDirectory() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return xdg;
  return homeDirectory() / ".cache";
}

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // The password entry lives in storage the C library may reuse, so its path is copied out at
  // once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path TtsCacheDirectory::ensure() {
  std::filesystem::path root;
  {
    std::lock_guard lock(overrideMutex());
    root = rootOverride().value_or(userCacheDirectory() / "voxlet");
  }
  // A failed existence test counts as absent, so create_directories runs and throws the real
  // error.
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) std::filesystem::create_directories(root);
  return root;
}

void TtsCacheDirectory::overrideRootForTesting(std::optional<std::filesystem::path> root) {
  std::lock_guard lock(overrideMutex());
  rootOverride() = std::move(root);
}

}  // namespace voxlet::tts
