// The multilingual Chatterbox engine's fixed numbers and language lists, and
// the one error type of both Chatterbox engines (multilingual and Nano).
//
// ChatterboxError carries its user-facing English description as what();
// kind() tells the cases apart and the payload accessors give what each case
// carries. Everything here is immutable and callable from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

namespace voxlet::tts {

struct ChatterboxConstants {
  static constexpr int sampleRate = 24000;
  static constexpr int samplesPerMelFrame = 480;
  static constexpr int prefillLength = 256;
  static constexpr int maxContext = 1024;
  static constexpr int hiddenSize = 1024;
  static constexpr int layerCount = 30;
  static constexpr int kvHeads = 16;
  static constexpr int headDim = 64;
  static constexpr int condLength = 34;
  static constexpr int textVocabSize = 2454;
  static constexpr int startTextToken = 255;
  static constexpr int stopTextToken = 0;
  static constexpr int startSpeechToken = 6561;
  static constexpr int stopSpeechToken = 6562;
  static constexpr int speechVocabSize = 6561;
  static constexpr int outputVocabSize = 8194;
  static constexpr int flowTokenBucket = 500;
  static constexpr int melFrameBucket = 1000;
  static constexpr int hiftHarmonics = 9;
  static constexpr float cfgWeight = 0.5f;
  static constexpr float temperature = 0.8f;
  static constexpr float repetitionPenalty = 2.0f;
  static constexpr float minP = 0.05f;
  static constexpr float topP = 1.0f;
  static constexpr int maxNewTokens = 1000;
  static constexpr const char* defaultLanguage = "en";
  static constexpr const char* defaultVoice = "default";
  // Values in one layer's key (or value) cache: a batch of two sequences
  // (conditional and unconditional), kvHeads × maxContext × headDim each.
  static constexpr int64_t layerElements = int64_t{2} * kvHeads * maxContext * headDim;

  static const std::set<std::string>& supportedLanguages();
  static const std::set<std::string>& unsupportedLanguages();
};

class ChatterboxError : public std::runtime_error {
 public:
  enum class Kind {
    downloadFailed,
    modelNotFound,
    malformedAsset,
    unsupportedLanguage,
    textTooLong,
    generationTooLong,
    processingFailed
  };

  static ChatterboxError downloadFailed(const std::string& message);
  static ChatterboxError modelNotFound(const std::string& name);
  static ChatterboxError malformedAsset(const std::string& message);
  static ChatterboxError unsupportedLanguage(const std::string& language);
  static ChatterboxError textTooLong(int tokens, int max);
  static ChatterboxError generationTooLong(int tokens, int max);
  static ChatterboxError processingFailed(const std::string& message);

  Kind kind() const { return kind_; }
  // The message, name or language code of the cases that carry one.
  const std::string& detail() const { return detail_; }
  // The two numbers of textTooLong and generationTooLong.
  int tokens() const { return tokens_; }
  int max() const { return max_; }

 private:
  ChatterboxError(Kind kind, const std::string& description, std::string detail, int tokens = 0, int max = 0)
      : std::runtime_error(description), kind_(kind), detail_(std::move(detail)), tokens_(tokens), max_(max) {}
  Kind kind_;
  std::string detail_;
  int tokens_;
  int max_;
};

}  // namespace voxlet::tts
