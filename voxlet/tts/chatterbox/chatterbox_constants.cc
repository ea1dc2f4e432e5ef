/*
 * Holds the language lists and builds the errors of both engines. Each factory composes the full
 * sentence for what() and stores the raw values beside it, so callers can read the cause without
 * parsing text. The constructor is private, which makes these factories the way to create an
 * error.
 */
#include "voxlet/tts/chatterbox/chatterbox_constants.h"

#include <cstdio>

namespace voxlet::tts {

const std::set<std::string>& ChatterboxConstants::supportedLanguages() {
  // Built on first use and shared afterwards. The set is sorted, which fixes the order of the
  // codes in the unsupported-language message.
  static const std::set<std::string> s{"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                       "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
  return s;
}

const std::set<std::string>& ChatterboxConstants::unsupportedLanguages() {
  static const std::set<std::string> s{"zh", "ja", "he", "ko", "ru"};
  return s;
}

ChatterboxError ChatterboxError::downloadFailed(const std::string& message) {
  return {Kind::downloadFailed, "Chatterbox download failed: " + message, message};
}

ChatterboxError ChatterboxError::modelNotFound(const std::string& name) {
  return {Kind::modelNotFound, "Chatterbox model not found: " + name, name};
}

ChatterboxError ChatterboxError::malformedAsset(const std::string& message) {
  return {Kind::malformedAsset, "Chatterbox asset is malformed: " + message, message};
}

ChatterboxError ChatterboxError::unsupportedLanguage(const std::string& language) {
  // The list is built from the set itself, so adding a language there also updates this message.
  std::string supported;
  for (const auto& code : ChatterboxConstants::supportedLanguages()) {
    supported += (supported.empty() ? "" : ", ") + code;
  }
  return {Kind::unsupportedLanguage,
          "Chatterbox language '" + language +
              "' is not yet supported by Voxlet's own text front end "
              "(needs language-specific text preprocessing). Supported: " +
              supported,
          language};
}

ChatterboxError ChatterboxError::textTooLong(int tokens, int max) {
  // The detail string stays empty; the two counts are the payload.
  return {Kind::textTooLong,
          "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
              std::to_string(max) + " (the prefill window minus the voice's conditioning); split the text",
          "", tokens, max};
}

ChatterboxError ChatterboxError::generationTooLong(int tokens, int max) {
  char seconds[64];
  // One second is 25 speech tokens: 24000 / 480 gives 50 mel frames a second, and the buckets pair
  // 500 tokens with 1000 frames. A budget of 466 prints as 18.6.
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(max) / 25.0);
  return {Kind::generationTooLong,
          "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " + std::to_string(max) +
              " ≈ " + seconds +
              " s of audio (the flow bucket minus the voice's prompt tokens); split the text "
              "or load ChatterboxNanoOutputCapacity.extended (Nano only)",
          "", tokens, max};
}

ChatterboxError ChatterboxError::processingFailed(const std::string& message) {
  return {Kind::processingFailed, "Chatterbox synthesis failed: " + message, message};
}

}  // namespace voxlet::tts
