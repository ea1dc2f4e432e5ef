// MLModelError: the model runtime's one error type.
//
// Loading a model folder, validating prediction inputs and a backend's own
// failures all surface as this, with a kind the caller can branch on and a
// human-readable what().
#pragma once

#include <stdexcept>
#include <string>

namespace voxlet::ml {

class MLModelError : public std::runtime_error {
 public:
  enum class Kind {
    generic,      // anything without a more specific kind
    featureType,  // an input or output of the wrong type, shape or name
    io,           // the model folder cannot be read or is malformed
    parameters,   // a configuration or option the model cannot honour
  };

  MLModelError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace voxlet::ml
