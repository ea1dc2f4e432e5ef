// The settings window's key seam (ApiKeyVault) over the real secret store:
// the key the user saves goes into the store, in place of the old one. The
// store's calls wait on the keyring, so they run on the store's own thread
// and their answers come back to the main thread.
#pragma once

#include <memory>

#include "src/app/ui/shell_model.h"
#include "src/platform/keychain/secret_store.h"

namespace corvel::ui {

// Answers that come after the vault went (the program is ending while the
// keyring still mulls over a call) are dropped.
class SecretKeyVault final : public ApiKeyVault {
 public:
  explicit SecretKeyVault(platform::DeferredSecretStore& store);
  ~SecretKeyVault() override;
  SecretKeyVault(const SecretKeyVault&) = delete;
  SecretKeyVault& operator=(const SecretKeyVault&) = delete;
  void check(std::function<void(Check)> done) override;
  void save(const std::string& key, std::function<void(Saved)> done) override;
  void remove(std::function<void()> done) override;

 private:
  struct Life;
  platform::DeferredSecretStore& store_;
  std::shared_ptr<Life> life_;
};

}  // namespace corvel::ui
