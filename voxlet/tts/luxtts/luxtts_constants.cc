/*
 * Builds the LuxTTS errors, each factory pairing one kind with a message that embeds the caller's
 * details. The constructor is private, so outside code creates these errors through the factories,
 * which keeps kind and wording together. The factories return the error and do not throw it; the
 * throw is up to the caller.
 */
#include "voxlet/tts/luxtts/luxtts_constants.h"

namespace voxlet::tts {

LuxTtsError LuxTtsError::downloadFailed(const std::string& detail) {
  return {Kind::downloadFailed, "LuxTTS model download failed: " + detail};
}
LuxTtsError LuxTtsError::modelFileNotFound(const std::string& path) {
  return {Kind::modelFileNotFound, "LuxTTS model file not found: " + path};
}
LuxTtsError LuxTtsError::corruptedModel(const std::string& path, const std::string& underlying) {
  return {Kind::corruptedModel, "LuxTTS model " + path + " failed to load: " + underlying};
}
LuxTtsError LuxTtsError::tokenizerFailed(const std::string& detail) {
  return {Kind::tokenizerFailed, "LuxTTS tokenizer failure: " + detail};
}
LuxTtsError LuxTtsError::invalidPromptAudio(const std::string& detail) {
  return {Kind::invalidPromptAudio, "LuxTTS prompt audio invalid: " + detail};
}
LuxTtsError LuxTtsError::inputTooLong(const std::string& detail) {
  return {Kind::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: " + detail};
}
// Only the message is made here; comparing the two lengths is left to the caller. With 40 features
// and 50 tokens it reads "features length 40 < token count 50", which is 0.8 frames per token.
LuxTtsError LuxTtsError::degenerateDuration(int64_t featuresLength, int64_t tokensCount) {
  return {Kind::degenerateDuration,
          "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) + " < " +
              "token count " + std::to_string(tokensCount) + " yields < 1 frame per token, which would collapse " +
              "every frame onto the pad slot (prompt too short or too many tokens)"};
}
LuxTtsError LuxTtsError::inferenceFailed(const std::string& stage, const std::string& underlying) {
  return {Kind::inferenceFailed, "LuxTTS inference failed at " + stage + ": " + underlying};
}
LuxTtsError LuxTtsError::notInitialized() {
  return {Kind::notInitialized, "LuxTTS is not initialized. Call initialize() first."};
}

}  // namespace voxlet::tts
