/*
 * Works out from what is on disk whether a session file is held, can be resumed or must start
 * over. A download goes through prepare(), which settles the metadata and gives the offset, then
 * complete(), which renames the partial into place, or discard(), which drops it. isCurrent()
 * compares the finished file and its metadata with the host's listing. The shoot name is the only
 * state that changes in memory: use() sets it and folder(entry) reads it to choose the directory.
 */
#include "src/capture/link/session_cache.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "src/base/atomic_file.h"
#include "src/base/json.h"
#include "src/capture/link/file_transfer.h"

namespace corvel::capture {

namespace fs = std::filesystem;

namespace {

// A missing file, malformed JSON, an absent key or a wrong type all read as no metadata. The
// callers treat that as a version mismatch, so damaged metadata leads to a fresh download and not
// to an error.
std::optional<SessionCache::Meta> readMeta(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  try {
    const auto json = base::Json::parse(in);
    const auto size = json.at("size").get<std::int64_t>();
    const auto modified = json.at("modified").get<double>();
    if (!std::isfinite(modified)) return std::nullopt;
    return SessionCache::Meta{size, base::Date{modified}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Sizes must be equal, but dates may differ slightly, so a small shift on the way through JSON
// does no harm: 100.0004 matches 100, while 100.002 does not.
bool sameVersion(const SessionCache::Meta& meta, const core::FileInfo& file) {
  return meta.size == file.size &&
         std::abs(meta.modified.sinceReferenceDate - file.modified.sinceReferenceDate) < 0.001;
}

}  // namespace

fs::path SessionCache::defaultRoot() {
  fs::path base;
  // A variable that is set but empty counts as unset; otherwise the root would become a path
  // relative to the working directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".cache";
  } else {
    base = fs::temp_directory_path();
  }
  return base / "Corvel" / "Client Room";
}

std::string SessionCache::safe(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || c == ':' || c == '\0') c = '_';
  }
  // An empty component would name the parent folder itself and ".." the one above it; with the
  // prefix, ".." becomes the ordinary name "_..".
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

bool SessionCache::isCacheable(std::string_view name) { return FileTransfer::isServedName(name); }

std::optional<std::string> SessionCache::shootName() const {
  std::lock_guard guard(lock_);
  return shootName_;
}

fs::path SessionCache::folder(std::string_view shoot, std::string_view session) const {
  return root_ / safe(shoot) / safe(session);
}

// Falls back to "Today" just as use() does, so the folder kept there is the one looked up here. It
// takes the lock through shootName(), so it must not be called with the lock held.
fs::path SessionCache::folder(const core::SessionEntry& entry) const {
  return folder(shootName().value_or("Today"), entry.folder);
}

fs::path SessionCache::partialPath(const core::FileInfo& file, const fs::path& folder) {
  return folder / (file.name + ".partial");
}

fs::path SessionCache::metaPath(const core::FileInfo& file, const fs::path& folder) {
  return folder / (file.name + ".meta.json");
}

// Metadata alone proves nothing, since prepare() writes it before the bytes arrive; the file must
// also exist under its final name with the listed size.
bool SessionCache::isCurrent(const core::FileInfo& file, const fs::path& folder) const {
  if (!isCacheable(file.name)) return false;
  std::error_code ec;
  const auto size = fs::file_size(folder / file.name, ec);
  if (ec || static_cast<std::int64_t>(size) != file.size) return false;
  const auto meta = readMeta(metaPath(file, folder));
  return meta && sameVersion(*meta, file);
}

bool SessionCache::isCurrent(const core::SessionEntry& entry) const {
  const fs::path where = folder(entry);
  for (const auto& file : entry.files) {
    // Files that are not cacheable are passed over, because the check per file is false for them.
    // An entry with no cacheable files therefore counts as current.
    if (isCacheable(file.name) && !isCurrent(file, where)) return false;
  }
  return true;
}

void SessionCache::clear() {
  std::lock_guard guard(lock_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void SessionCache::use(const std::optional<std::string>& shoot) {
  std::lock_guard guard(lock_);
  shootName_ = shoot;
  // Folders on disk carry the safe form of the name, so the comparison below needs it too: for
  // "A/B" the folder kept is "A_B".
  const std::string keep = safe(shoot.value_or("Today"));
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return;
  for (const auto& item : it) {
    if (item.path().filename() == keep) continue;
    std::error_code ignored;
    fs::remove_all(item.path(), ignored);
  }
}

// With matching metadata, a partial of 4096 bytes for a file of 10000 gives 4096; with changed
// metadata the old partial goes and the result is 0.
std::int64_t SessionCache::prepare(const core::FileInfo& file, const fs::path& folder) const {
  const auto meta = readMeta(metaPath(file, folder));
  if (!(meta && sameVersion(*meta, file))) {
    fs::create_directories(folder);
    std::error_code ignored;
    // The old partial goes before the new metadata is written. In the other order, a stop in
    // between would leave old bytes marked as the new version, and they would be resumed.
    fs::remove(partialPath(file, folder), ignored);
    base::Json json = base::Json::object();
    json["size"] = file.size;
    json["modified"] = file.modified.sinceReferenceDate;
    base::writeFileAtomically(metaPath(file, folder), json.dump());
  }
  std::error_code ignored;
  fs::remove(folder / file.name, ignored);
  const fs::path partial = partialPath(file, folder);
  if (!fs::exists(partial)) std::ofstream(partial, std::ios::binary).flush();
  std::error_code ec;
  const auto size = fs::file_size(partial, ec);
  if (ec) throw fs::filesystem_error("cannot read the partial file's size", partial, ec);
  // A partial longer than the file cannot be a beginning of it, so it is emptied. One of exactly
  // the file's size is kept, and the offset then equals that size.
  if (static_cast<std::int64_t>(size) > file.size) {
    fs::resize_file(partial, 0);
    return 0;
  }
  return static_cast<std::int64_t>(size);
}

// Does not check the size, so the caller must have all bytes written first. The metadata stays, as
// isCurrent() needs it; the rename throws when there is no partial.
void SessionCache::complete(const core::FileInfo& file, const fs::path& folder) const {
  std::error_code ignored;
  fs::remove(folder / file.name, ignored);
  fs::rename(partialPath(file, folder), folder / file.name);
}

void SessionCache::discard(const core::FileInfo& file, const fs::path& folder) const {
  std::error_code ignored;
  fs::remove(partialPath(file, folder), ignored);
  // With the metadata gone, prepare() starts over even if the partial could not be deleted.
  fs::remove(metaPath(file, folder), ignored);
}

}  // namespace corvel::capture
