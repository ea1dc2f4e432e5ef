/*
 * Zeroes the old bytes of a secret before its buffer is reused or freed by an assignment or the
 * destructor.
 */
#include "src/link_crypto/secret_bytes.h"

#include <sodium.h>

namespace corvel::crypto {

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::wipe() {
  // A plain memset just before a free may be optimised away; sodium_memzero is not.
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace corvel::crypto
