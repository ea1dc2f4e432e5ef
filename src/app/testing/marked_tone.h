// A recording whose every place can be told from its sound, for the tests
// and benchmarks of playback: second k of the file is 0.1 s of silence, then
// a tone of `frequency(k)` with a little noise under it. What a player gave
// its output is checked against the file: the pitch tells which second is
// heard and whether the pitch was kept, the tone's onsets tell when each
// second began on the host clock, and the noise (different everywhere) lines
// sound up with the file to the sample at rate 1.
//
// Also: the sound an output was given laid out on the host clock as a
// device plays it, the strongest frequency of a stretch of it, and the
// model's playhead recorded against the host clock.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/app/app_model.h"
#include "src/base/observable.h"
#include "src/platform/audio/audio_backend.h"
#include "src/platform/audio/file_audio_backend.h"

namespace corvel::app::testing {

struct MarkedTone {
  static constexpr int rate = 48'000;
  static constexpr double gap = 0.1;
  static constexpr float level = 0.5f;

  static double frequency(std::int64_t second) { return 300.0 + 50.0 * static_cast<double>(second % 16); }

  static float sample(std::int64_t i) {
    const std::int64_t second = i / rate;
    const double within = static_cast<double>(i % rate) / rate;
    if (within < gap) return 0.0f;
    // A hash of the index: the same noise at the same place in every file.
    std::uint64_t h = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    const double noise = static_cast<double>(h & 0xFFFF) / 32768.0 - 1.0;
    return static_cast<float>(level * std::sin(2 * std::numbers::pi * frequency(second) * within) + 0.05 * noise);
  }

  // `seconds` of it as a mono 48 kHz AAC file, encoded by ffmpeg as the
  // recorder's files are; false when ffmpeg fails.
  static bool writeAac(const std::filesystem::path& file, double seconds) {
    const std::string command = "ffmpeg -v error -y -f f32le -ar 48000 -ac 1 -i - -c:a aac -b:a 96k '" +
                                file.string() + "' >/dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return false;
    const auto total = static_cast<std::int64_t>(seconds * rate);
    std::vector<float> chunk;
    bool written = true;
    for (std::int64_t at = 0; at < total && written; at += rate) {
      chunk.clear();
      for (std::int64_t i = at; i < std::min(total, at + rate); ++i) chunk.push_back(sample(i));
      written = std::fwrite(chunk.data(), sizeof(float), chunk.size(), pipe) == chunk.size();
    }
    return ::pclose(pipe) == 0 && written;
  }

  static std::vector<float> samples(double from, double seconds) {
    std::vector<float> out;
    const auto first = static_cast<std::int64_t>(std::llround(from * rate));
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(seconds * rate); ++i) out.push_back(sample(first + i));
    return out;
  }
};

// Sound as the device plays it: each block from the later of its start time
// and its hand-over, plus the output's latency, or right after the block
// before; silence between.
struct HeardSound {
  double start = 0;  // host time of the first sample heard
  std::vector<float> samples;

  double end() const { return start + static_cast<double>(samples.size()) / MarkedTone::rate; }
  // Index of the sample heard at host time `t`.
  std::int64_t at(double t) const { return std::llround((t - start) * MarkedTone::rate); }
};

// Only the blocks handed over from `since` until before `until` count, and
// only what is heard before `until`.
inline HeardSound heard(const std::vector<platform::FileAudioBackend::PlayedBlock>& blocks, double latency,
                        double since, double until = INFINITY) {
  HeardSound out;
  bool first = true;
  for (const auto& b : blocks) {
    if (b.scheduledAt < since || b.scheduledAt >= until || b.samples.empty()) continue;
    const double at = std::max(b.startHost.value_or(b.scheduledAt), b.scheduledAt) + latency;
    if (first) {
      out.start = at;
      first = false;
    } else {
      const auto place = out.at(at);
      if (place > static_cast<std::int64_t>(out.samples.size())) out.samples.resize(static_cast<std::size_t>(place), 0);
    }
    out.samples.insert(out.samples.end(), b.samples.begin(), b.samples.end());
  }
  // A stream stopped at `until` is heard no further.
  if (!first && std::isfinite(until) && out.at(until) < static_cast<std::int64_t>(out.samples.size())) {
    out.samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, out.at(until))));
  }
  return out;
}

// The energy of `sound` (at `rate`) at one frequency (Goertzel).
inline double powerAt(std::span<const float> sound, double frequency, double rate) {
  const double c = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double s1 = 0;
  double s2 = 0;
  for (float x : sound) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The frequency between `low` and `high` (1 Hz steps) with the most energy.
inline double dominantFrequency(std::span<const float> sound, double low = 100, double high = 3000) {
  double best = 0;
  double bestPower = -1;
  for (double f = low; f <= high; f += 1) {
    const double power = powerAt(sound, f, MarkedTone::rate);
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

// Indices where the tone comes back after its silence: the first 2 ms
// stretch above a third of the level after at least 30 ms below a tenth.
inline std::vector<std::int64_t> toneOnsets(const std::vector<float>& sound) {
  constexpr std::size_t frame = MarkedTone::rate / 500;
  std::vector<std::int64_t> out;
  int quiet = 0;
  for (std::size_t at = 0; at + frame <= sound.size(); at += frame) {
    double sum = 0;
    for (std::size_t i = at; i < at + frame; ++i) sum += static_cast<double>(sound[i]) * sound[i];
    const double rms = std::sqrt(sum / frame);
    if (rms < MarkedTone::level * 0.1) {
      ++quiet;
    } else {
      if (rms > MarkedTone::level / 3 && quiet >= 15) out.push_back(static_cast<std::int64_t>(at));
      if (rms > MarkedTone::level / 3) quiet = 0;
    }
  }
  return out;
}

// The lag (in samples) at which `probe` best matches `within`.
inline std::int64_t bestLag(std::span<const float> probe, std::span<const float> within) {
  std::int64_t best = 0;
  double bestScore = -1e300;
  for (std::size_t lag = 0; lag + probe.size() <= within.size(); ++lag) {
    double score = 0;
    for (std::size_t i = 0; i < probe.size(); ++i) score += static_cast<double>(probe[i]) * within[lag + i];
    if (score > bestScore) {
      bestScore = score;
      best = static_cast<std::int64_t>(lag);
    }
  }
  return best;
}

// The model's playhead against the host clock, one pair per change.
class PlayheadLog {
 public:
  explicit PlayheadLog(const AppModel& model)
      : model_(model), sub_(model.playhead().subscribe([this] {
          points_.emplace_back(platform::hostTimeNow(), model_.playhead().get());
        })) {}

  // The playhead at host time `t`, between the two changes around it (or
  // carried on from the last two); none before two changes.
  std::optional<double> at(double t) const {
    if (points_.size() < 2) return std::nullopt;
    auto hi = std::upper_bound(points_.begin(), points_.end(), t,
                               [](double v, const std::pair<double, double>& p) { return v < p.first; });
    if (hi == points_.begin()) ++hi;
    if (hi == points_.end()) --hi;
    const auto lo = hi - 1;
    if (hi->first == lo->first) return lo->second;
    return lo->second + (t - lo->first) * (hi->second - lo->second) / (hi->first - lo->first);
  }
  // The host time at which the playhead passed `place`: on the last rising
  // stretch between two changes that holds it (or carried on from the last
  // two changes); none when no stretch does.
  std::optional<double> hostAt(double place) const {
    for (std::size_t i = points_.size(); i-- > 1;) {
      const auto& [h0, p0] = points_[i - 1];
      const auto& [h1, p1] = points_[i];
      if (p1 > p0 && p0 <= place && place <= p1) return h0 + (place - p0) * (h1 - h0) / (p1 - p0);
    }
    if (points_.size() < 2) return std::nullopt;
    const auto& [h0, p0] = points_[points_.size() - 2];
    const auto& [h1, p1] = points_.back();
    if (!(p1 > p0) || place < p1) return std::nullopt;
    return h0 + (place - p0) * (h1 - h0) / (p1 - p0);
  }
  const std::vector<std::pair<double, double>>& points() const { return points_; }

 private:
  const AppModel& model_;
  std::vector<std::pair<double, double>> points_;
  base::Subscription sub_;
};

// For each tone onset heard, how far (host seconds) the sound was from the
// playhead: positive when the sound came after the playhead passed that place.
inline std::vector<double> onsetLags(const HeardSound& sound, const PlayheadLog& playhead, double rate) {
  std::vector<double> out;
  for (const auto index : toneOnsets(sound.samples)) {
    const double host = sound.start + static_cast<double>(index) / MarkedTone::rate;
    const auto p = playhead.at(host);
    if (!p) continue;
    const double place = std::round(*p - MarkedTone::gap) + MarkedTone::gap;
    out.push_back((*p - place) / rate);
  }
  return out;
}

}  // namespace corvel::app::testing
