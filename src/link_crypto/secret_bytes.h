// A byte string that holds a secret of the passcode exchange (a scalar, the
// shared point, the intermediate key, a MAC key). Its memory is wiped when the
// value is destroyed or overwritten, so a secret does not outlive its owner in
// freed heap memory. It has no stream operator: secrets are never logged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/core/link/bytes.h"

namespace corvel::crypto {

using core::Bytes;
using core::ByteView;

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  ByteView view() const { return bytes_; }
  operator ByteView() const { return bytes_; }

  // Plain equality, for tests and value semantics; checks of received secrets
  // use CPace::equal, which runs in constant time.
  bool operator==(const SecretBytes& other) const { return bytes_ == other.bytes_; }

  // Zeroes the bytes and empties the value.
  void wipe();

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace corvel::crypto
