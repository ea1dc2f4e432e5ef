// The user's own Claude API key, kept in the secret store as one generic
// password (service "Corvel", account "anthropic-api-key") whose data is the
// key's UTF-8 bytes, trimmed of white space and line breaks. The program
// holds no key of its own.
//
// The settings window saves, checks and removes the key; every lookup reads
// it anew, so a saved key takes effect at the next lookup. Secret store
// failures never throw: load() gives nothing, save() gives false, remove()
// ignores them. Saving replaces the stored key in one step and never removes
// it first, so a save that fails leaves the old key in place.
//
// Any thread but the main one; the calls are synchronous and wait on the
// keyring (a D-Bus round trip, or a prompt the user has yet to answer).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/platform/keychain/secret_store.h"

namespace corvel::app {

class APIKeyStore final {
 public:
  static constexpr std::string_view service = "Corvel";
  static constexpr std::string_view account = "anthropic-api-key";

  explicit APIKeyStore(platform::SecretStore& store) : store_(store) {}

  // Whether a key item exists (its attributes only).
  bool exists();
  // The stored key trimmed, or nothing when none is stored, the store fails
  // or the key trims to nothing. Invalid UTF-8 is replaced by U+FFFD.
  std::optional<std::string> load();
  // Trims the key; an empty result removes the stored key and counts as
  // stored. Otherwise stores it in place of the old one and gives whether the
  // store took it, and why not.
  platform::SecretWrite save(std::string_view key);
  void remove();

 private:
  platform::SecretItem item() const { return {std::string(service), std::string(account)}; }
  platform::SecretStore& store_;
};

}  // namespace corvel::app
