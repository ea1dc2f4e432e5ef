// LSEENDError: what the LS-EEND model, feature provider and diarizer throw for
// their own failures. The case's message carries the detail and is also what()
// (with no prefix of its own; notInitialized has no message and a fixed text).
#pragma once

#include <stdexcept>
#include <string>

namespace voxlet {

class LSEENDError : public std::runtime_error {
 public:
  enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

  static LSEENDError initializationFailed(const std::string& m) { return {Kind::initializationFailed, m}; }
  static LSEENDError inferenceFailed(const std::string& m) { return {Kind::inferenceFailed, m}; }
  static LSEENDError invalidInputSize(const std::string& m) { return {Kind::invalidInputSize, m}; }
  static LSEENDError notInitialized() { return {Kind::notInitialized, {}}; }

  LSEENDError(Kind kind, const std::string& message)
      : std::runtime_error(kind == Kind::notInitialized ? "LS-EEND diarizer has no model loaded" : message),
        kind_(kind),
        message_(message) {}
  Kind kind() const { return kind_; }
  // The payload of the case; empty for notInitialized.
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace voxlet
