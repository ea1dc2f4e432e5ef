// The Cohere engine's fixed numbers, its fourteen languages with their
// decoder prompts, and its error type.
//
// Cohere Transcribe is an audio encoder and a text decoder whose key/value
// cache lives outside the model. Everything here is constant; the language
// functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

struct CohereAsrConfig {
  static constexpr int sampleRate = 16000;
  static constexpr float maxAudioSeconds = 35.0f;
  static constexpr int maxSamples = 560000;  // one encoder pass, and one long-audio window
  static constexpr float chunkOverlapSeconds = 5.0f;
  static constexpr float chunkHopSeconds = 30.0f;
  static constexpr int vocabSize = 16384;
  static constexpr int encoderHiddenSize = 1280;
  static constexpr int decoderHiddenSize = 1024;
  static constexpr int numEncoderLayers = 48;
  static constexpr int numDecoderLayers = 8;
  static constexpr int numDecoderHeads = 8;
  static constexpr int headDim = 128;
  static constexpr int maxSeqLen = 108;  // decoder positions the cache holds
  static constexpr int numMelBins = 128;

  // The model's front-end values (see CohereMelSpectrogram).
  struct MelSpec {
    static constexpr int nFFT = 512;
    static constexpr int hopLength = 160;
    static constexpr int nMels = 128;
    static constexpr float fMin = 0.0f;
    static constexpr float fMax = 8000.0f;
    static constexpr float preemphasis = 0.97f;
  };

  struct SpecialTokens {
    static constexpr int unkToken = 0;
    static constexpr int noSpeechToken = 1;
    static constexpr int padToken = 2;
    static constexpr int eosToken = 3;
    static constexpr int startToken = 4;
    static constexpr int pnc = 5;
    static constexpr int startOfContext = 7;
    static constexpr int noitn = 9;
    static constexpr int notimestamp = 11;
    static constexpr int nodiarize = 13;
    static constexpr int emoUndefined = 16;
    static constexpr int wordBoundary = 13764;
  };

  enum class Language {
    english, french, german, spanish, italian, portuguese, dutch,
    polish, greek, arabic, japanese, chinese, vietnamese, korean,
  };
};

using CohereLanguage = CohereAsrConfig::Language;

// All fourteen, English first and Korean last.
const std::vector<CohereLanguage>& allCohereLanguages();
// "en", "fr", ...; construction matches case-sensitively and gives nothing otherwise.
std::string_view rawValue(CohereLanguage language);
std::optional<CohereLanguage> cohereLanguageFromRawValue(std::string_view text);
std::string_view englishName(CohereLanguage language);
int tokenId(CohereLanguage language);
// The ten ids fed before generation: word boundary, start of context, start,
// emotion undefined, the language twice, punctuation, no ITN, no timestamps,
// no diarization.
std::array<int64_t, 10> promptSequence(CohereLanguage language);

class CohereAsrError : public std::runtime_error {
 public:
  enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

  static CohereAsrError modelNotFound(const std::string& m) { return {Kind::modelNotFound, "Model not found: ", m}; }
  static CohereAsrError encodingFailed(const std::string& m) { return {Kind::encodingFailed, "Encoding failed: ", m}; }
  static CohereAsrError decodingFailed(const std::string& m) { return {Kind::decodingFailed, "Decoding failed: ", m}; }
  static CohereAsrError invalidInput(const std::string& m) { return {Kind::invalidInput, "Invalid input: ", m}; }
  static CohereAsrError generationFailed(const std::string& m) {
    return {Kind::generationFailed, "Generation failed: ", m};
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  CohereAsrError(Kind kind, const char* prefix, const std::string& message)
      : std::runtime_error(prefix + message), kind_(kind), message_(message) {}
  Kind kind_;
  std::string message_;
};

}  // namespace voxlet
