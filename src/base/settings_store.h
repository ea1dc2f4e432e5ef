// The application's user settings: one JSON object in one file.
//
// Stands in for per-user defaults. The file is $XDG_CONFIG_HOME/Corvel/
// settings.json (XDG_CONFIG_HOME defaults to ~/.config); tests give their own
// path. The whole object is read when the store is made; get() reads from
// memory, set() and remove() update memory and rewrite the file atomically
// (a crash never leaves a torn settings file). A file that is missing starts
// an empty store; one that is not a JSON object is left alone and the store
// starts empty, so a damaged file never stops the application from starting.
// Thread-safe: every call takes the store's mutex; set() and remove() block
// on disk I/O and throw std::system_error when the file cannot be written.
// setLater() is for threads that must not wait on the disk (the main loop
// noting what happens in the room): memory changes at once and a writer
// thread of the store's own writes the file, the newest values only, trying
// again while the disk refuses. flush() and the destructor wait for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "src/base/json.h"

namespace corvel::base {

class SettingsStore final {
 public:
  explicit SettingsStore(std::filesystem::path file);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // $XDG_CONFIG_HOME/Corvel/settings.json, or ~/.config/Corvel/settings.json.
  static std::filesystem::path defaultPath();
  // The process-wide store over defaultPath(), made on first use.
  static SettingsStore& standard();

  const std::filesystem::path& file() const { return file_; }

  std::optional<Json> get(std::string_view key) const;
  void set(std::string_view key, Json value);
  void remove(std::string_view key);
  void setLater(std::string_view key, Json value);
  // Waits until what setLater() changed is in the file, or one attempt to
  // write it failed after the call.
  void flush();

  // Typed reads: none when the key is absent or holds another JSON type.
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;

 private:
  struct Snapshot {
    std::uint64_t change = 0;
    std::string text;
  };
  Snapshot takeLocked();
  void write(const Snapshot& snapshot);
  void runWriter();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();
  // Each change counts one; `written_` is the count the file holds.
  std::uint64_t changes_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t failedAttempts_ = 0;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::thread writer_;
  std::mutex fileMutex_;
  std::uint64_t fileHolds_ = 0;  // the change the file holds, under fileMutex_
};

}  // namespace corvel::base
