/*
 * Turns text, phonemes or token ids and a reference recording into speech, passing them through a
 * phonemizer, a mel extractor and a synthesizer. These parts and the model store sit together in
 * engine_; a call copies that set under the lock and then works on its copy without it.
 * Initialization publishes the store first and the other parts later, and checks before each step
 * that generation_ has not moved, which is how a cleanup in between wins. Text narrows to phonemes
 * and then to ids, so the entry points share their later stages. Speaking before initialization
 * throws notInitialized.
 */
#include "voxlet/tts/styletts2/styletts2_manager.h"

#include <unordered_set>

#include "voxlet/shared/audio_converter.h"
#include "voxlet/tts/g2p/g2p_model.h"
#include "voxlet/tts/shared/lexicon_asset_cache.h"
#include "voxlet/tts/shared/phoneme_chunker.h"
#include "voxlet/tts/styletts2/styletts2_constants.h"
#include "voxlet/tts/styletts2/styletts2_error.h"
#include "voxlet/tts/styletts2/styletts2_model_store.h"
#include "voxlet/tts/styletts2/styletts2_resource_downloader.h"
#include "voxlet/tts/styletts2/styletts2_text_cleaner.h"

namespace voxlet::tts {

StyleTTS2Manager::StyleTTS2Manager(std::optional<std::filesystem::path> directory, ml::MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

// An error from initialize() destroys the half-built manager on its way out, so the caller gets a
// manager or an exception.
std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(
    std::optional<std::filesystem::path> cacheDirectory, ml::MLComputeUnits computeUnits) {
  auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
  manager->initialize();
  return manager;
}

// The synthesizer is published in the same locked step as the phonemizer and the mel extractor, so
// it stands for them too. The store alone, set earlier, does not count as available.
bool StyleTTS2Manager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return engine_.synthesizer != nullptr;
}

// The copied pointers keep the parts alive for the length of a call even if cleanup() empties
// engine_ meanwhile. The models can still go, since cleanup() unloads the store that the copy
// shares.
StyleTTS2Manager::Engine StyleTTS2Manager::engine() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

void StyleTTS2Manager::initialize() {
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (engine_.synthesizer) return;
    // Remembers which cleanup() count this run belongs to; the two later checks compare against
    // it.
    generation = generation_;
  }
  logger_.info(
      "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
      "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
  auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
  // Loading runs without the lock, so isAvailable() and cleanup() need not wait for a download.
  store->loadIfNeeded();
  {
    // A cleanup() since the start stands: what was loaded is released here.
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return;
    // Published before the front end is ready so that a cleanup() from here on finds the store and
    // unloads it.
    engine_.store = store;
  }
  StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
  // The front end comes from the folder in use: the caller's, or the default.
  const auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_);
  // A caller's folder gets a model of its own; the default cache uses the process-wide one. Using
  // the shared one in both cases would read from the wrong folder.
  std::shared_ptr<G2PModel> ownModel;
  if (directory_) {
    ownModel = std::make_shared<G2PModel>(*directory_ / "kokoro");
    ownModel->ensureModelsAvailable();
  } else {
    G2PModel::shared().ensureModelsAvailable();
  }
  // Collects the symbols that encode() can turn into ids, the ids themselves being of no use here.
  std::unordered_set<std::string> allowed;
  for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
  std::shared_ptr<StyleTTS2Phonemizer> phonemizer;
  LexiconAssetCache cache;
  // A lexicon that cannot be read costs quality but not speech: the phonemizer gets two empty maps
  // and relies on the model. Download errors from the steps above are not caught here and reach
  // the caller.
  try {
    cache.ensureLoaded(lexiconFolder, allowed);
    auto maps = cache.lexicons();
    logger_.info("Loaded Misaki lexicon cache: " + std::to_string(maps.word.size()) + " lower entries, " +
                 std::to_string(maps.caseSensitive.size()) + " case-sensitive entries");
    phonemizer = std::make_shared<StyleTTS2Phonemizer>(std::move(maps.word), std::move(maps.caseSensitive));
  } catch (const std::exception& e) {
    logger_.warning(std::string("Lexicon cache load failed (") + e.what() + "); falling back to G2P-only path");
    phonemizer = std::make_shared<StyleTTS2Phonemizer>(Lexicon{}, Lexicon{});
  }
  // Has to happen before publication, as engine_ holds the phonemizer as const and other threads
  // may use it at once.
  if (ownModel) phonemizer->setModel(ownModel);
  auto mel = std::make_shared<StyleTTS2MelExtractor>(StyleTTS2MelExtractor::standard());
  auto synthesizer = std::make_shared<StyleTTS2Synthesizer>(store);
  {
    std::lock_guard lock(mutex_);
    // On a mismatch the cleanup() has already taken the store out of engine_ and unloaded it, so
    // the new parts are simply dropped.
    if (generation_ != generation) return;
    engine_.phonemizer = std::move(phonemizer);
    engine_.melExtractor = std::move(mel);
    engine_.synthesizer = std::move(synthesizer);
  }
  logger_.info("StyleTTS2 ready (compute units: " + std::string(ml::computeUnitsName(computeUnits_)) + ")");
}

// Converts the file to the engine's sample rate and turns a standard exception from any step into
// one error kind, keeping its text.
std::vector<float> StyleTTS2Manager::loadReferenceAudio(const std::filesystem::path& url) const {
  try {
    const auto converter = AudioConverter::withSampleRate(StyleTTS2Constants::sampleRate);
    return converter.resampleAudioFile(url, logger_);
  } catch (const std::exception& e) {
    throw StyleTTS2Error::unsupportedReferenceAudio(e.what());
  }
}

StyleTTS2MelExtractor::Mel StyleTTS2Manager::voiceMel(const Engine& e, const std::filesystem::path& referenceAudio) const {
  if (!e.melExtractor) throw StyleTTS2Error::notInitialized();
  auto mel = e.melExtractor->compute(loadReferenceAudio(referenceAudio));
  if (mel.frames == 0)
    throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + referenceAudio.filename().string() +
                                                    " yielded 0 mel frames");
  return mel;
}

std::vector<float> StyleTTS2Manager::synthesizeText(const std::string& text, const std::filesystem::path& referenceAudio,
                                                    float alpha, float beta, uint64_t noiseSeed) {
  const Engine e = engine();
  if (!e.phonemizer) throw StyleTTS2Error::notInitialized();
  const std::string ipa = e.phonemizer->phonemize(text);
  // Fewer than two chunks means that the text fits one pass. An empty phoneme string goes the same
  // way and reaches the synthesizer as the pad id alone.
  const auto chunks = PhonemeChunker::chunk(ipa, StyleTTS2Constants::maxPhonemeChunkChars,
                                            PhonemeChunker::defaultBoundaryPunctuation());
  if (chunks.size() < 2) return synthesizeIpa(ipa, referenceAudio, alpha, beta, noiseSeed);
  // Computed once before the loop, so the file is read and resampled a single time however many
  // chunks follow.
  const auto mel = voiceMel(e, referenceAudio);
  std::vector<float> audio;
  for (const auto& chunk : chunks) {
    if (!e.synthesizer) throw StyleTTS2Error::notInitialized();
    // Each chunk gets its own leading pad and restarts the noise from the same seed. Samples
    // gather in a local list, so an error in a later chunk discards the earlier ones.
    const auto samples = e.synthesizer->synthesize(StyleTTS2TextCleaner::encode(chunk, true), mel.mel, mel.frames,
                                                   alpha, beta, noiseSeed);
    audio.insert(audio.end(), samples.begin(), samples.end());
  }
  return audio;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(const std::string& ipa, const std::filesystem::path& referenceAudio,
                                                   float alpha, float beta, uint64_t noiseSeed) {
  return synthesizeTokens(StyleTTS2TextCleaner::encode(ipa, true), referenceAudio, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeTokens(const std::vector<int32_t>& tokenIds,
                                                      const std::filesystem::path& referenceAudio, float alpha,
                                                      float beta, uint64_t noiseSeed) {
  const Engine e = engine();
  if (!e.melExtractor || !e.synthesizer) throw StyleTTS2Error::notInitialized();
  const auto mel = voiceMel(e, referenceAudio);
  return e.synthesizer->synthesize(tokenIds, mel.mel, mel.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeTokens(const std::vector<int32_t>& tokenIds,
                                                      const std::vector<float>& referenceMel,
                                                      int64_t referenceMelFrames, float alpha, float beta,
                                                      uint64_t noiseSeed) {
  const Engine e = engine();
  if (!e.synthesizer) throw StyleTTS2Error::notInitialized();
  return e.synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2MelExtractor::Mel StyleTTS2Manager::referenceMel(const std::filesystem::path& referenceAudio) {
  const Engine e = engine();
  if (!e.melExtractor) throw StyleTTS2Error::notInitialized();
  return e.melExtractor->compute(loadReferenceAudio(referenceAudio));
}

// Takes the parts out under the lock but unloads and releases them after it, so other callers do
// not wait for that. Raising the generation in the same locked step tells a running initialize()
// to discard its work.
void StyleTTS2Manager::cleanup() {
  Engine old;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    old = std::move(engine_);
    engine_ = Engine{};
  }
  if (old.store) old.store->unload();
}

}  // namespace voxlet::tts
