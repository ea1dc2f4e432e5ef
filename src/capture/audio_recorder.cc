#include "src/capture/audio_recorder.h"

#include <algorithm>

#include "src/platform/media/aac_file_writer.h"
#include "voxlet/shared/app_logger.h"

namespace corvel::capture {

AudioRecorder::AudioRecorder(const std::filesystem::path& url, const voxlet::AudioFormat& format, int bitRate)
    : url_(url),
      format_{voxlet::CommonFormat::pcmFloat32, format.sampleRate, format.channelCount, false},
      file_(std::make_unique<platform::AacFileWriter>(url, format.sampleRate, static_cast<int>(format.channelCount),
                                                      bitRate)) {}

AudioRecorder::~AudioRecorder() { close(); }

void AudioRecorder::write(const voxlet::AudioPCMBuffer& buffer) {
  if (closed_.load()) return;
  const auto& f = buffer.format();
  if (f.commonFormat != voxlet::CommonFormat::pcmFloat32 || f.interleaved || f.sampleRate != format_.sampleRate ||
      f.channelCount != format_.channelCount) {
    fail("a buffer " + f.description() + " does not fit " + format_.description());
    return;
  }
  std::vector<std::vector<float>> channels(f.channelCount);
  for (std::uint32_t c = 0; c < f.channelCount; ++c) {
    const float* samples = buffer.floatChannel(c);
    channels[c].assign(samples, samples + buffer.frameLength());
  }
  append(std::move(channels));
}

void AudioRecorder::write(std::vector<float> mono) {
  if (closed_.load()) return;
  if (format_.channelCount != 1) {
    fail("a mono block does not fit " + format_.description());
    return;
  }
  std::vector<std::vector<float>> channels(1);
  channels[0] = std::move(mono);
  append(std::move(channels));
}

void AudioRecorder::writeSilence(std::int64_t frames) {
  if (closed_.load() || frames <= 0) return;
  queue_.async([this, frames] {
    if (!file_) return;
    const auto second = static_cast<std::int64_t>(std::max(format_.sampleRate, 1.0));
    const std::vector<float> zeros(static_cast<std::size_t>(std::min(frames, second)), 0.0f);
    const std::vector<const float*> planes(format_.channelCount, zeros.data());
    try {
      for (std::int64_t left = frames; left > 0; left -= static_cast<std::int64_t>(zeros.size())) {
        const auto part = std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()));
        file_->write(planes, static_cast<std::uint32_t>(part));
        written_ += part;
      }
    } catch (const std::exception& e) {
      fail(e.what());
    }
  });
}

void AudioRecorder::append(std::vector<std::vector<float>> channels) {
  queue_.async([this, channels = std::move(channels)] {
    if (!file_ || channels.empty()) return;
    std::vector<const float*> planes;
    for (const auto& c : channels) planes.push_back(c.data());
    try {
      file_->write(planes, static_cast<std::uint32_t>(channels[0].size()));
      written_ += static_cast<std::int64_t>(channels[0].size());
    } catch (const std::exception& e) {
      fail(e.what());
    }
  });
}

void AudioRecorder::fail(const std::string& why) {
  ++failures_;
  if (!logged_.exchange(true)) {
    voxlet::componentLogger<"Corvel", "AudioRecorder">().error(
        "Writing " + url_.filename().string() + " failed: " + why +
        " (later failures of this file are counted, not logged)");
  }
}

void AudioRecorder::close() {
  if (closed_.exchange(true)) return;
  queue_.sync([this] {
    if (!file_) return;
    try {
      file_->close();
    } catch (const std::exception& e) {
      fail(e.what());
    }
    file_.reset();
  });
  if (const int failed = failures_.load(); failed > 0) {
    voxlet::componentLogger<"Corvel", "AudioRecorder">().error(url_.filename().string() + " closed after " +
                                                               std::to_string(failed) + " failed writes");
  }
}

}  // namespace corvel::capture
