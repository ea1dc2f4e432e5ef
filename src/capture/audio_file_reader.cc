#include "src/capture/audio_file_reader.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "src/core/session/sidecars.h"
#include "voxlet/shared/audio_file.h"

namespace corvel::capture::AudioFileReader {
namespace {

constexpr std::uint32_t kChunk = 65536;

// Reads the stretch chunk by chunk; returns the file's rate.
double forEachMonoChunk(const std::filesystem::path& url, double start, double duration,
                        const std::function<void(std::int64_t)>& reserve,
                        const std::function<void(const std::vector<float>&)>& chunk,
                        const std::function<void(double)>& rateKnown) {
  voxlet::AudioFile file(url);
  const auto& format = file.processingFormat();
  const double rate = format.sampleRate;
  rateKnown(rate);
  const std::int64_t length = file.length();
  const double fileSeconds = static_cast<double>(length) / rate;
  const auto frameAt = [&](double seconds) {
    return static_cast<std::int64_t>(std::round(std::max(0.0, rate * std::min(fileSeconds, seconds))));
  };
  const std::int64_t first = frameAt(start);
  const std::int64_t end = std::min(length, frameAt(start + duration));
  if (first >= end) return rate;

  voxlet::AudioPCMBuffer buffer(format, kChunk);
  // Frames before the stretch are decoded and passed over.
  for (std::int64_t skipped = 0; skipped < first;) {
    file.read(buffer, static_cast<std::uint32_t>(std::min<std::int64_t>(kChunk, first - skipped)));
    if (buffer.frameLength() == 0) return rate;
    skipped += buffer.frameLength();
  }
  std::int64_t left = end - first;
  reserve(left);
  const std::uint32_t channels = format.channelCount;
  const float scale = 1.0f / static_cast<float>(channels);
  std::vector<float> mono;
  mono.reserve(kChunk);
  while (left > 0) {
    file.read(buffer, static_cast<std::uint32_t>(std::min<std::int64_t>(left, kChunk)));
    const std::uint32_t n = buffer.frameLength();
    if (n == 0 || !buffer.floatChannel(0)) break;
    mono.assign(buffer.floatChannel(0), buffer.floatChannel(0) + n);
    for (std::uint32_t c = 1; c < channels; ++c) {
      const float* in = buffer.floatChannel(c);
      for (std::uint32_t i = 0; i < n; ++i) mono[i] += in[i];
    }
    if (channels > 1) {
      for (auto& v : mono) v *= scale;
    }
    chunk(mono);
    left -= n;
  }
  return rate;
}

}  // namespace

double duration(const std::filesystem::path& url) {
  voxlet::AudioFile file(url);
  return static_cast<double>(file.length()) / file.processingFormat().sampleRate;
}

MonoSamples monoSamples(const std::filesystem::path& url, double start, double duration) {
  MonoSamples out;
  out.rate = forEachMonoChunk(
      url, start, duration, [&](std::int64_t frames) { out.samples.reserve(static_cast<std::size_t>(frames)); },
      [&](const std::vector<float>& chunk) { out.samples.insert(out.samples.end(), chunk.begin(), chunk.end()); },
      [](double) {});
  return out;
}

std::vector<float> envelope(const std::filesystem::path& url) {
  std::optional<core::Sidecars::EnvelopeBuilder> builder;
  forEachMonoChunk(
      url, 0, std::numeric_limits<double>::max(), [](std::int64_t) {},
      [&](const std::vector<float>& chunk) { builder->add(chunk); }, [&](double rate) { builder.emplace(rate); });
  return builder ? builder->envelope() : std::vector<float>{};
}

}  // namespace corvel::capture::AudioFileReader
