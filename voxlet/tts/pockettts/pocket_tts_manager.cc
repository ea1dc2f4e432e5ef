/*
 * Puts one object in front of the model store, the synthesizer, sessions and the voice cloner. A
 * synthesis call first checks the ready flag, then turns a voice name into voice data through the
 * store, and finally passes that data and the store's models on. The mutex covers only the
 * manager's own small state and is released before any call into the store, so a slow download
 * does not block cleanup() or a change of default voice. Cloning and voice files bypass the ready
 * flag.
 */
#include "voxlet/tts/pockettts/pocket_tts_manager.h"

#include "voxlet/shared/app_logger.h"

namespace voxlet::tts {
namespace {

}  // namespace

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : store_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement, computeUnits)),
      language_(language),
      defaultVoice_(std::move(defaultVoice)) {}

// Loads with the lock released, then publishes readiness only if no cleanup() came in between.
// When loading throws, the flag is left as it was and the call can be repeated.
void PocketTtsManager::initialize() {
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  store_->loadIfNeeded();
  {
    std::lock_guard lock(mutex_);
    // With generation 0 noted at the start, a cleanup() during the load makes it 1, and this call
    // ends quietly without setting the flag. A later initialize() starts from 1 and can succeed.
    if (generation_ != generation) return;
    // Set under the same lock as the comparison, so that a cleanup() cannot slip in between and be
    // overwritten.
    initialized_.store(true);
  }
  componentLogger<"PocketTtsManager">().notice("PocketTtsManager initialized");
}

// Advances the generation even when nothing is initialized, since a load may be under way. Work
// that has already passed guard() is not stopped.
void PocketTtsManager::cleanup() {
  std::lock_guard lock(mutex_);
  ++generation_;
  initialized_.store(false);
}

// The name is not checked here; an unknown voice shows up only when a later call resolves it.
// Calls that have already copied the old name keep it.
void PocketTtsManager::setDefaultVoice(const std::string& voice) {
  std::lock_guard lock(mutex_);
  defaultVoice_ = voice;
}

void PocketTtsManager::guard() const {
  // The error type wraps this text, so the caller reads "Model PocketTTS model not initialized not
  // found".
  if (!initialized_.load()) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

// Copies the name under the lock and looks it up after releasing it, because the store may have to
// download the voice. Only an absent voice selects the default; an empty string counts as a name.
PocketTtsVoiceData PocketTtsManager::resolve(const std::optional<std::string>& voice) {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    name = voice ? *voice : defaultVoice_;
  }
  return store_->voiceData(name);
}

std::vector<uint8_t> PocketTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                  float temperature, bool deEss, int maxTokensPerChunk,
                                                  std::optional<uint64_t> seed) {
  return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk, seed).audio;
}

std::vector<uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                  float temperature, bool deEss, int maxTokensPerChunk,
                                                  std::optional<uint64_t> seed) {
  // This overload skips resolve() and synthesizeDetailed(), so it has to make the check itself.
  guard();
  return PocketTtsSynthesizer::synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language_,
                                          store_->models())
      .audio;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                           const std::optional<std::string>& voice,
                                                                           float temperature, bool deEss,
                                                                           int maxTokensPerChunk,
                                                                           std::optional<uint64_t> seed) {
  // Checked before resolve(), so that an uninitialized manager does not fetch a voice it cannot
  // use.
  guard();
  const auto voiceData = resolve(voice);
  return PocketTtsSynthesizer::synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language_,
                                          store_->models());
}

std::unique_ptr<PocketTtsSynthesizer::Stream> PocketTtsManager::synthesizeStreaming(
    const std::string& text, const std::optional<std::string>& voice, float temperature, int maxTokensPerChunk,
    std::optional<uint64_t> seed) {
  // The overload called below checks too, but its voice argument is resolved before its body runs.
  // Without this line a voice could be fetched before the refusal.
  guard();
  return synthesizeStreaming(text, resolve(voice), temperature, maxTokensPerChunk, seed);
}

std::unique_ptr<PocketTtsSynthesizer::Stream> PocketTtsManager::synthesizeStreaming(
    const std::string& text, const PocketTtsVoiceData& voiceData, float temperature, int maxTokensPerChunk,
    std::optional<uint64_t> seed) {
  guard();
  return PocketTtsSynthesizer::Stream::start(text, voiceData, temperature, seed, maxTokensPerChunk, language_,
                                             store_->models());
}

std::unique_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string>& voice,
                                                               float temperature, std::optional<uint64_t> seed) {
  // Needed ahead of resolve() for the same reason as in streaming.
  guard();
  return makeSession(resolve(voice), temperature, seed);
}

std::unique_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                               std::optional<uint64_t> seed) {
  guard();
  return PocketTtsSession::make(voiceData, temperature, seed, language_, store_->models());
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const std::filesystem::path& outputFile,
                                        const std::optional<std::string>& voice, float temperature, bool deEss,
                                        int maxTokensPerChunk, std::optional<uint64_t> seed) {
  // The complete WAV exists in memory before the output path is touched, so an unknown voice or a
  // failed synthesis cannot damage an earlier file.
  const auto wav = synthesize(text, voice, temperature, deEss, maxTokensPerChunk, seed);
  PocketTtsSynthesizer::writeFileAtomically(outputFile, wav);
  componentLogger<"PocketTtsManager">().notice("Saved synthesized audio to: " + outputFile.filename().string());
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& recording) {
  // The encoder is loaded separately from the synthesis models, which is why there is no guard()
  // here.
  store_->loadMimiEncoderIfNeeded();
  return store_->cloneVoice(recording);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
  store_->loadMimiEncoderIfNeeded();
  return store_->cloneVoice(samples);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const std::filesystem::path& recording,
                                                      const std::filesystem::path& destination) {
  auto voice = cloneVoice(recording);
  // If saving throws, the caller gets no voice back although the cloning itself succeeded.
  saveClonedVoice(voice, destination);
  return voice;
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& destination) {
  PocketTtsVoiceCloner::saveVoice(voice, destination);
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const std::filesystem::path& file) {
  return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace voxlet::tts
