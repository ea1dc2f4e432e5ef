// The fixed vocabulary of the Doveruv synthesis engine: its constants, the
// phoneme symbol table that turns a phoneme string into token ids, its two
// model sizes and its error. Constants and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::tts {

enum class DoveruvVariant { micro, nano };

const std::vector<DoveruvVariant>& allDoveruvVariants();
// "micro" or "nano": the raw value, the folder inside the hub repository and
// the name in log lines.
std::string_view rawValue(DoveruvVariant variant);
std::optional<DoveruvVariant> doveruvVariantFromRawValue(std::string_view text);

namespace DoveruvConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 256;  // output samples per decoder frame
inline constexpr int encoderTokens = 512;
inline constexpr int maxFrames = 2048;
// Frame lengths of the eight decoder models, ascending.
inline const std::vector<int> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr double edgeFadeMs = 5.0;  // 120 samples at 24 kHz
// Latent channels: 192 for micro, 128 for nano.
int interChannels(DoveruvVariant variant);
}  // namespace DoveruvConstants

namespace DoveruvSymbols {
// The 178 symbols in id order, one scalar each (the apostrophe twice).
const std::vector<char32_t>& symbols();
// The id of every known scalar of the text, in order; unknown scalars are dropped.
std::vector<int32_t> sequence(std::string_view text);
// 0, x1, 0, x2, ..., xn, 0; [0] for an empty list.
std::vector<int32_t> intersperse(const std::vector<int32_t>& ids);
}  // namespace DoveruvSymbols

class DoveruvError : public std::runtime_error {
 public:
  enum class Kind {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    phonemizationFailed,
    inputProcessingFailed,
    durationOverflow,
    predictionFailed,
    notInitialized,
  };

  static DoveruvError downloadFailed(const std::string& detail) {
    return {Kind::downloadFailed, "Doveruv model download failed: " + detail};
  }
  static DoveruvError modelFileNotFound(const std::string& file) {
    return {Kind::modelFileNotFound, "Doveruv model file not found: " + file};
  }
  static DoveruvError corruptedModel(const std::string& file, const std::string& underlying) {
    return {Kind::corruptedModel, "Doveruv model " + file + " failed to load: " + underlying};
  }
  static DoveruvError phonemizationFailed(const std::string& detail) {
    return {Kind::phonemizationFailed, "Doveruv phonemization failed: " + detail};
  }
  static DoveruvError inputProcessingFailed(const std::string& detail) {
    return {Kind::inputProcessingFailed, "Doveruv input processing failed: " + detail};
  }
  static DoveruvError durationOverflow(int64_t frames, int64_t maxFrames) {
    return {Kind::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                        " frames exceeds the largest bucket (" + std::to_string(maxFrames) +
                                        "); shorten the input chunk."};
  }
  static DoveruvError predictionFailed(const std::string& detail) {
    return {Kind::predictionFailed, "Doveruv CoreML prediction failed: " + detail};
  }
  static DoveruvError notInitialized() {
    return {Kind::notInitialized, "Doveruv backend is not initialized; call initialize() first."};
  }
  Kind kind() const { return kind_; }

 private:
  DoveruvError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

}  // namespace voxlet::tts
