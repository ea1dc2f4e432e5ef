#include <thread>

#include "src/base/log.h"
#include "src/platform/keychain/secret_store.h"

namespace corvel::platform {

DeferredSecretStore::DeferredSecretStore(Find find) : search_(std::make_shared<Search>()) {
  // Detached: a keyring that never answers must not hold the program at exit.
  std::thread([search = search_, find = std::move(find)] {
    std::unique_ptr<SecretStore> store;
    try {
      store = find();
    } catch (const std::exception& e) {
      base::log::warning("keychain", std::string("finding the secret store failed: ") + e.what());
    }
    // Nowhere to keep secrets is no reason to lose them for the run.
    if (!store) store = std::make_unique<MemorySecretStore>();
    {
      std::lock_guard guard(search->lock);
      search->store = std::move(store);
      search->ended = true;
    }
    search->done.notify_all();
  }).detach();
}

DeferredSecretStore::~DeferredSecretStore() = default;

bool DeferredSecretStore::found() const {
  std::lock_guard guard(search_->lock);
  return search_->ended;
}

SecretStore& DeferredSecretStore::store() {
  std::unique_lock guard(search_->lock);
  search_->done.wait(guard, [&] { return search_->ended; });
  return *search_->store;
}

std::string DeferredSecretStore::describe() const {
  std::lock_guard guard(search_->lock);
  return search_->ended ? search_->store->describe() : "secret store (still looking)";
}

}  // namespace corvel::platform
