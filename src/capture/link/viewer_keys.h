// Where a viewer keeps the keys its pairings gave it, by the key id the host
// named. A key lets this viewer back into that host's room without a code,
// so it is a secret: the file store writes its file readable by the user
// only. Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "src/link_crypto/secret_bytes.h"

namespace corvel::capture {

class ViewerKeys {
 public:
  virtual ~ViewerKeys() = default;
  virtual std::optional<crypto::SecretBytes> find(const core::Bytes& keyID) const = 0;
  virtual void save(const core::Bytes& keyID, const crypto::SecretBytes& key) = 0;
};

// Keys in memory only (tests, or a viewer that should not remember).
class MemoryViewerKeys final : public ViewerKeys {
 public:
  std::optional<crypto::SecretBytes> find(const core::Bytes& keyID) const override;
  void save(const core::Bytes& keyID, const crypto::SecretBytes& key) override;

 private:
  mutable std::mutex mutex_;
  std::map<core::Bytes, crypto::SecretBytes> keys_;
};

// Keys in one JSON file (mode 0600), rewritten atomically on every save.
class FileViewerKeys final : public ViewerKeys {
 public:
  // $XDG_DATA_HOME (or ~/.local/share) / "Corvel/client-room-keys.json".
  static std::filesystem::path defaultPath();
  explicit FileViewerKeys(std::filesystem::path path) : path_(std::move(path)) {}

  std::optional<crypto::SecretBytes> find(const core::Bytes& keyID) const override;
  void save(const core::Bytes& keyID, const crypto::SecretBytes& key) override;

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

}  // namespace corvel::capture
