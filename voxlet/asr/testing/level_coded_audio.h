// Test recordings whose words are stretches of constant level, and the
// reading of such words back from frame levels, for stand-in recognizer
// models that must transcribe what they are given.
//
// A word with token t is a run of samples of value t / 1000 (t from 1 to 999);
// words are separated by silence (zeros). A stand-in model reads a frame's
// level as the largest magnitude in it, finds words as runs of loud frames
// and gives each the token of its loudest frame, so a word reads the same
// whole or cut by a window edge. Word edges fall on multiples of 160 samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace voxlet::testing {

struct LevelWord {
  double start = 0;     // seconds
  double duration = 0;  // seconds
  int token = 0;        // 1 ... 999
};

inline size_t levelCodedSample(double seconds) { return static_cast<size_t>(std::llround(seconds * 100)) * 160; }

inline std::vector<float> levelCodedAudio(const std::vector<LevelWord>& words, double totalSeconds) {
  std::vector<float> audio(levelCodedSample(totalSeconds), 0.0f);
  for (const auto& w : words) {
    const size_t from = levelCodedSample(w.start);
    const size_t to = std::min(audio.size(), levelCodedSample(w.start + w.duration));
    for (size_t i = from; i < to; ++i) audio[i] = static_cast<float>(w.token) / 1000.0f;
  }
  return audio;
}

// `count` words of `duration` seconds every `spacing` seconds from `first`,
// with tokens that never repeat within 200 words (so windows splice
// unambiguously).
inline std::vector<LevelWord> levelCodedScript(int count, double first, double spacing, double duration,
                                               int firstToken = 101) {
  std::vector<LevelWord> words;
  for (int i = 0; i < count; ++i)
    words.push_back({first + spacing * i, duration, 101 + (firstToken - 101 + i * 7) % 800});
  return words;
}

inline float frameLevel(const float* samples, size_t count) {
  float level = 0;
  for (size_t i = 0; i < count; ++i) level = std::max(level, std::fabs(samples[i]));
  return level;
}

inline constexpr float kLoudLevel = 0.0005f;

// The token of each word (run of loud frames) of a list of frame levels, in order.
inline std::vector<int> levelCodedTokens(const std::vector<float>& levels) {
  std::vector<int> tokens;
  float loudest = 0;
  for (size_t i = 0; i <= levels.size(); ++i) {
    const bool loud = i < levels.size() && levels[i] > kLoudLevel;
    if (loud) loudest = std::max(loudest, levels[i]);
    if (!loud && loudest > 0) {
      tokens.push_back(static_cast<int>(std::lround(loudest * 1000)));
      loudest = 0;
    }
  }
  return tokens;
}

// The text a decoder with "▁w<token>" pieces gives for the words.
inline std::string levelCodedText(const std::vector<LevelWord>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "w" : " w") + std::to_string(w.token);
  return text;
}

}  // namespace voxlet::testing
