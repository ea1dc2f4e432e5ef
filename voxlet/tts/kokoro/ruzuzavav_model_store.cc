/*
 * Loads the seven CoreML stages, the vocabulary, voice packs and the language front ends on demand
 * and keeps them for later calls. Slow work follows one pattern: read the cache and the generation
 * under mutex_, download and parse without it, then publish under mutex_ only if the generation is
 * unchanged. cleanup() raises the generation, so work that was under way still reaches its caller
 * but is not kept. Separate locks keep loads, front-end builds and downloads of one voice from
 * running twice at once.
 */
#include "voxlet/tts/kokoro/ruzuzavav_model_store.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/g2p/multilingual_g2p_model.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/kokoro/ruzuzavav_resource_downloader.h"

namespace voxlet::tts::kokoro {
namespace {

namespace fs = std::filesystem;
namespace Downloader = RuzuzaVavResourceDownloader;
using U = ml::MLComputeUnits;

// Despite the name the stages can differ: the first value covers albert, postAlbert, alignment and
// prosody, while noise, vocoder and tail each take their own.
RuzuzaVavComputeUnits uniform(U first4, U noise, U vocoder, U tail) {
  RuzuzaVavComputeUnits u;
  u.albert = u.postAlbert = u.alignment = u.prosody = first4;
  u.noise = noise;
  u.vocoder = vocoder;
  u.tail = tail;
  return u;
}

std::string format(const char* pattern, double value) {
  // The pattern must consume exactly one double, and output beyond 63 characters is cut off. With
  // "%.2f", 1.2345 becomes "1.23".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Only a failed open is reported; an empty file gives an empty string.
  if (!in) throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The steady clock keeps a change of the system time from distorting the duration.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

RuzuzaVavComputeUnits RuzuzaVavComputeUnits::allAne() {
  return uniform(U::cpuAndNeuralEngine, U::cpuAndNeuralEngine, U::cpuAndNeuralEngine, U::cpuAndNeuralEngine);
}
// Noise and tail go to the CPU together, and the other five stages stay on the Neural Engine.
RuzuzaVavComputeUnits RuzuzaVavComputeUnits::aneTailCpu() {
  return uniform(U::cpuAndNeuralEngine, U::cpuOnly, U::cpuAndNeuralEngine, U::cpuOnly);
}
// The same split as aneTailCpu, with the GPU allowed for noise and tail.
RuzuzaVavComputeUnits RuzuzaVavComputeUnits::aneTailGpu() {
  return uniform(U::cpuAndNeuralEngine, U::cpuAndGPU, U::cpuAndNeuralEngine, U::cpuAndGPU);
}
RuzuzaVavComputeUnits RuzuzaVavComputeUnits::cpuAndGpu() {
  return uniform(U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU);
}
RuzuzaVavComputeUnits RuzuzaVavComputeUnits::cpuOnly() {
  return uniform(U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly);
}
RuzuzaVavComputeUnits RuzuzaVavComputeUnits::defaultUnits(int osMajorVersion) {
  // The noise and tail stages decide the difference: version 26 lets them use the GPU, version 27
  // and later keep them on the CPU.
  return osMajorVersion >= 27 ? aneTailCpu() : aneTailGpu();
}
RuzuzaVavComputeUnits RuzuzaVavComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
  switch (preset) {
    case TtsComputeUnitPreset::defaultPreset: return defaultUnits();
    case TtsComputeUnitPreset::allAne: return allAne();
    case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
    case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
    case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
  }
  // Reached only for a value that matches none of the cases, which then gets the default.
  return defaultUnits();
}

U RuzuzaVavComputeUnits::forStage(RuzuzaVavStage stage) const { return stageMember(*this, stage); }

RuzuzaVavModelStore::RuzuzaVavModelStore(std::optional<fs::path> directory, RuzuzaVavComputeUnits computeUnits,
                                         RuzuzaVavVariant variant)
    : directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant) {}

// Discards the returned set; the point is to fill the store and the default voice.
void RuzuzaVavModelStore::loadIfNeeded() { load(); }

RuzuzaVavModelStore::Loaded RuzuzaVavModelStore::load() {
  // One load at a time; the store's state lock is held only to read and to
  // publish, so readers answer at once while the files come down.
  std::lock_guard loading(loadMutex_);
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    // Models, vocabulary and folder are published under one lock and cleared under one lock, so a
    // non-empty table means that the folder is set too.
    if (!models_->empty()) return {models_, vocab_, {*repoDirectory_, generation_}};
    // Taken before the download starts, so that a cleanup() at a later moment of this load shows
    // up as a different number.
    generation = generation_;
  }
  auto repository = Downloader::ensureModels(variant_, directory_);
  logger_.info("Loading 7 RuzuzaVav CoreML models from " + repository.string() + "...");

  const auto start = std::chrono::steady_clock::now();
  // The table stays private until the stages and the vocabulary have loaded, so readers never see
  // part of a set and a failed load leaves the store as it was.
  auto table = std::make_shared<RuzuzaVavModels>();
  bool refetched = false;
  for (auto stage : allStages()) {
    const std::string name(bundleName(stage));
    const auto url = repository / name;
    std::error_code ec;
    // An error while checking the path also counts as a missing bundle, because the error code
    // form does not throw.
    if (!fs::exists(url, ec)) throw RuzuzaVavError::modelNotLoaded(name);
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_.forStage(stage);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    const auto loadStart = std::chrono::steady_clock::now();
    ml::MLModelPtr model;
    try {
      model = ml::MLModel::load(url, configuration);
    } catch (const std::exception& e) {
      // A bundle the runtime refuses is damaged: fetch it once more.
      if (refetched) throw;
      refetched = true;
      logger_.warning("Kokoro bundle " + name + " failed to load (" + e.what() + "); fetching it again");
      // The refused bundle must be out of the way before the fetch. An error of the deletion is
      // not reported here; the second load then decides, and its exception leaves this function.
      fs::remove_all(url, ec);
      // The later stages and the vocabulary are read from the folder returned here.
      repository = Downloader::ensureModels(variant_, directory_);
      model = ml::MLModel::load(url, configuration);
    }
    (*table)[stage] = std::move(model);
    logger_.info("  loaded " + name + " in " + format("%.0f", millisecondsSince(loadStart)) + " ms");
  }
  logger_.info("All 7 RuzuzaVav models loaded in " + format("%.2f", millisecondsSince(start) / 1000.0) + "s");
  auto vocabulary = RuzuzaVavVocab::load(repository / "vocab.json");
  logger_.info("Loaded vocab (" + std::to_string(vocabulary.map.size()) + " entries)");

  Loaded loaded{std::move(table), std::make_shared<const RuzuzaVavVocab>(std::move(vocabulary)),
                {repository, generation}};
  {
    std::lock_guard lock(mutex_);
    // After a cleanup() the finished set is not stored, which would undo the release. The caller
    // still gets it through the returned value.
    if (generation_ == generation) {
      models_ = loaded.models;
      vocab_ = loaded.vocab;
      repoDirectory_ = repository;
    }
  }
  // From the folder just loaded: a cleanup() meanwhile must not fail it.
  voicePackIn(std::string(defaultVoice(variant_)), loaded.source);
  return loaded;
}

// Before a load, or after cleanup(), this is an empty table. A caller that holds the pointer keeps
// its models alive through a later cleanup().
RuzuzaVavModelsPtr RuzuzaVavModelStore::models() const {
  std::lock_guard lock(mutex_);
  return models_;
}

// Does not start a load: a stage that is not in the table is an error for the caller.
ml::MLModelPtr RuzuzaVavModelStore::model(RuzuzaVavStage stage) const {
  std::lock_guard lock(mutex_);
  auto it = models_->find(stage);
  if (it == models_->end()) throw RuzuzaVavError::modelNotLoaded(std::string(bundleName(stage)));
  return it->second;
}

// Returns a copy, so the caller can use it without the lock; vocab() does the same but answers
// with no value instead of throwing.
RuzuzaVavVocab RuzuzaVavModelStore::vocabulary() const {
  std::lock_guard lock(mutex_);
  if (!vocab_) throw RuzuzaVavError::modelNotLoaded("vocab.json");
  return *vocab_;
}

std::optional<RuzuzaVavVocab> RuzuzaVavModelStore::vocab() const {
  std::lock_guard lock(mutex_);
  if (!vocab_) return std::nullopt;
  return *vocab_;
}

RuzuzaVavModelStore::SynthesisResources RuzuzaVavModelStore::resourcesForSynthesis(const std::string& voice) {
  // Everything from one load, kept or not: a cleanup() meanwhile releases it
  // when the synthesis ends instead of sending the synthesis back to load.
  auto loaded = load();
  // Uses the source of this very load, so the voice comes from the same folder as the models even
  // if the store has been cleaned up since.
  auto pack = voicePackIn(voice, loaded.source);
  return {std::move(loaded.models), std::move(loaded.vocab), std::move(pack)};
}

bool RuzuzaVavModelStore::isLoaded() const {
  std::lock_guard lock(mutex_);
  return models_->size() == 7 && vocab_ != nullptr;
}

std::optional<fs::path> RuzuzaVavModelStore::repoDirectory() const {
  std::lock_guard lock(mutex_);
  return repoDirectory_;
}

// Without a known source the pack is looked for in the current folder, so an uncached voice throws
// when nothing is loaded.
std::shared_ptr<const RuzuzaVavVoicePack> RuzuzaVavModelStore::voicePack(const std::string& name) {
  return voicePackIn(name, std::nullopt);
}

std::shared_ptr<const RuzuzaVavVoicePack> RuzuzaVavModelStore::voicePackIn(const std::string& name,
                                                                           const std::optional<Source>& known) {
  // Gives either a cached pack or the place to fetch it from. A source passed by the caller takes
  // precedence over the store's folder, which a cleanup() may have cleared.
  auto cached = [&]() -> std::pair<std::shared_ptr<const RuzuzaVavVoicePack>, Source> {
    std::lock_guard lock(mutex_);
    if (auto it = voicePacks_.find(name); it != voicePacks_.end()) return {it->second, {}};
    if (known) return {nullptr, *known};
    if (!repoDirectory_) throw RuzuzaVavError::modelNotLoaded("voice pack (repo not initialized)");
    return {nullptr, {*repoDirectory_, generation_}};
  };
  // One download per voice at a time; a caller that waited for it finds the
  // pack it brought (or, when it failed or was not kept, fetches it itself).
  while (true) {
    // Asked again on each turn: after waiting for another caller's download the pack may be
    // cached, or the folder and generation may have changed.
    auto [found, source] = cached();
    if (found) return found;
    std::shared_ptr<const RuzuzaVavVoicePack> pack;
    // Captured by name: clang does not let a lambda capture a structured binding.
    if (voiceDownloads_.run(name, [&, &source = source] {
          // Download and parsing run without mutex_, which is taken only to store the pack, so
          // other readers are not held up.
          const auto file = Downloader::ensureVoicePack(name, source.repository, variant_);
          pack = std::make_shared<const RuzuzaVavVoicePack>(RuzuzaVavVoicePack::load(file));
          std::lock_guard lock(mutex_);
          // A pack fetched for an older generation is not cached, yet the caller that fetched it
          // still receives it.
          if (generation_ == source.generation) voicePacks_[name] = pack;
        })) {
      logger_.info("Loaded voice pack '" + name + "'");
      return pack;
    }
  }
}

// Waits for no download, since it takes only mutex_. Objects already handed out as shared pointers
// live on until their holders let go.
void RuzuzaVavModelStore::cleanup() {
  std::lock_guard lock(mutex_);
  // Marks loads and downloads now under way as outdated, so their results are not stored
  // afterwards.
  ++generation_;
  // An empty table and not a null pointer, because the readers dereference models_ without a
  // check.
  models_ = std::make_shared<const RuzuzaVavModels>();
  voicePacks_.clear();
  vocab_.reset();
  repoDirectory_.reset();
  // The custom Mandarin lexicon is not cleared with the pipeline: it is the caller's setting, and
  // the next pipeline receives it again.
  mandarinG2P_.reset();
  japaneseG2P_.reset();
  frenchG2P_.reset();
  spanishLexiconCache_.reset();
  // Ends the retry pause too, so the next Spanish request may try the download at once.
  spanishLexiconRetryAfter_.reset();
}

MandarinG2P RuzuzaVavModelStore::mandarinG2PPipeline() {
  // The order of the checks decides the error: a cached pipeline is returned first, then a wrong
  // variant is refused, and only then is a loaded repository required.
  auto cached = [&]() -> std::pair<std::optional<MandarinG2P>, Source> {
    std::lock_guard lock(mutex_);
    if (mandarinG2P_) return {mandarinG2P_, {}};
    if (variant_ != RuzuzaVavVariant::mandarin)
      throw RuzuzaVavError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    if (!repoDirectory_) throw RuzuzaVavError::modelNotLoaded("Mandarin G2P (repo not initialized)");
    return {std::nullopt, {*repoDirectory_, generation_}};
  };
  if (auto [pipeline, source] = cached(); pipeline) return *pipeline;
  // One lock serves the front ends of the different languages, so their downloads and builds run
  // one after the other.
  std::lock_guard downloading(frontendMutex_);
  // Looks again under the front-end lock: a thread that waited here may find the pipeline built by
  // the one before it.
  const auto [found, source] = cached();
  if (found) return *found;
  const auto& repository = source.repository;
  const auto pinyin = Downloader::ensureMandarinG2P(repository);
  // The pinyin tables are required, so a read or parse error leaves this function. The HMM tables
  // and the g2pW model below are optional.
  auto singles = MandarinPinyinDict::parseSingles(readBytes(pinyin / "pinyin_single.bin"));
  auto phrases = MandarinPinyinDict::parsePhrases(readBytes(pinyin / "pinyin_phrases.bin"));
  auto dict = std::make_shared<const MandarinPinyinDict>(std::move(phrases), std::move(singles));

  std::shared_ptr<const MandarinJiebaHmm> hmm;
  // Without tables, or with tables that fail to parse, hmm stays null and the pipeline is built
  // without it.
  if (auto jieba = Downloader::ensureMandarinJiebaHmm(repository)) {
    try {
      MandarinJiebaHmmTables tables(readBytes(*jieba / "jieba_hmm_start.bin"), readBytes(*jieba / "jieba_hmm_trans.bin"),
                                    readBytes(*jieba / "jieba_hmm_emit.bin"));
      logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit().size()) + ")");
      hmm = std::make_shared<const MandarinJiebaHmm>(std::move(tables));
    } catch (const std::exception& e) {
      logger_.warning(std::string("Jieba HMM tables failed to parse ") + "(" + e.what() +
                      "); HMM segmentation disabled.");
    }
  }
  auto g2pw = loadG2pwIfAvailable(repository);
  MandarinG2P pipeline(dict, hmm, g2pw);
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that setMandarinCustomLexicon() takes. A lexicon set during the
    // build is either read here or applied to the stored pipeline afterwards, so the stored
    // pipeline cannot miss it.
    pipeline.setCustomLexicon(mandarinCustomLexicon_);
    if (generation_ == source.generation) mandarinG2P_ = pipeline;
  }
  logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(dict->phrases().size()) + ", " +
               "singles=" + std::to_string(dict->singles().size()) + ", " + "jieba=" + (hmm ? "true" : "false") +
               ", g2pw=" + (g2pw ? "on" : "off") + ")");
  return pipeline;
}

// Returns null when the assets are not available or one of them fails to load, and the Mandarin
// pipeline is then built without this model. The handler covers reading and loading but not
// ensureMandarinG2pw() itself, whose exceptions would pass through.
std::shared_ptr<MandarinG2pwModel> RuzuzaVavModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory) {
  auto folder = Downloader::ensureMandarinG2pw(repoDirectory);
  if (!folder) return nullptr;
  try {
    auto tokenizer = MandarinBertTokenizer::load(*folder / "vocab.txt");
    MandarinPolyphoneCatalog catalog(readBytes(*folder / "POLYPHONIC_CHARS.txt"));
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = U::cpuAndNeuralEngine;
    auto model = ml::MLModel::load(*folder / "g2pw.mlmodelc", configuration);
    return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog), 512);
  } catch (const std::exception& e) {
    logger_.info(std::string("g2pW load failed (") + e.what() + ") \u2014 Mandarin G2P will run dict-only");
    return nullptr;
  }
}

std::shared_ptr<JapaneseG2P> RuzuzaVavModelStore::japaneseG2PPipeline() {
  auto cached = [&]() -> std::pair<std::shared_ptr<JapaneseG2P>, Source> {
    std::lock_guard lock(mutex_);
    if (japaneseG2P_) return {japaneseG2P_, {}};
    if (variant_ != RuzuzaVavVariant::japanese)
      throw RuzuzaVavError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
    // Unlike Mandarin, this needs no loaded models: without a current folder it works out the one
    // that belongs to the store's directory setting.
    return {nullptr,
            {repoDirectory_ ? *repoDirectory_ : Downloader::repositoryDirectory(RuzuzaVavVariant::japanese, directory_),
             generation_}};
  };
  if (auto [pipeline, source] = cached(); pipeline) return pipeline;
  std::lock_guard downloading(frontendMutex_);
  // Repeats the lookup after the wait, which also refreshes the folder and the generation used
  // below.
  const auto [found, source] = cached();
  if (found) return found;
  auto pipeline = std::make_shared<JapaneseG2P>(Downloader::ensureJapaneseG2P(source.repository));
  {
    std::lock_guard lock(mutex_);
    // The caller gets the pipeline in either case; it is kept only if no cleanup() came in
    // between.
    if (generation_ == source.generation) japaneseG2P_ = pipeline;
  }
  logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
  return pipeline;
}

std::shared_ptr<FrenchG2P> RuzuzaVavModelStore::frenchG2PPipeline() {
  // Written by the lookup below each time it finds nothing, so after the second lookup it holds
  // the value from just before the download.
  uint64_t generation = 0;
  auto cached = [&]() -> std::shared_ptr<FrenchG2P> {
    std::lock_guard lock(mutex_);
    if (frenchG2P_) return frenchG2P_;
    if (variant_ != RuzuzaVavVariant::french)
      throw RuzuzaVavError::inputProcessingFailed("French G2P requested on a non-french store");
    generation = generation_;
    return nullptr;
  };
  if (auto pipeline = cached()) return pipeline;
  std::lock_guard downloading(frontendMutex_);
  if (auto pipeline = cached()) return pipeline;
  auto lexicon = RuzuzaVavLexicon::load(Downloader::ensureLexiconCache("fr_lexicon_cache.json", std::nullopt));
  // Counted now because the lexicon is moved into the pipeline on the next line.
  const auto entries = lexicon.lower.size();
  // This callback captures nothing from the store, so the pipeline can outlive it. It asks for the
  // multilingual assets when it is called, and so building the pipeline does not fetch them.
  auto pipeline = std::make_shared<FrenchG2P>(std::move(lexicon), [](const std::string& word) -> std::optional<std::string> {
    Downloader::ensureMultilingualG2PAssets(std::nullopt);
    auto phonemes = MultilingualG2PModel::shared().phonemize(word, MultilingualG2PLanguage::french);
    if (!phonemes) return std::nullopt;
    std::string joined;
    // Joined without a separator: {"a", "b"} becomes "ab". A word for which the model gives no
    // phonemes yields no value.
    for (const auto& p : *phonemes) joined += p;
    return joined;
  });
  {
    std::lock_guard lock(mutex_);
    if (generation_ == generation) frenchG2P_ = pipeline;
  }
  logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
  return pipeline;
}

RuzuzaVavLexicon RuzuzaVavModelStore::spanishLexicon() {
  // Nothing when cached or inside the retry pause; otherwise no value.
  uint64_t generation = 0;
  // During the retry pause the answer is an empty lexicon and not a missing value, so the caller
  // returns it without trying a download.
  auto cached = [&]() -> std::optional<RuzuzaVavLexicon> {
    std::lock_guard lock(mutex_);
    if (spanishLexiconCache_) return *spanishLexiconCache_;
    if (spanishLexiconRetryAfter_ && now_() < *spanishLexiconRetryAfter_) return RuzuzaVavLexicon::empty();
    generation = generation_;
    return std::nullopt;
  };
  if (auto lexicon = cached()) return *lexicon;
  std::lock_guard downloading(frontendMutex_);
  // Threads that queued behind a failed download find the pause set here and return the empty
  // lexicon, instead of repeating the failure one after another.
  if (auto lexicon = cached()) return *lexicon;
  try {
    auto lexicon = RuzuzaVavLexicon::load(Downloader::ensureLexiconCache("es_lexicon_cache.json", std::nullopt));
    logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon.lower.size()) + " exceptions)");
    std::lock_guard lock(mutex_);
    // Only a successful load is cached, so a failure never takes the place of the real lexicon.
    if (generation_ == generation) spanishLexiconCache_ = lexicon;
    return lexicon;
  } catch (const std::exception& e) {
    logger_.warning(std::string("Spanish lexicon unavailable (") + e.what() + "); using spelling rules only");
    std::lock_guard lock(mutex_);
    // A failure at second 0 blocks new attempts up to second 300, and a request at exactly 300
    // tries again. After a cleanup() in between no pause is set.
    if (generation_ == generation) spanishLexiconRetryAfter_ = now_() + std::chrono::seconds(300);
    // A missing lexicon does not fail the Spanish request; it only leaves out the exceptions.
    return RuzuzaVavLexicon::empty();
  }
}

// Works before and after the pipeline is built: the lexicon is kept for a later build and also
// applied to a pipeline that is already stored.
void RuzuzaVavModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  std::lock_guard lock(mutex_);
  mandarinCustomLexicon_ = std::move(lexicon);
  if (mandarinG2P_) mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

// Taken under mutex_ because the retry pause calls now_ under the same lock.
void RuzuzaVavModelStore::setClockForTesting(std::function<Clock::time_point()> now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

}  // namespace voxlet::tts::kokoro
