// AudioConverter: turns PCM buffers, audio files, captured sample buffers and
// float arrays at any rate into one flat array of mono 32-bit float samples at
// the converter's target rate (16 kHz unless chosen otherwise).
//
// A converter holds no state between calls (each call makes its own format
// converter and buffers), so one may be shared by several threads. Buffers of
// one or two channels are averaged to mono by the format converter before or
// while the rate changes; three or more channels take a plain mean-and-linear
// path. Files are decoded with FFmpeg and resampled with soxr as they stream,
// so a long file is never held at its own rate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_buffer.h"

namespace voxlet {

class AudioConverterError : public std::runtime_error {
 public:
  enum class Kind {
    conversionFailed,
    sampleBufferCopyFailed,
    failedToCreateConverter,
    failedToCreateBuffer,
    sampleBufferFormatMissing,
    failedToCreateSourceFormat,
  };
  static AudioConverterError conversionFailed(const std::optional<std::string>& underlying) {
    return AudioConverterError(Kind::conversionFailed, underlying, 0);
  }
  static AudioConverterError sampleBufferCopyFailed(int32_t status) {
    return AudioConverterError(Kind::sampleBufferCopyFailed, std::nullopt, status);
  }
  explicit AudioConverterError(Kind kind) : AudioConverterError(kind, std::nullopt, 0) {}

  Kind kind() const { return kind_; }
  int32_t status() const { return status_; }

 private:
  AudioConverterError(Kind kind, const std::optional<std::string>& underlying, int32_t status);
  Kind kind_;
  int32_t status_;
};

// The samples of a whole audio file. A damaged file gives what could be
// read of it, marked as cut short, so that a caller uses the audio that is
// there without taking it for the whole recording.
struct AudioFileSamples {
  std::vector<float> samples;
  // Why reading stopped before the end of the file: a read error after some
  // audio had been read, or a stream that ended more than a second before the
  // length its container announces. Absent when the file read to its end.
  std::optional<std::string> cutShort;

  bool truncated() const { return cutShort.has_value(); }
  // The line a caller logs for a truncated file: "Audio file <path> was cut
  // short (<why>); using the first <seconds> s".
  std::string cutShortNote(const std::filesystem::path& file, double sampleRate) const;
};

class AudioConverter {
 public:
  // The default target: 32-bit float, 16,000 Hz, mono, non-interleaved.
  explicit AudioConverter(std::optional<AudioFormat> targetFormat = std::nullopt, bool debug = false);
  // 32-bit float, mono, non-interleaved at the rate.
  static AudioConverter withSampleRate(double sampleRate, bool debug = false);

  const AudioFormat& targetFormat() const { return targetFormat_; }

  // The buffer's first channel when it is already in the target format, else
  // the converted samples.
  std::vector<float> resampleBuffer(const AudioPCMBuffer& buffer) const;
  // A mono array at `sampleRate` brought to the target rate.
  std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
  // The whole file as mono samples at the target rate. An open failure, or a
  // read failure before any audio, throws AudioFileError; a read failure
  // after some audio keeps what was read and sets `cutShort`.
  AudioFileSamples resampleAudioFile(const std::filesystem::path& path) const;
  // resampleAudioFile() for a caller that goes on with whatever audio the file
  // holds: a file cut short is logged as a warning through `logger` (the
  // cutShortNote line) and what was read is returned.
  std::vector<float> resampleAudioFile(const std::filesystem::path& path, const AppLogger& logger) const;
  std::vector<float> resampleSampleBuffer(const AudioSampleBuffer& sampleBuffer) const;
  // A new PCM buffer in the sample buffer's own format holding its samples.
  AudioPCMBuffer extractAVAudioPCMBuffer(const AudioSampleBuffer& sampleBuffer) const;

  // Mono float samples at `from` converted to `to` through a one-channel buffer.
  std::vector<float> resampleWithAVAudio(std::span<const float> samples, double from, double to) const;
  // Any buffer to the format, mono samples out.
  std::vector<float> convertBuffer(const AudioPCMBuffer& buffer, const AudioFormat& format) const;
  // The three-or-more-channel path: mean of the channels, then linear interpolation.
  std::vector<float> linearResample(const AudioPCMBuffer& buffer, const AudioFormat& format) const;

 private:
  bool isTargetFormat(const AudioFormat& format) const;

  AppLogger logger_;
  AudioFormat targetFormat_;
  bool debug_;
};

// Shortest decimal that reads back as the same double ("0.3333333333333333", "48000.0").
std::string shortestDecimal(double value);

}  // namespace voxlet
