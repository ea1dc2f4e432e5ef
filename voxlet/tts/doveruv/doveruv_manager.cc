/*
 * Carries English text or phonemes through to audio samples. initialize() loads the models and
 * then the English front end; synthesizeText() produces phonemes and hands them to
 * synthesizeIpa(), which cuts, encodes, synthesizes and joins the chunks. The shared state is
 * store_, synthesizer_ and phonemizer_: methods copy or replace these under mutex_ and do the slow
 * work after releasing it. Before the models are loaded, and again after cleanup(), synthesis
 * throws notInitialized.
 */
#include "voxlet/tts/doveruv/doveruv_manager.h"

#include "voxlet/tts/doveruv/doveruv_model_store.h"
#include "voxlet/tts/g2p/g2p_model.h"
#include "voxlet/tts/shared/lexicon_asset_cache.h"
#include "voxlet/tts/shared/phoneme_chunker.h"
#include "voxlet/tts/shared/tts_text.h"
#include "voxlet/tts/styletts2/styletts2_resource_downloader.h"

namespace voxlet::tts {

DoveruvManager::DoveruvManager(DoveruvVariant variant, std::optional<std::filesystem::path> directory,
                               ml::MLComputeUnits computeUnits, float noiseScale, float speed)
    : variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed) {}

std::unique_ptr<DoveruvManager> DoveruvManager::downloadAndCreate(DoveruvVariant variant,
                                                                  std::optional<std::filesystem::path> directory,
                                                                  ml::MLComputeUnits computeUnits) {
  auto engine = std::make_unique<DoveruvManager>(variant, std::move(directory), computeUnits,
                                                 DoveruvConstants::defaultNoiseScale, DoveruvConstants::defaultSpeed);
  engine->initialize();
  return engine;
}

void DoveruvManager::initialize() {
  {
    std::lock_guard lock(mutex_);
    // A set synthesizer_ marks the engine as loaded, so a front end that failed to load is tried
    // again only after cleanup().
    if (synthesizer_) return;
  }
  auto store = std::make_shared<DoveruvModelStore>(variant_, directory_, computeUnits_);
  // Runs before anything is published: if it throws, the engine stays uninitialised and
  // initialize() can be called again.
  store->loadIfNeeded();
  {
    std::lock_guard lock(mutex_);
    store_ = store;
    // Published before the front end is loaded, so phoneme strings can be spoken while
    // synthesizeText() still throws notInitialized.
    synthesizer_ = DoveruvSynthesizer{store, variant_};
  }

  std::optional<StyleTTS2Phonemizer> phonemizer;
  try {
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
    const auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
    G2PModel::shared().ensureModelsAvailable();
    LexiconAssetCache cache;
    std::unordered_set<std::string> allowed;
    // Holds the table's symbols as UTF-8 strings, the form handed to the lexicon cache. The
    // repeated apostrophe collapses, leaving 177 entries.
    for (char32_t symbol : DoveruvSymbols::symbols()) allowed.insert(toUtf8(icu::UnicodeString(static_cast<UChar32>(symbol))));
    cache.ensureLoaded(lexiconFolder, allowed);
    auto maps = cache.lexicons();
    // Counted here because the next line moves the map away.
    const size_t entries = maps.word.size();
    phonemizer.emplace(std::move(maps.word), std::move(maps.caseSensitive));
    logger_.info("Doveruv " + std::string(rawValue(variant_)) + " ready — lexicon " + std::to_string(entries) +
                 " entries, compute " + std::string(ml::computeUnitsName(computeUnits_)));
  } catch (const std::exception& e) {
    logger_.warning(std::string("English frontend load failed (") + e.what() + "); text synthesis unavailable, " +
                    "use synthesize(ipa:). Detail: " + e.what());
    // An empty phonemizer still counts as present, so after this fallback synthesizeText() gets
    // past its notInitialized check, and an exception from phonemize() surfaces as
    // phonemizationFailed.
    phonemizer.emplace(Lexicon{}, Lexicon{});
  }
  std::lock_guard lock(mutex_);
  phonemizer_ = std::move(phonemizer);
}

std::vector<float> DoveruvManager::synthesizeText(std::string_view text, uint64_t noiseSeed) {
  std::optional<StyleTTS2Phonemizer> phonemizer;
  {
    std::lock_guard lock(mutex_);
    // Working on a copy lets phonemize() run without the lock, even if cleanup() resets the member
    // meanwhile.
    phonemizer = phonemizer_;
  }
  if (!phonemizer) throw DoveruvError::notInitialized();
  std::string phonemes;
  try {
    phonemes = phonemizer->phonemize(text);
  } catch (const std::exception& e) {
    throw DoveruvError::phonemizationFailed(e.what());
  }
  return synthesizeIpa(phonemes, noiseSeed);
}

std::vector<float> DoveruvManager::synthesizeIpa(std::string_view ipa, uint64_t noiseSeed) {
  std::optional<DoveruvSynthesizer> synthesizer;
  {
    std::lock_guard lock(mutex_);
    synthesizer = synthesizer_;
  }
  if (!synthesizer) throw DoveruvError::notInitialized();
  const auto chunks = PhonemeChunker::chunk(ipa, DoveruvConstants::maxPhonemeChunkChars,
                                            PhonemeChunker::defaultBoundaryPunctuation());
  // Covers input that yields no chunks, such as blanks; input whose chunks hold no known symbol
  // gets as far as the check after the loop.
  if (chunks.empty()) throw DoveruvError::inputProcessingFailed("no speakable phonemes in input");
  std::vector<float> audio;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto tokens = DoveruvSymbols::intersperse(DoveruvSymbols::sequence(chunks[i]));
    // A lone 0 means the chunk had no known symbol. Skipping it here also drops the pause before
    // it, but its index still counts: the next chunk gets the pause that follows this one, and a
    // seed one higher.
    if (tokens.size() < 2) continue;
    if (i > 0) audio.insert(audio.end(), static_cast<size_t>(pauseSamples(chunks[i - 1])), 0.0f);
    // The seed wraps at 2^64, as unsigned arithmetic does.
    auto samples = synthesizer->synthesize(tokens, noiseScale_, speed_, noiseSeed + i);
    audio.insert(audio.end(), samples.begin(), samples.end());
  }
  if (audio.empty()) throw DoveruvError::inputProcessingFailed("synthesis produced no audio");
  return audio;
}

void DoveruvManager::cleanup() {
  std::shared_ptr<DoveruvModelStore> store;
  {
    std::lock_guard lock(mutex_);
    store = std::move(store_);
    store_.reset();
    synthesizer_.reset();
    phonemizer_.reset();
  }
  // unload() waits for the store's own lock, which can be held through a download or a model load,
  // so it is called after mutex_ is released.
  if (store) store->unload();
}

bool DoveruvManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return synthesizer_.has_value();
}

int DoveruvManager::pauseSamples(std::string_view chunk) {
  std::string trimmed = trimSpacesAndTabs(chunk);
  if (trimmed.empty()) return 1920;
  // This compares the last byte. A character such as "…" ends in a non-ASCII UTF-8 byte, so it
  // takes the default of 1920 samples, 80 ms at 24 kHz; a question mark gives 6720, or 280 ms.
  switch (trimmed.back()) {
    case '?': return 6720;
    case '!': return 5760;
    case '.': return 5280;
    case ';': return 3840;
    case ':': return 3120;
    case ',': return 2160;
    default: return 1920;
  }
}

}  // namespace voxlet::tts
