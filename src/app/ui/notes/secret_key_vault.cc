#include "src/app/ui/notes/secret_key_vault.h"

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

void SecretKeyVault::check(std::function<void(Check)> done) {
  store_.async([done = std::move(done)](platform::SecretStore& store) mutable {
    Check check{app::APIKeyStore(store).exists(), placeOf(store)};
    base::MainThread::post([done = std::move(done), check = std::move(check)] { done(check); });
  });
}

void SecretKeyVault::save(const std::string& key, std::function<void(Saved)> done) {
  store_.async([key, done = std::move(done)](platform::SecretStore& store) mutable {
    app::APIKeyStore keys(store);
    const platform::SecretWrite written = keys.save(key);
    Saved saved{written.stored, keys.exists(), placeOf(store), written.error};
    base::MainThread::post([done = std::move(done), saved = std::move(saved)] { done(saved); });
  });
}

void SecretKeyVault::remove(std::function<void()> done) {
  store_.async([done = std::move(done)](platform::SecretStore& store) mutable {
    app::APIKeyStore(store).remove();
    base::MainThread::post(std::move(done));
  });
}

}  // namespace corvel::ui
