// StyleTTS2Error: the StyleTTS2 engine's one error type, with its
// user-facing English description as what(). Every part of the engine (and
// the Doveruv engine, through the shared phonemizer and downloader) throws it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace voxlet::tts {

// The constructor taking a kind and a text is private, so a new error is made through the static
// functions, each of which pairs one Kind with its message. Code that must react differently to
// failures branches on kind(), and what() carries the text to show.
class StyleTTS2Error : public std::runtime_error {
 public:
  // The enumerators share their names with the static functions below. That works because an enum
  // class keeps them in its own scope; a plain enum would clash with the functions.
  enum class Kind {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedReferenceAudio,
    textTooLong,
    noBucketAvailable,
    phonemizationFailed,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    invalidArgument,
  };

  static StyleTTS2Error modelFileNotFound(const std::string& value) {
    return {Kind::modelFileNotFound, "StyleTTS2 model file not found: " + value};
  }
  // The underlying cause goes in parentheses after the value.
  static StyleTTS2Error corruptedModel(const std::string& value, const std::string& underlying) {
    return {Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + value + " (" + underlying + ")"};
  }
  static StyleTTS2Error downloadFailed(const std::string& value) {
    return {Kind::downloadFailed, "StyleTTS2 download failed: " + value};
  }
  static StyleTTS2Error unsupportedReferenceAudio(const std::string& value) {
    return {Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + value};
  }
  // Counts of 300 and 256 read "Text produced 300 tokens; StyleTTS2 max bucket holds 256."
  static StyleTTS2Error textTooLong(int64_t tokenCount, int64_t maxLength) {
    return {Kind::textTooLong, "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                                   std::to_string(maxLength) + "."};
  }
  // The 256 in this message is written out by hand and equals the last entry of bucketTokenSizes,
  // so the two have to be changed together.
  static StyleTTS2Error noBucketAvailable(int64_t tokenCount) {
    return {Kind::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                         " tokens (max bucket = 256)."};
  }
  static StyleTTS2Error phonemizationFailed(const std::string& value) {
    return {Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + value};
  }
  // The stage is placed inside the sentence, as in "StyleTTS2 duration_predictor inference failed:
  // ...", so a short identifier reads best.
  static StyleTTS2Error inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying};
  }
  // Both sides arrive as finished text, so a caller can set a shape against a bare count:
  // "expected [2, 3], got count=5".
  static StyleTTS2Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                           const std::string& got) {
    return {Kind::invalidTensorShape,
            "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
  }
  static StyleTTS2Error notInitialized() {
    return {Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
  }
  // A caller's argument the engine cannot honour (fewer than two schedule
  // steps, a mel extractor that could not analyse anything).
  static StyleTTS2Error invalidArgument(const std::string& detail) {
    return {Kind::invalidArgument, "StyleTTS2 invalid argument: " + detail};
  }
  Kind kind() const { return kind_; }

 private:
  // Must stay non-explicit, because the static functions return braced lists that convert through
  // it.
  StyleTTS2Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

}  // namespace voxlet::tts
