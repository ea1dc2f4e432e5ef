#include "src/app/notes/api_key_store.h"

#include "src/base/unicode.h"
#include "src/base/utf8.h"

namespace corvel::app {

bool APIKeyStore::exists() { return store_.exists(item()); }

std::optional<std::string> APIKeyStore::load() {
  auto data = store_.read(item());
  if (!data) return std::nullopt;
  std::string key = base::unicode::trimmed(base::utf8::repaired(*data));
  if (key.empty()) return std::nullopt;
  return key;
}

platform::SecretWrite APIKeyStore::save(std::string_view key) {
  const std::string trimmed = base::unicode::trimmed(key);
  if (trimmed.empty()) {
    store_.remove(item());
    return {true, {}};
  }
  return store_.write(item(), "Claude API key", trimmed);
}

void APIKeyStore::remove() { store_.remove(item()); }

}  // namespace corvel::app
