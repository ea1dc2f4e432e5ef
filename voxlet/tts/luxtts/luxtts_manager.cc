/*
 * Ties the model store, the synthesizer and the English front end together behind one object. Text
 * is turned into phonemes, phonemes into token ids, and ids go with the prompt samples to the
 * synthesizer; the three synthesize calls enter this path at different stages and all end in
 * synthesizeTokenIds(). initialize() has to succeed before any of them works. Three locks split
 * the shared state: one lets a single initialisation run at a time, one guards the building of the
 * front end, and mutex_ guards the store and synthesizer for short reads and swaps.
 */
#include "voxlet/tts/luxtts/luxtts_manager.h"

#include "voxlet/shared/audio_converter.h"

namespace voxlet::tts {
namespace {

std::vector<int64_t> widen(const std::vector<int>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

LuxTtsManager::LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                             std::optional<ml::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride) {}

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                                std::string variant,
                                                                std::optional<ml::MLComputeUnits> computeUnitsOverride) {
  auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
  manager->initialize();
  return manager;
}

bool LuxTtsManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return synthesizer_.has_value();
}

void LuxTtsManager::initialize(const download::ProgressHandler& progressHandler) {
  // Held through the whole download, so a second caller waits here, then finds the manager
  // available and returns. isAvailable() takes mutex_ only briefly, so others can still ask
  // meanwhile.
  std::lock_guard initializing(initializeMutex_);
  if (isAvailable()) return;
  // The store stays local until it has loaded. If loading throws, neither member has been touched.
  auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
  store->loadIfNeeded(progressHandler);
  {
    std::lock_guard lock(mutex_);
    store_ = store;
    synthesizer_.emplace(store);
  }
  logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
  // A lock of its own keeps a slow first build from blocking users of mutex_. Callers that arrive
  // during the build wait and get the same object.
  std::lock_guard building(g2pMutex_);
  if (!g2p_) g2p_ = std::make_shared<const LuxTtsG2p>(LuxTtsG2p::load());
  return g2p_;
}

std::shared_ptr<LuxTtsModelStore> LuxTtsManager::readyStore() const {
  std::lock_guard lock(mutex_);
  if (!store_) throw LuxTtsError::notInitialized();
  return store_;
}

std::vector<float> LuxTtsManager::loadPrompt(const std::filesystem::path& promptAudio) const {
  try {
    return AudioConverter::withSampleRate(LuxTtsConstants::melSampleRate).resampleAudioFile(promptAudio, logger_);
  } catch (const std::exception& e) {
    throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + e.what());
  }
}

LuxTtsSynthesisResult LuxTtsManager::run(const std::vector<int>& textIds, const std::vector<int>& promptIds,
                                         const std::filesystem::path& promptAudio, float speed, uint64_t seed) {
  return synthesizeTokenIds(widen(textIds), promptAudio, widen(promptIds), speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(std::string_view text, const std::filesystem::path& promptAudio,
                                                std::string_view promptText, float speed, uint64_t seed) {
  // The result is dropped: the call is here so that an uninitialised manager fails before the
  // front end is built.
  readyStore();
  const auto g2p = englishG2p();
  const std::string phonemes = g2p->phonemize(text);
  const std::string promptPhonemes = g2p->phonemize(promptText);
  const auto tokenizer = readyStore()->tokenizer();
  return run(tokenizer->tokenIds(phonemes), tokenizer->tokenIds(promptPhonemes), promptAudio, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(std::string_view phonemes,
                                                        const std::filesystem::path& promptAudio,
                                                        std::string_view promptPhonemes, float speed, uint64_t seed) {
  const auto tokenizer = readyStore()->tokenizer();
  return run(tokenizer->tokenIds(phonemes), tokenizer->tokenIds(promptPhonemes), promptAudio, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(const std::vector<int64_t>& tokenIds,
                                                        const std::filesystem::path& promptAudio,
                                                        const std::vector<int64_t>& promptTokenIds, float speed,
                                                        uint64_t seed) {
  // Works on a copy taken under the lock, so the long synthesis runs without it and a cleanup()
  // meanwhile does not pull the object away.
  std::optional<LuxTtsSynthesizer> synthesizer;
  {
    std::lock_guard lock(mutex_);
    synthesizer = synthesizer_;
  }
  if (!synthesizer) throw LuxTtsError::notInitialized();
  auto samples = loadPrompt(promptAudio);
  // The prompt ids come first here, the reverse of this method's own parameters. Both have the
  // same type, so the compiler would not notice a swap.
  return synthesizer->synthesize(promptTokenIds, tokenIds, std::move(samples), speed, seed);
}

void LuxTtsManager::cleanup() {
  std::shared_ptr<LuxTtsModelStore> store;
  {
    // The members are emptied under the lock and the unloading is done after it is released. A
    // second call finds no store and does nothing.
    std::lock_guard lock(mutex_);
    store = std::move(store_);
    store_.reset();
    synthesizer_.reset();
  }
  if (store) store->unload();
}

}  // namespace voxlet::tts
