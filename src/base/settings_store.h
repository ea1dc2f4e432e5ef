// The application's user settings: one JSON object in one file.
//
// Stands in for per-user defaults. The file is $XDG_CONFIG_HOME/Corvel/
// settings.json (XDG_CONFIG_HOME defaults to ~/.config); tests give their own
// path. The whole object is read when the store is made; get() reads from
// memory, set() and remove() update memory and rewrite the file atomically
// (a crash never leaves a torn settings file). A file that is missing starts
// an empty store; one that is not a JSON object is left alone and the store
// starts empty, so a damaged file never stops the application from starting.
// Thread-safe: every call takes the store's mutex; writes block on disk I/O
// and throw std::system_error when the file cannot be written.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/json.h"

namespace corvel::base {

class SettingsStore final {
 public:
  explicit SettingsStore(std::filesystem::path file);

  // $XDG_CONFIG_HOME/Corvel/settings.json, or ~/.config/Corvel/settings.json.
  static std::filesystem::path defaultPath();
  // The process-wide store over defaultPath(), made on first use.
  static SettingsStore& standard();

  const std::filesystem::path& file() const { return file_; }

  std::optional<Json> get(std::string_view key) const;
  void set(std::string_view key, Json value);
  void remove(std::string_view key);

  // Typed reads: none when the key is absent or holds another JSON type.
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;

 private:
  void writeLocked() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();
};

}  // namespace corvel::base
