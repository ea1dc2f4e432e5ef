#include <thread>

#include "src/base/log.h"
#include "src/platform/keychain/secret_store.h"

namespace corvel::platform {

DeferredSecretStore::DeferredSecretStore(Find find) : search_(std::make_shared<Search>()) {
  // Detached: a keyring that never answers must not hold the program at exit.
  // The thread owns the search (and the store in it), so work under way never
  // outlives what it uses.
  std::thread([search = search_, find = std::move(find)] {
    std::unique_ptr<SecretStore> store;
    std::string failure = "no secret store was found";
    try {
      store = find();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // A store that forgot secrets at exit would report a key as saved and lose
    // it: with nowhere to keep them, writes are refused and say why.
    if (!store) {
      base::log::warning("keychain", "finding the secret store failed: " + failure);
      store = std::make_unique<UnavailableSecretStore>(failure);
    }
    std::unique_lock guard(search->lock);
    search->store = std::move(store);
    search->ended = true;
    search->done.notify_all();
    for (;;) {
      search->done.wait(guard, [&] { return search->closed || !search->work.empty(); });
      if (search->closed) return;
      auto work = std::move(search->work.front());
      search->work.pop_front();
      guard.unlock();
      work(*search->store);
      guard.lock();
    }
  }).detach();
}

DeferredSecretStore::~DeferredSecretStore() {
  {
    std::lock_guard guard(search_->lock);
    search_->closed = true;
    search_->work.clear();
  }
  search_->done.notify_all();
}

bool DeferredSecretStore::found() const {
  std::lock_guard guard(search_->lock);
  return search_->ended;
}

SecretStore& DeferredSecretStore::store() const {
  std::unique_lock guard(search_->lock);
  search_->done.wait(guard, [&] { return search_->ended; });
  return *search_->store;
}

std::string DeferredSecretStore::describe() const {
  std::lock_guard guard(search_->lock);
  return search_->ended ? search_->store->describe() : "secret store (still looking)";
}

SecretPlace DeferredSecretStore::place() const { return store().place(); }

void DeferredSecretStore::async(std::function<void(SecretStore&)> work) {
  {
    std::lock_guard guard(search_->lock);
    search_->work.push_back(std::move(work));
  }
  search_->done.notify_all();
}

}  // namespace corvel::platform
