/*
 * Builds the window settings, converts their durations to 16 kHz sample counts and forms the
 * errors that carry a kind, a full message and a bare payload. The factories and the applying
 * overloads return new values and check nothing. A configuration is checked when validate is
 * called, which throws on the first rule that is broken. Both validate and the sample getters go
 * through configSamples, so they agree on rounding.
 */
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_config.h"

#include <algorithm>
#include <cmath>

#include "voxlet/shared/audio_converter.h"

namespace voxlet {

namespace {

// Truncates toward zero, so 0.00005 s, or 0.8 of a sample, gives 0. The result -1 marks a duration
// that has no usable sample count.
int64_t configSamples(double seconds) {
  const double s = seconds * 16000.0;
  // Converting a double outside the int64_t range is undefined, so the bounds sit just inside
  // 2^63, about 9.22e18.
  if (!std::isfinite(s) || s <= -9.2e18 || s >= 9.2e18) return -1;
  return static_cast<int64_t>(s);
}

}  // namespace

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
  SlidingWindowAsrConfig c;
  c.hypothesisChunkSeconds = 1.0;
  c.confirmationThreshold = 0.8;
  return c;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
  SlidingWindowAsrConfig c;
  c.chunkSeconds = chunkDuration;
  // A 1.5 s chunk gives 0.75 s, and an 11 s chunk is capped at 1.0 s. The contexts keep their 2 s
  // defaults, so the longest chunk that validate accepts here is 11 s.
  c.hypothesisChunkSeconds = std::min(chunkDuration * 0.5, 1.0);
  c.confirmationThreshold = confirmationThreshold;
  return c;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig& config) const {
  SlidingWindowAsrConfig c = *this;
  c.tdtConfig = config;
  return c;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> l) const {
  SlidingWindowAsrConfig c = *this;
  c.language = l;
  return c;
}

int64_t SlidingWindowAsrConfig::chunkSamples() const { return configSamples(chunkSeconds); }
int64_t SlidingWindowAsrConfig::leftContextSamples() const { return configSamples(leftContextSeconds); }
int64_t SlidingWindowAsrConfig::rightContextSamples() const { return configSamples(rightContextSeconds); }
int64_t SlidingWindowAsrConfig::windowSamples() const {
  return leftContextSamples() + chunkSamples() + rightContextSamples();
}

void SlidingWindowAsrConfig::validate() const {
  // The sign is tested on the seconds because a tiny negative such as -0.00001 s truncates to 0
  // samples and would pass the sample test.
  for (double s : {chunkSeconds, leftContextSeconds, rightContextSeconds})
    if (!std::isfinite(s) || s < 0 || configSamples(s) < 0)
      throw SlidingWindowAsrError::invalidConfiguration(
          "chunk and context durations must be finite and not negative");
  // The chunk is also the distance between windows, so a chunk of 0 samples would give no advance.
  if (chunkSamples() < 1) throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds must hold at least one sample");
  const int64_t window = windowSamples();
  // The defaults give 32000 + 176000 + 32000 = 240000 samples, exactly the limit, and pass. A 12 s
  // chunk with the same contexts gives 256000 and throws.
  if (window > maxWindowSamples)
    throw SlidingWindowAsrError::invalidConfiguration(
        "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
        shortestDecimal(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(window) +
        " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
  // Of this object's fields only tdtConfig is used; the durations and the language do not travel
  // in the result.
  return ASRConfig(16000, tdtConfig.value_or(TdtConfig{}), 1024, 4, true, 480000, std::nullopt, false, true, 1.5);
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
  std::vector<std::string> out;
  out.reserve(tokenTimings.size());
  for (const auto& t : tokenTimings) out.push_back(t.token);
  return out;
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
  const std::string s(toString(source));
  return {Kind::streamAlreadyExists, "A stream already exists for source: " + s, s};
}
SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(const std::exception& underlying) {
  // Only the text of the underlying exception is copied, so the new error can outlive it, but its
  // type is lost.
  return {Kind::audioBufferProcessingFailed, std::string("Audio buffer processing failed: ") + underlying.what(),
          underlying.what()};
}
SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(const std::exception& underlying) {
  return {Kind::audioConversionFailed, std::string("Audio conversion failed: ") + underlying.what(), underlying.what()};
}
SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(const std::exception& underlying) {
  return {Kind::modelProcessingFailed, std::string("Model processing failed: ") + underlying.what(), underlying.what()};
}
SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
  return {Kind::invalidConfiguration, "Invalid configuration: " + message, message};
}
SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
  return {Kind::modelsNotLoaded, "ASR models have not been loaded", ""};
}
SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
  return {Kind::bufferOverflow, "Audio buffer overflow occurred", ""};
}

}  // namespace voxlet
