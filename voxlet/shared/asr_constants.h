// Fixed audio and model geometry shared by the Parakeet-family recognizers.
#pragma once

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// Gathers the audio and model geometry the recognizers share, plus a test for tokens that end a
// sentence. The numbers depend on one another and must change together: a mel hop of 160 samples
// times a subsampling of 8 gives 1280 samples per encoder frame, 1280 / 16000 gives 0.08 s, and 15
// s at 16000 Hz gives 240000 samples. The helpers derive frame counts, minimum lengths and
// punctuation ids from these constants.
struct ASRConstants {
  static constexpr int sampleRate = 16000;
  static constexpr double maxDurationSeconds = 15;
  static constexpr int maxModelSamples = 240000;
  static constexpr double minimumAudioDurationSeconds = 0.3;
  static constexpr int melHopSize = 160;
  static constexpr int encoderSubsampling = 8;
  static constexpr int encoderHiddenSize = 1024;
  static constexpr int decoderHiddenSize = 640;
  static constexpr int samplesPerEncoderFrame = 1280;
  static constexpr double secondsPerEncoderFrame = 0.08;
  static constexpr double highWERThreshold = 0.15;
  static constexpr std::string_view sentencePieceWordBoundary = "\u2581";
  static constexpr char32_t sentencePieceWordBoundaryScalar = U'\u2581';
  static constexpr int standardOverlapFrames = 25;
  static constexpr int duplicateFrameTolerance = 25;
  static constexpr float minConfidence = 0.1f;
  static constexpr float maxConfidence = 1.0f;
  static inline const std::vector<int> punctuationTokens{7883, 7956, 8020};
  static inline const std::set<std::string> sentenceFinalPunctuation{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};

  // ceil(samples / 1280) in double precision.
  static int64_t calculateEncoderFrames(int64_t samples) {
    // Rounding up counts a partly filled last frame: 16000 samples are 12.5 frames and give 13,
    // while 0 samples give 0.
    return static_cast<int64_t>(std::ceil(static_cast<double>(samples) / samplesPerEncoderFrame));
  }
  // sampleRate × 0.3, truncated toward zero.
  static int64_t minimumRequiredSamples(double forSampleRate) {
    return static_cast<int64_t>(forSampleRate * minimumAudioDurationSeconds);
  }

  // Ids whose token, less one leading word mark (or else one leading space),
  // is sentence-final punctuation. Works over any id-to-text map.
  template <class Vocabulary>
  static std::set<int> punctuationTokenIds(const Vocabulary& vocabulary) {
    // A set, so ids come out sorted and usable for membership tests.
    std::set<int> ids;
    for (const auto& [id, token] : vocabulary) {
      std::string_view rest = token;
      if (rest.starts_with(sentencePieceWordBoundary))
        rest.remove_prefix(sentencePieceWordBoundary.size());
      else if (rest.starts_with(' '))
        rest.remove_prefix(1);
      // The whole remainder must match, so a word mark followed by "?" counts but "?!" does not.
      if (sentenceFinalPunctuation.count(std::string(rest))) ids.insert(static_cast<int>(id));
    }
    return ids;
  }
};

}  // namespace voxlet
