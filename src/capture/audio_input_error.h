// The device errors of the capture input and the headphone monitor, with
// the texts the user sees.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvel::platform {
class AudioDeviceError;
}

namespace corvel::capture {

class AudioInputError : public std::runtime_error {
 public:
  enum class Kind { cannotSelectDevice, noInputUnit, deviceUnavailable };

  static AudioInputError cannotSelectDevice(std::int32_t status);
  static AudioInputError noInputUnit();
  static AudioInputError deviceUnavailable();

  Kind kind() const { return kind_; }
  // The refusal status of cannotSelectDevice; 0 otherwise.
  std::int32_t status() const { return status_; }

  friend bool operator==(const AudioInputError& a, const AudioInputError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_;
  }

 private:
  AudioInputError(Kind kind, std::int32_t status, const std::string& text)
      : std::runtime_error(text), kind_(kind), status_(status) {}
  Kind kind_;
  std::int32_t status_;
};

// The audio layer's refusal as the user is told it. A stream the server
// would not start is passed on as it came.
[[noreturn]] void rethrowAsInputError(const platform::AudioDeviceError& error);

}  // namespace corvel::capture
