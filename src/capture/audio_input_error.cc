/*
 * Builds the input errors with the texts the user reads and translates the audio layer's refusals
 * into them. The refusal status is kept only for a device that cannot be selected; the other two
 * kinds carry 0.
 */
#include "src/capture/audio_input_error.h"

#include "src/platform/audio/audio_backend.h"

namespace corvel::capture {

AudioInputError AudioInputError::cannotSelectDevice(std::int32_t status) {
  return AudioInputError(Kind::cannotSelectDevice, status,
                         "Couldn't switch to that input device (error " + std::to_string(status) + ").");
}

AudioInputError AudioInputError::noInputUnit() {
  return AudioInputError(Kind::noInputUnit, 0, "This computer has no audio input available.");
}

AudioInputError AudioInputError::deviceUnavailable() {
  return AudioInputError(Kind::deviceUnavailable, 0,
                         "That input device isn't delivering audio. Check that it's connected.");
}

void rethrowAsInputError(const platform::AudioDeviceError& error) {
  using Kind = platform::AudioDeviceError::Kind;
  switch (error.kind()) {
    case Kind::noServer: throw AudioInputError::noInputUnit();
    case Kind::noSuchDevice: throw AudioInputError::cannotSelectDevice(error.status());
    case Kind::noChannels: throw AudioInputError::deviceUnavailable();
    case Kind::startFailed: break;
  }
  // A failed start ends up here and leaves as an AudioDeviceError, so a handler for
  // AudioInputError alone does not catch it.
  throw error;
}

}  // namespace corvel::capture
