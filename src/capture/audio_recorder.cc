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
  const auto second = static_cast<std::int64_t>(std::max(format_.sampleRate, 1.0));
  for (std::int64_t left = frames; left > 0 && !closed_.load(); left -= second) {
    const auto part = std::min(left, second);
    if (!admit(part)) return;
    queue_.async([this, part, second] {
      if (file_) {
        if (zeros_.empty()) zeros_.assign(static_cast<std::size_t>(second), 0.0f);
        const std::vector<const float*> planes(format_.channelCount, zeros_.data());
        try {
          file_->write(planes, static_cast<std::uint32_t>(part));
          written_ += part;
        } catch (const std::exception& e) {
          fail(e.what());
        }
      }
      settle(part);
    });
  }
}

void AudioRecorder::append(std::vector<std::vector<float>> channels) {
  if (channels.empty() || channels[0].empty()) return;
  const auto frames = static_cast<std::int64_t>(channels[0].size());
  if (!admit(frames)) return;
  queue_.async([this, frames, channels = std::move(channels)] {
    if (file_) {
      std::vector<const float*> planes;
      for (const auto& c : channels) planes.push_back(c.data());
      try {
        file_->write(planes, static_cast<std::uint32_t>(frames));
        written_ += frames;
      } catch (const std::exception& e) {
        fail(e.what());
      }
    }
    settle(frames);
  });
}

bool AudioRecorder::admit(std::int64_t frames) {
  const auto bound = static_cast<std::int64_t>(maxUnwrittenSeconds * format_.sampleRate);
  std::unique_lock lock(heldLock_);
  // A hand-over larger than the bound alone still goes, once nothing is held.
  caughtUp_.wait(lock, [&] { return closed_.load() || unwritten_ == 0 || unwritten_ + frames <= bound; });
  if (closed_.load()) return false;
  unwritten_ += frames;
  return true;
}

void AudioRecorder::settle(std::int64_t frames) {
  {
    std::lock_guard lock(heldLock_);
    unwritten_ -= frames;
  }
  caughtUp_.notify_all();
}

std::int64_t AudioRecorder::unwrittenFrames() const {
  std::lock_guard lock(heldLock_);
  return unwritten_;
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
  {
    // Under the lock, so that a writer waiting to hand over sees it.
    std::lock_guard lock(heldLock_);
    if (closed_.exchange(true)) return;
  }
  caughtUp_.notify_all();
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
