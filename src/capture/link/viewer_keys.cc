/*
 * Keeps secret keys by key ID, either in a map in memory or in a JSON file that maps the base64 ID
 * to the base64 key. The file variant holds no cache: find() and save() both read the file again
 * under the mutex, and save() writes the whole object back with one entry added or replaced.
 */
#include "src/capture/link/viewer_keys.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "src/base/atomic_file.h"
#include "src/core/link/link_json.h"

namespace corvel::capture {

namespace fs = std::filesystem;

std::optional<crypto::SecretBytes> MemoryViewerKeys::find(const core::Bytes& keyID) const {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(keyID);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void MemoryViewerKeys::save(const core::Bytes& keyID, const crypto::SecretBytes& key) {
  std::lock_guard lock(mutex_);
  keys_[keyID] = key;
}

// An empty variable counts as unset. With no XDG_DATA_HOME and HOME=/home/u this gives
// /home/u/.local/share/Corvel/client-room-keys.json.
fs::path FileViewerKeys::defaultPath() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    base = fs::temp_directory_path();
  }
  return base / "Corvel" / "client-room-keys.json";
}

namespace {

// A file that is missing, unparsable or not a JSON object reads as an empty object, so callers
// need no error path.
base::Json load(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return base::Json::object();
  try {
    auto json = base::Json::parse(in);
    return json.is_object() ? json : base::Json::object();
  } catch (const std::exception&) {
    return base::Json::object();
  }
}

}  // namespace

std::optional<crypto::SecretBytes> FileViewerKeys::find(const core::Bytes& keyID) const {
  std::lock_guard lock(mutex_);
  const auto json = load(path_);
  const auto it = json.find(core::linkjson::base64Encode(keyID));
  if (it == json.end() || !it->is_string()) return std::nullopt;
  auto bytes = core::linkjson::base64Decode(it->get<std::string>());
  if (!bytes) return std::nullopt;
  crypto::SecretBytes key(*bytes);
  std::fill(bytes->begin(), bytes->end(), 0);
  return key;
}

void FileViewerKeys::save(const core::Bytes& keyID, const crypto::SecretBytes& key) {
  std::lock_guard lock(mutex_);
  auto json = load(path_);
  json[core::linkjson::base64Encode(keyID)] = core::linkjson::base64Encode(key.view());
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  // Readable by the user alone from the moment it exists.
  const mode_t old = ::umask(077);
  // The umask belongs to the whole process, so a failed write is caught here to let the old one be
  // restored below.
  try {
    base::writeFileAtomically(path_, json.dump());
  } catch (const std::exception&) {
  }
  ::umask(old);
}

}  // namespace corvel::capture
