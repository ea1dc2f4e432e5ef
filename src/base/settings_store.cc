#include "src/base/settings_store.h"

#include <cstdlib>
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

std::filesystem::path SettingsStore::defaultPath() {
  std::filesystem::path config;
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
  requireFinite(value);
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
  writeLocked();
}

void SettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  writeLocked();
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

void SettingsStore::writeLocked() const {
  std::filesystem::create_directories(file_.parent_path());
  writeFileAtomically(file_, encodePretty(values_));
}

}  // namespace corvel::base
