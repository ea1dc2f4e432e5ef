#include "src/app/ui/notes/secret_key_vault.h"

#include <mutex>
#include <utility>

#include "src/app/notes/api_key_store.h"
#include "src/base/main_thread.h"

namespace corvel::ui {
namespace {

KeyPlace placeOf(const platform::SecretStore& store) {
  switch (store.place()) {
    case platform::SecretPlace::keyring:
      return {KeyPlace::Kind::keyring, {}};
    case platform::SecretPlace::file:
      return {KeyPlace::Kind::file, store.describe()};
    case platform::SecretPlace::memory:
      return {KeyPlace::Kind::memory, {}};
    case platform::SecretPlace::nowhere:
      break;
  }
  return {KeyPlace::Kind::nowhere, store.describe()};
}

}  // namespace

struct SecretKeyVault::Life {
  std::mutex lock;
  bool alive = true;
  // Hands `answer` to the main thread while the vault (and so the program's
  // main loop) is still there.
  void answer(std::function<void()> answer) {
    std::lock_guard guard(lock);
    if (alive) base::MainThread::post(std::move(answer));
  }
};

SecretKeyVault::SecretKeyVault(platform::DeferredSecretStore& store) : store_(store), life_(std::make_shared<Life>()) {}

SecretKeyVault::~SecretKeyVault() {
  std::lock_guard guard(life_->lock);
  life_->alive = false;
}

void SecretKeyVault::check(std::function<void(Check)> done) {
  store_.async([life = life_, done = std::move(done)](platform::SecretStore& store) mutable {
    Check check{app::APIKeyStore(store).exists(), placeOf(store)};
    life->answer([done = std::move(done), check = std::move(check)] { done(check); });
  });
}

void SecretKeyVault::save(const std::string& key, std::function<void(Saved)> done) {
  store_.async([life = life_, key, done = std::move(done)](platform::SecretStore& store) mutable {
    app::APIKeyStore keys(store);
    const platform::SecretWrite written = keys.save(key);
    Saved saved{written.stored, keys.exists(), placeOf(store), written.error};
    life->answer([done = std::move(done), saved = std::move(saved)] { done(saved); });
  });
}

void SecretKeyVault::remove(std::function<void()> done) {
  store_.async([life = life_, done = std::move(done)](platform::SecretStore& store) mutable {
    app::APIKeyStore(store).remove();
    life->answer(std::move(done));
  });
}

}  // namespace corvel::ui
