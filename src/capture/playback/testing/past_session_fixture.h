// Stored sessions for the playback tests, written by the recording road's
// own writers: session.json through the session store, audio.m4a through the
// AAC writer (48 kHz mono noise, seeded, so a cross-correlation has one sharp
// peak) and video.mov through the H.264 writer (frame i is grey level
// 16 + 8 × (i mod 28), so a picture tells which frame it is).
#pragma once

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "src/core/session/session_store.h"
#include "src/platform/media/aac_file_writer.h"
#include "src/platform/media/video_file_writer.h"

namespace corvel::capture::testing {

inline std::vector<float> noise(std::size_t count, float amplitude, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> out(count);
  for (auto& v : out) v = d(random);
  return out;
}

// Noise below about 2 kHz: a perceptual codec keeps its waveform, so a
// cross-correlation through Opus still has one sharp peak.
inline std::vector<float> lowNoise(std::size_t count, float amplitude, unsigned seed = 11) {
  auto out = noise(count, 1.0f, seed);
  float a = 0, b = 0;
  for (auto& v : out) {
    a += 0.25f * (v - a);
    b += 0.25f * (a - b);
    v = b;
  }
  double sum = 0;
  for (float v : out) sum += static_cast<double>(v) * v;
  const auto scale = static_cast<float>(amplitude / std::sqrt(sum / static_cast<double>(out.size()) + 1e-20));
  for (auto& v : out) v *= scale;
  return out;
}

// Two steady tones (440 Hz and 1 kHz): a stretch keeps their level, as it
// does not keep the level of noise.
inline std::vector<float> tones(std::size_t count, float amplitude) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 48'000.0;
    out[i] = static_cast<float>(amplitude * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 1000 * t)));
  }
  return out;
}

inline void writeAudio(const std::filesystem::path& file, const std::vector<float>& samples) {
  platform::AacFileWriter writer(file, 48'000, 1, 192'000);
  for (std::size_t at = 0; at < samples.size(); at += 4096) {
    const float* channel = samples.data() + at;
    writer.write(std::span<const float* const>(&channel, 1),
                 static_cast<std::uint32_t>(std::min<std::size_t>(4096, samples.size() - at)));
  }
  writer.close();
}

inline int greyOf(int frame) { return 16 + 8 * (frame % 28); }

inline void writeVideo(const std::filesystem::path& file, double seconds, int width = 640, int height = 360,
                       int rate = 30) {
  platform::VideoFileSettings settings;
  settings.width = width;
  settings.height = height;
  settings.bitRate = 2'000'000;
  settings.expectedFrameRate = rate;
  platform::VideoFileWriter writer(file, settings);
  const int frames = static_cast<int>(std::lround(seconds * rate));
  for (int i = 0; i < frames; ++i) {
    std::optional<platform::VideoFileWriter::Picture> picture;
    while (!(picture = writer.takePicture())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto& image = picture->image;
    for (int y = 0; y < image.height; ++y) std::memset(image.planes[0] + y * image.strides[0], greyOf(i), image.width);
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < image.height / 2; ++y) std::memset(image.planes[p] + y * image.strides[p], 128, image.width / 2);
    }
    writer.append(*picture, static_cast<double>(i) / rate);
  }
  writer.finish();
}

struct StoredSession {
  std::string folder;
  std::vector<float> sound;  // what audio.m4a was written from (low noise, RMS 0.15)
};

// A completed session of `seconds` under `root`, with sound and (optionally) a movie.
// `sound` (48 kHz) replaces the default low noise when given.
inline StoredSession writeSession(const std::filesystem::path& root, const std::string& folder, double seconds,
                                  bool withVideo, bool completed = true, std::vector<float> sound = {}) {
  std::filesystem::create_directories(root / folder);
  core::SessionData data;
  data.title = folder;
  data.isCompleted = completed;
  data.duration = seconds;
  core::SessionStore(root).save(data, root / folder);
  if (sound.empty()) sound = lowNoise(static_cast<std::size_t>(seconds * 48'000), 0.15f);
  StoredSession s{folder, std::move(sound)};
  writeAudio(root / folder / core::SessionStore::audioFile, s.sound);
  if (withVideo) writeVideo(root / folder / core::SessionStore::videoFile, seconds);
  return s;
}

}  // namespace corvel::capture::testing

namespace corvel::capture::testing {

// The shift of `got` against `reference` (got[i] ≈ reference[i + lag]) with
// the highest normalised correlation, over lags -maxLag…maxLag.
inline int bestLag(const std::vector<float>& got, const std::vector<float>& reference, std::size_t refStart,
                   int maxLag, double* peak = nullptr) {
  int best = 0;
  double bestValue = -2;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double dot = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto j = static_cast<std::ptrdiff_t>(refStart + i) + lag;
      if (j < 0 || j >= static_cast<std::ptrdiff_t>(reference.size())) continue;
      const double r = reference[static_cast<std::size_t>(j)];
      dot += got[i] * r;
      a += static_cast<double>(got[i]) * got[i];
      b += r * r;
    }
    const double value = a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0;
    if (value > bestValue) {
      bestValue = value;
      best = lag;
    }
  }
  if (peak) *peak = bestValue;
  return best;
}

inline double rmsDb(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, v.size());
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return to > from ? 10 * std::log10(sum / static_cast<double>(to - from) + 1e-20) : -200;
}

}  // namespace corvel::capture::testing
