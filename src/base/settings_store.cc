/*
 * Keeps the settings in memory as one JSON object and saves it whole. Each change raises a
 * counter, and a snapshot pairs that count with the encoded text, so write() can tell newer from
 * older. set() and remove() write on the calling thread, while setLater() leaves it to a writer
 * thread that is started on first use. One mutex guards the values and counters, and a second one
 * guards the file, so disk work does not block readers.
 */
#include "src/base/settings_store.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

#include "src/base/atomic_file.h"

namespace corvel::base {

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  try {
    Json parsed = parse(text.str());
    if (parsed.is_object()) values_ = std::move(parsed);
  } catch (const JsonError&) {
    // A damaged settings file must not keep the application from starting.
  }
}

SettingsStore::~SettingsStore() {
  {
    std::lock_guard lock(mutex_);
    // The writer, if there is one, still makes an attempt at unwritten changes before it returns,
    // and the join waits for that.
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::filesystem::path SettingsStore::defaultPath() {
  std::filesystem::path config;
  // Only an absolute path counts here; an empty or relative one falls through to HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    config = std::filesystem::path(home) / ".config";
  } else {
    config = std::filesystem::temp_directory_path();
  }
  return config / "Corvel" / "settings.json";
}

SettingsStore& SettingsStore::standard() {
  static SettingsStore store(defaultPath());
  return store;
}

std::optional<Json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void SettingsStore::set(std::string_view key, Json value) {
  // Checked before the lock, so a refused value leaves memory and file as they were.
  requireFinite(value);
  Snapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    snapshot = takeLocked();
  }
  // If this throws, the new value stays in memory and goes out with the next successful write.
  write(snapshot);
}

void SettingsStore::remove(std::string_view key) {
  Snapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    // An absent key counts no change and causes no disk access.
    if (it == values_.end()) return;
    values_.erase(it);
    snapshot = takeLocked();
  }
  write(snapshot);
}

void SettingsStore::setLater(std::string_view key, Json value) {
  requireFinite(value);
  {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    ++changes_;
    // Started under the mutex, so two callers cannot both start a writer.
    if (!writer_.joinable()) writer_ = std::thread([this] { runWriter(); });
  }
  wake_.notify_all();
}

void SettingsStore::flush() {
  std::unique_lock lock(mutex_);
  const auto wanted = changes_;
  const auto failedBefore = failedAttempts_;
  // With changes_ at 5 and written_ at 3, this waits for 5 or for a newly counted failure. Without
  // a writer thread it returns at once.
  settled_.wait(lock, [&] { return written_ >= wanted || failedAttempts_ > failedBefore || !writer_.joinable(); });
}

SettingsStore::Snapshot SettingsStore::takeLocked() {
  return {++changes_, encodePretty(values_)};
}

void SettingsStore::write(const Snapshot& snapshot) {
  {
    // Writes from set() and from the writer thread may overtake each other
    // on their way here; an older picture of the values never replaces a
    // newer one.
    std::lock_guard file(fileMutex_);
    // If change 8 reaches the file before change 7, 7 is skipped here and the maximum below keeps
    // written_ at 8.
    if (snapshot.change > fileHolds_) {
      std::filesystem::create_directories(file_.parent_path());
      writeFileAtomically(file_, snapshot.text);
      // Not reached when the write throws, so the same snapshot can be tried again.
      fileHolds_ = snapshot.change;
    }
  }
  std::lock_guard lock(mutex_);
  written_ = std::max(written_, snapshot.change);
  settled_.notify_all();
}

void SettingsStore::runWriter() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || written_ < changes_; });
    if (written_ >= changes_) return;  // stopping with nothing left
    // One snapshot covers all changes made so far, so a burst of setLater() calls may need only
    // one write.
    const Snapshot snapshot{changes_, encodePretty(values_)};
    lock.unlock();
    bool wrote = true;
    try {
      write(snapshot);
    } catch (const std::exception&) {
      wrote = false;
    }
    lock.lock();
    if (wrote) continue;
    ++failedAttempts_;
    settled_.notify_all();
    // A disk that refuses is asked again a second later, or with the next
    // change; an ending store makes no more attempts.
    if (stopping_) return;
    const auto upTo = snapshot.change;
    // After the wait written_ is still below changes_ unless a set() wrote meanwhile, so the loop
    // normally tries again with fresh values.
    wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || changes_ > upTo; });
  }
}

std::optional<std::string> SettingsStore::getString(std::string_view key) const {
  const auto v = get(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> SettingsStore::getBool(std::string_view key) const {
  const auto v = get(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> SettingsStore::getDouble(std::string_view key) const {
  const auto v = get(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::int64_t> SettingsStore::getInt(std::string_view key) const {
  const auto v = get(key);
  if (!v) return std::nullopt;
  try {
    return readInt64(*v);
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

}  // namespace corvel::base
