// The fixed numbers of the Supertonic3 engine (audio rate, latent geometry,
// voice style shapes, text positions, default synthesis settings, chunk
// lengths, languages) and its one error type, whose what() is the
// user-facing English description. Constants and message building only.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::tts {

namespace Supertonic3Constants {
inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
inline constexpr int textTFixed = 128;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int maxChunkLengthCJK = 57;
// In the order the unsupported-language message lists them.
const std::vector<std::string>& availableLanguages();
const std::set<std::string>& cjkLanguages();
bool isAvailableLanguage(const std::string& code);
}  // namespace Supertonic3Constants

class Supertonic3Error : public std::runtime_error {
 public:
  enum class Kind {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedLanguage,
    voiceStyleLoadFailed,
    voiceStyleShapeMismatch,
    unicodeIndexerLoadFailed,
    configLoadFailed,
    textTooLong,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    emptyText,
    invalidArgument,
  };

  static Supertonic3Error modelFileNotFound(const std::string& file);
  static Supertonic3Error corruptedModel(const std::string& file, const std::string& underlying);
  static Supertonic3Error downloadFailed(const std::string& detail);
  static Supertonic3Error unsupportedLanguage(const std::string& code);
  static Supertonic3Error voiceStyleLoadFailed(const std::string& path, const std::string& underlying);
  static Supertonic3Error voiceStyleShapeMismatch(const std::string& component, const std::vector<int64_t>& expected,
                                                  const std::vector<int64_t>& got);
  static Supertonic3Error unicodeIndexerLoadFailed(const std::string& detail);
  static Supertonic3Error configLoadFailed(const std::string& detail);
  static Supertonic3Error textTooLong(int64_t charCount, int64_t maxLength);
  static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& underlying);
  static Supertonic3Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                             const std::string& got);
  static Supertonic3Error notInitialized();
  static Supertonic3Error emptyText();
  // A caller's argument outside what the engine can honour (a step count
  // below 1, a silence that is not finite or too long). Speed is never
  // refused: one at or below 0.05 counts as 0.05, and a NaN or infinite one
  // leaves every duration at its 0.05 s floor.
  static Supertonic3Error invalidArgument(const std::string& detail);

  Kind kind() const { return kind_; }

 private:
  Supertonic3Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

}  // namespace voxlet::tts
