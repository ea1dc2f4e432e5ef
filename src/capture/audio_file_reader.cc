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

// The first frame at `seconds` of a file of `length` frames, as every reader here counts it.
std::int64_t frameAt(double seconds, double rate, std::int64_t length) {
  const double fileSeconds = static_cast<double>(length) / rate;
  return static_cast<std::int64_t>(std::round(std::max(0.0, rate * std::min(fileSeconds, seconds))));
}

// Reads the stretch chunk by chunk until it ends or `chunk` returns false;
// returns the file's rate.
double forEachMonoChunk(const std::filesystem::path& url, double start, double duration,
                        const std::function<void(std::int64_t)>& reserve,
                        const std::function<bool(const std::vector<float>&)>& chunk,
                        const std::function<void(double, std::int64_t)>& known) {
  voxlet::AudioFile file(url);
  const auto& format = file.processingFormat();
  const double rate = format.sampleRate;
  const std::int64_t length = file.length();
  known(rate, length);
  const std::int64_t first = frameAt(start, rate, length);
  const std::int64_t end = std::min(length, frameAt(start + duration, rate, length));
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
    if (!chunk(mono)) break;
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
      [&](const std::vector<float>& chunk) {
        out.samples.insert(out.samples.end(), chunk.begin(), chunk.end());
        return true;
      },
      [](double, std::int64_t) {});
  return out;
}

void monoWindows(const std::filesystem::path& url, double length, double step,
                 const std::function<bool(double, const MonoSamples&)>& window) {
  if (!(step > 0) || !(length >= step)) return;
  double rate = 0;
  std::int64_t frames = 0;
  // `held` holds the file from frame `heldFrom` on: the current window and
  // what has been read of the next ones.
  std::vector<float> held;
  std::int64_t heldFrom = 0;
  // One window buffer for all: fresh pages for every two-minute window cost
  // more than the copying.
  MonoSamples w;
  int index = 0;
  bool more = true;
  // Hands on every window that the frames read so far complete (all that
  // remain when the file has ended); false once no window is wanted.
  const auto emit = [&](bool ended) {
    while (more) {
      const double start = index * step;
      const double fileSeconds = static_cast<double>(frames) / rate;
      if (!(fileSeconds > start)) return more = false;
      const std::int64_t first = frameAt(start, rate, frames);
      const std::int64_t end = std::min(frames, frameAt(start + length, rate, frames));
      const std::int64_t readTo = heldFrom + static_cast<std::int64_t>(held.size());
      if (readTo < end && !ended) return true;
      w.rate = rate;
      const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(first - heldFrom, 0, readTo - heldFrom));
      const auto to = static_cast<std::size_t>(std::clamp<std::int64_t>(end - heldFrom, 0, readTo - heldFrom));
      w.samples.assign(held.begin() + static_cast<std::ptrdiff_t>(from), held.begin() + static_cast<std::ptrdiff_t>(to));
      const bool last = fileSeconds <= start + step;
      more = window(start, w) && !last;
      ++index;
      // What the next window no longer needs goes.
      const std::int64_t next = frameAt(index * step, rate, frames);
      const auto drop = static_cast<std::size_t>(std::clamp<std::int64_t>(next - heldFrom, 0, readTo - heldFrom));
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
      heldFrom += static_cast<std::int64_t>(drop);
    }
    return false;
  };
  forEachMonoChunk(
      url, 0, std::numeric_limits<double>::max(), [](std::int64_t) {},
      [&](const std::vector<float>& chunk) {
        held.insert(held.end(), chunk.begin(), chunk.end());
        return emit(false);
      },
      [&](double r, std::int64_t n) {
        rate = r;
        frames = n;
        const auto most = static_cast<std::size_t>(std::clamp(r * length, 0.0, static_cast<double>(n)));
        held.reserve(most + kChunk);
        w.samples.reserve(most);
      });
  if (more && rate > 0) emit(true);
}

std::vector<float> envelope(const std::filesystem::path& url) {
  std::optional<core::Sidecars::EnvelopeBuilder> builder;
  forEachMonoChunk(
      url, 0, std::numeric_limits<double>::max(), [](std::int64_t) {},
      [&](const std::vector<float>& chunk) {
        builder->add(chunk);
        return true;
      },
      [&](double rate, std::int64_t) { builder.emplace(rate); });
  return builder ? builder->envelope() : std::vector<float>{};
}

}  // namespace corvel::capture::AudioFileReader
