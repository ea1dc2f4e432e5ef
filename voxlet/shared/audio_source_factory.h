// AudioSourceFactory: converts any readable audio file to mono 32-bit float
// at a target rate by streaming it through the format converter into a
// temporary file ("voxlet-streaming-<UUID>.raw" in the temporary folder),
// then maps that file as a DiskBackedAudioSampleSource.
//
// Memory stays bounded whatever the file's length: one 16,384-frame input
// buffer and one output buffer at a time. The caller owns the returned
// source's file and calls cleanup() when done; when making the source fails,
// the partial temporary file is removed here. Runs on the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_sample_source.h"

namespace voxlet {

class AudioSourceError : public std::runtime_error {
 public:
  static AudioSourceError processingFailed(const std::string& message) { return AudioSourceError(message); }
  // The text after "Processing failed: ".
  const std::string& message() const { return message_; }

 private:
  explicit AudioSourceError(const std::string& message)
      : std::runtime_error("Processing failed: " + message), message_(message) {}
  std::string message_;
};

class AudioSourceFactory {
 public:
  struct Result {
    DiskBackedAudioSampleSource source;
    double loadDuration;  // seconds the whole call took
    // Why the audio stopped before the end of a damaged file (see
    // AudioFileSamples::cutShort); absent when the file read to its end.
    std::optional<std::string> cutShort = std::nullopt;
  };

  AudioSourceFactory() : logger_("AudioSourceFactory") {}

  // Throws AudioSourceError::processingFailed with the reason. A read error
  // before any audio fails ("Failed while reading audio: …"); one after some
  // audio keeps what was converted, sets `cutShort` and logs the cut-short
  // note as a warning, as AudioConverter::resampleAudioFile does.
  Result makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate) const;

  // "voxlet-streaming-<UUID>.raw" in the temporary folder.
  static std::filesystem::path makeTemporaryURL();

 private:
  AppLogger logger_;
};

}  // namespace voxlet
