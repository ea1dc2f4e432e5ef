#include "src/platform/keychain/secret_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "src/base/atomic_file.h"
#include "src/base/json.h"
#include "src/base/log.h"

namespace corvel::platform {

// ---- Memory ------------------------------------------------------------------

bool MemorySecretStore::exists(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  return items_.contains(item);
}

std::optional<std::string> MemorySecretStore::read(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(item);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

SecretWrite MemorySecretStore::write(const SecretItem& item, std::string_view, std::string_view data) {
  std::lock_guard lock(mutex_);
  if (failNext_) {
    failNext_ = false;
    return {false, "the store refused the write"};
  }
  items_[item] = std::string(data);
  return {true, {}};
}

void MemorySecretStore::remove(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  items_.erase(item);
}

// ---- File --------------------------------------------------------------------

FileSecretStore::FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path FileSecretStore::defaultFile() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (data != nullptr && *data != '\0') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "share";
  }
  return base / "Corvel" / "private" / "secrets.json";
}

std::map<SecretItem, std::string> FileSecretStore::load() const {
  std::map<SecretItem, std::string> items;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return items;
  std::stringstream text;
  text << in.rdbuf();
  try {
    const base::Json doc = base::Json::parse(text.str());
    for (const auto& entry : doc.at("items")) {
      items[{entry.at("service").get<std::string>(), entry.at("account").get<std::string>()}] =
          entry.at("data").get<std::string>();
    }
  } catch (const std::exception& e) {
    base::log::warning("keychain", "unreadable secrets file " + file_.string() + ": " + e.what());
    items.clear();
  }
  return items;
}

std::string FileSecretStore::store(const std::map<SecretItem, std::string>& items) const {
  try {
    const auto folder = file_.parent_path();
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    base::Json list = base::Json::array();
    for (const auto& [key, data] : items) list.push_back({{"service", key.service}, {"account", key.account}, {"data", data}});
    base::writeFileAtomically(file_, base::encodeCompact(base::Json{{"items", list}}));
    ::chmod(file_.c_str(), 0600);
    return {};
  } catch (const std::exception& e) {
    base::log::warning("keychain", "couldn't write " + file_.string() + ": " + e.what());
    return *e.what() != '\0' ? e.what() : "the file could not be written";
  }
}

bool FileSecretStore::exists(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  return load().contains(item);
}

std::optional<std::string> FileSecretStore::read(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  auto items = load();
  auto it = items.find(item);
  if (it == items.end()) return std::nullopt;
  return it->second;
}

SecretWrite FileSecretStore::write(const SecretItem& item, std::string_view, std::string_view data) {
  std::lock_guard lock(mutex_);
  auto items = load();
  items[item] = std::string(data);
  std::string error = store(items);
  return {error.empty(), std::move(error)};
}

void FileSecretStore::remove(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  auto items = load();
  if (items.erase(item) > 0) store(items);
}

std::unique_ptr<SecretStore> makeSecretStore() {
  if (SecretServiceStore::available()) return std::make_unique<SecretServiceStore>();
  base::log::warning("keychain", "no Secret Service on the session bus; keeping secrets in " +
                                  FileSecretStore::defaultFile().string());
  return std::make_unique<FileSecretStore>(FileSecretStore::defaultFile());
}

}  // namespace corvel::platform
