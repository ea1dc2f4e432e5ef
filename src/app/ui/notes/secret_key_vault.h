// The settings window's key seam (ApiKeyVault) over the real APIKeyStore:
// the key the user saves goes into the secret store, in place of the old
// one.
#pragma once

#include "src/app/notes/api_key_store.h"
#include "src/app/ui/shell_model.h"

namespace corvel::ui {

class SecretKeyVault final : public ApiKeyVault {
 public:
  explicit SecretKeyVault(app::APIKeyStore& keys) : keys_(keys) {}
  bool exists() override { return keys_.exists(); }
  bool save(const std::string& key) override { return keys_.save(key); }
  void remove() override { keys_.remove(); }

 private:
  app::APIKeyStore& keys_;
};

}  // namespace corvel::ui
