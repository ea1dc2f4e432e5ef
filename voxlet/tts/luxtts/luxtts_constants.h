// The constants every part of the LuxTts engine shares, and its one error
// type. LuxTts speaks English text in the voice of a short prompt recording by
// flow matching: a text encoder, a flow decoder run four times and a
// fixed-length vocoder. Nothing here is read from a file.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace voxlet::tts {

struct LuxTtsConstants {
  static constexpr int melSampleRate = 24000;
  static constexpr int outputSampleRate = 48000;
  static constexpr int nFFT = 1024;
  static constexpr int hopLength = 256;
  static constexpr int nMels = 100;
  static constexpr float logMelFloor = 1e-7f;
  static constexpr float featScale = 0.1f;
  static constexpr int maxTokens = 256;
  static constexpr int maxFrames = 1024;
  static constexpr int featDim = 100;
  static constexpr int numSteps = 4;
  static constexpr double tShift = 0.5;
  static constexpr float guidanceScale = 3.0f;
  static constexpr float defaultSpeed = 1.0f;
  static constexpr float targetRms = 0.1f;
  static constexpr double maxPromptSeconds = 5.0;
  static constexpr std::array<int, 2> vocoderBuckets{282, 555};
  static constexpr int hop48k = 512;
  static constexpr uint64_t defaultSeed = 42;
};

class LuxTtsError : public std::runtime_error {
 public:
  enum class Kind {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    tokenizerFailed,
    invalidPromptAudio,
    inputTooLong,
    degenerateDuration,
    inferenceFailed,
    notInitialized,
  };

  static LuxTtsError downloadFailed(const std::string& detail);
  static LuxTtsError modelFileNotFound(const std::string& path);
  static LuxTtsError corruptedModel(const std::string& path, const std::string& underlying);
  static LuxTtsError tokenizerFailed(const std::string& detail);
  static LuxTtsError invalidPromptAudio(const std::string& detail);
  static LuxTtsError inputTooLong(const std::string& detail);
  static LuxTtsError degenerateDuration(int64_t featuresLength, int64_t tokensCount);
  static LuxTtsError inferenceFailed(const std::string& stage, const std::string& underlying);
  static LuxTtsError notInitialized();

  Kind kind() const { return kind_; }

 private:
  LuxTtsError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

}  // namespace voxlet::tts
