/*
 * Holds the one audio backend of the process behind a mutex, building it from the environment when
 * it is first asked for.
 */
#include "src/platform/audio/audio_backend.h"

#include <cstdlib>
#include <mutex>

#include "src/platform/audio/file_audio_backend.h"
#include "src/platform/audio/pulse_audio_backend.h"

namespace corvel::platform {
namespace {

struct Current {
  std::mutex mutex;
  std::shared_ptr<AudioBackend> backend;
};

Current& current_() {
  static Current c;
  return c;
}

}  // namespace

std::shared_ptr<AudioBackend> AudioBackend::current() {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  // After setCurrent(nullptr) the next call comes here again and rereads the environment.
  if (!c.backend) c.backend = fromEnvironment();
  return c.backend;
}

void AudioBackend::setCurrent(std::shared_ptr<AudioBackend> backend) {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  c.backend = std::move(backend);
}

std::shared_ptr<AudioBackend> AudioBackend::fromEnvironment() {
  const char* folder = std::getenv(kAudioFilesVariable);
  if (folder && *folder) {
    FileAudioOptions options;
    if (const char* speed = std::getenv(kAudioFilesSpeedVariable)) {
      char* end = nullptr;
      const double value = std::strtod(speed, &end);
      // Text without a leading number, a negative value or NaN leaves the default speed; "4x"
      // gives 4, and 0 is accepted.
      if (end != speed && value >= 0) options.speed = value;
    }
    return std::make_shared<FileAudioBackend>(folder, options);
  }
  return std::make_shared<PulseAudioBackend>();
}

}  // namespace corvel::platform
