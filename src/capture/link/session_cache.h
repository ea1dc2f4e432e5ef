// The viewer's cache of downloaded sessions: root/<shoot>/<session>/<file>,
// with a ".partial" file while a download runs and a ".meta.json" beside
// each file recording which version of the host's file (size, modification
// date) the bytes belong to, so an interrupted download resumes and a
// changed file starts over. Only one shoot's folder is kept: use(shoot:)
// deletes the others.
//
// Names from the host never leave the cache: shoot and session names are
// made safe (no separator, no NUL, never "." or ".."), and only the five
// served file names are ever written (isCacheable).
//
// shootName, use() and clear() take the cache's lock; prepare(), complete()
// and isCurrent() do not and are called on the link client's queue.
// prepare() and complete() throw std::filesystem::filesystem_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/date.h"
#include "src/core/link/link_records.h"

namespace corvel::capture {

class SessionCache final {
 public:
  struct Meta {
    std::int64_t size = 0;
    base::Date modified;
    friend bool operator==(const Meta&, const Meta&) = default;
  };

  // $XDG_CACHE_HOME (or ~/.cache) / "Corvel/Client Room".
  static std::filesystem::path defaultRoot();
  // "/" and ":" and NUL become "_"; "", "." and ".." get a "_" in front.
  static std::string safe(std::string_view name);
  // A file name the cache may write: one of the served session files.
  static bool isCacheable(std::string_view name);

  explicit SessionCache(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::optional<std::string> shootName() const;

  std::filesystem::path folder(std::string_view shoot, std::string_view session) const;
  std::filesystem::path folder(const core::SessionEntry& entry) const;
  // Every cacheable file of the entry is held complete, of the listed size and date.
  bool isCurrent(const core::SessionEntry& entry) const;
  bool isCurrent(const core::FileInfo& file, const std::filesystem::path& folder) const;

  void clear();
  void use(const std::optional<std::string>& shoot);

  // Readies the partial file for `file`; returns the offset to resume from.
  std::int64_t prepare(const core::FileInfo& file, const std::filesystem::path& folder) const;
  // The finished partial becomes the file.
  void complete(const core::FileInfo& file, const std::filesystem::path& folder) const;
  // A download whose bytes did not match the listing: the partial and its
  // metadata go, so nothing of it is kept or resumed.
  void discard(const core::FileInfo& file, const std::filesystem::path& folder) const;

  static std::filesystem::path partialPath(const core::FileInfo& file, const std::filesystem::path& folder);
  static std::filesystem::path metaPath(const core::FileInfo& file, const std::filesystem::path& folder);

 private:
  std::filesystem::path root_;
  mutable std::mutex lock_;
  std::optional<std::string> shootName_;
};

}  // namespace corvel::capture
