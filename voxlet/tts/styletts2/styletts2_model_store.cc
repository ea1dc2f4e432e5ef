/*
 * Fetches, loads and hands out the CoreML models of the StyleTTS2 engine. loadIfNeeded() brings
 * the default set, which the plain getters return; bertModel() and samplerModel() return the
 * default model for short inputs and load a larger size on demand. The fields and bucket maps are
 * shared under mutex_, which is not held during downloads or model loading. unload() raises
 * generation_, and a load that started under an older value does not store its result.
 */
#include "voxlet/tts/styletts2/styletts2_model_store.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <vector>

#include "voxlet/model_names.h"
#include "voxlet/tts/styletts2/styletts2_constants.h"
#include "voxlet/tts/styletts2/styletts2_error.h"
#include "voxlet/tts/styletts2/styletts2_resource_downloader.h"
#include "voxlet/tts/shared/engine_model_loader.h"

namespace voxlet::tts {

namespace names = ModelNames::StyleTTS2;

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<std::filesystem::path> directory,
                                         ml::MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

// A CPU-only store overrides everything; any other store setting is ignored in favour of the
// choice per bundle. The first two tests match prefixes, so the sized bucket bundles get the same
// units as the default ones, while the next two need the exact name.
ml::MLComputeUnits StyleTTS2ModelStore::unitsFor(const std::string& bundle, ml::MLComputeUnits storeUnits) {
  using U = ml::MLComputeUnits;
  if (storeUnits == U::cpuOnly) return U::cpuOnly;
  if (bundle.rfind("bert_fp16", 0) == 0 || bundle.rfind("fused_diffusion_sampler_fp16", 0) == 0) return U::all;
  if (bundle == names::refEncoderFile) return U::cpuAndGPU;
  if (bundle == names::decoderPreFile) return U::cpuAndNeuralEngine;
  return U::cpuOnly;
}

ml::MLModelPtr StyleTTS2ModelStore::load(const std::filesystem::path& repoDirectory, const std::string& bundle) const {
  auto model = loadEngineModel<StyleTTS2Error>(repoDirectory, bundle, unitsFor(bundle, computeUnits_));
  logger_.info("Loaded " + bundle);
  return model;
}

void StyleTTS2ModelStore::loadIfNeeded() {
  // One load at a time; the state lock is taken only to look and to publish,
  // so the model getters answer while the files come down.
  std::lock_guard loading(loadMutex_);
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    // A caller that waited on loadMutex_ while another finished the load leaves here.
    if (textEncoder_) return;
    // Remembered so that the publishing step can tell whether unload() ran in the meantime.
    generation = generation_;
  }
  const auto repository = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
  {
    std::lock_guard lock(mutex_);
    // Set before any model is loaded, so repoDir() answers from here on, even if a later load
    // throws.
    repoDirectory_ = repository;
  }
  logger_.info("Loading StyleTTS2 CoreML models from " + repository.string() + "…");
  const auto started = std::chrono::steady_clock::now();
  const std::pair<std::string_view, ml::MLModelPtr*> order[] = {
      {names::textEncoderFile, &textEncoder_},         {names::bertFile, &bert_},
      {names::refEncoderFile, &refEncoder_},           {names::fusedDiffusionSamplerFile, &sampler_},
      {names::durationPredictorFile, &durationPredictor_}, {names::fusedF0nHarSourceFile, &f0nHar_},
      {names::decoderPreFile, &decoderPre_},           {names::decoderUpsampleFile, &decoderUpsample_}};
  // Models collect in a local list first, so a load that throws leaves every field as it was.
  std::vector<ml::MLModelPtr> models;
  for (const auto& entry : order) models.push_back(load(repository, std::string(entry.first)));
  {
    // The text encoder last: it is what marks the set as loaded.
    std::lock_guard lock(mutex_);
    // If unload() ran during the load, the new models are dropped and the fields stay empty. The
    // call still returns normally, and the getters throw notInitialized until another load.
    if (generation_ == generation)
      for (size_t i = std::size(order); i-- > 0;) *order[i].second = models[i];
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  logger_.info(std::string("StyleTTS2 default models loaded in ") + seconds + "s");
}

namespace {
ml::MLModelPtr present(const ml::MLModelPtr& model) {
  if (!model) throw StyleTTS2Error::notInitialized();
  return model;
}
}  // namespace

// Each getter checks and copies its field under the lock, so it sees the field either before or
// after a publish or unload(). It does not start a load.
#define STYLETTS2_GETTER(name, field)             \
  ml::MLModelPtr StyleTTS2ModelStore::name() {    \
    std::lock_guard lock(mutex_);                 \
    return present(field);                        \
  }
STYLETTS2_GETTER(textEncoder, textEncoder_)
STYLETTS2_GETTER(bert, bert_)
STYLETTS2_GETTER(refEncoder, refEncoder_)
STYLETTS2_GETTER(fusedDiffusionSampler, sampler_)
STYLETTS2_GETTER(durationPredictor, durationPredictor_)
STYLETTS2_GETTER(fusedF0nHarSource, f0nHar_)
STYLETTS2_GETTER(decoderPre, decoderPre_)
STYLETTS2_GETTER(decoderUpsample, decoderUpsample_)
#undef STYLETTS2_GETTER

int StyleTTS2ModelStore::resolveBucket(int64_t tokenCount) {
  // Takes the first size that fits, so bucketTokenSizes must be ascending for this to be the
  // smallest. With sizes 64 and 128, for example, 65 tokens would give 128 and 129 would throw.
  for (int t : StyleTTS2Constants::bucketTokenSizes)
    if (tokenCount <= t) return t;
  throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

// base and buckets refer to members guarded by mutex_, so they are touched only while it is held:
// in cached() and in the final store.
ml::MLModelPtr StyleTTS2ModelStore::bucketModel(int64_t tokenCount, ml::MLModelPtr& base,
                                                std::map<int, ml::MLModelPtr>& buckets, const char* bundlePrefix) {
  // The folder and generation are read under the same lock as the cache miss, so an unload() after
  // that point shows up as a changed generation.
  struct Folder {
    std::filesystem::path repository;
    uint64_t generation = 0;
  };
  auto cached = [&]() -> std::pair<ml::MLModelPtr, Folder> {
    std::lock_guard lock(mutex_);
    // Short inputs need the default set loaded. Longer ones need only the repository folder, which
    // unload() keeps, so they can load a bucket again after it.
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return {present(base), {}};
    if (auto it = buckets.find(resolveBucket(tokenCount)); it != buckets.end()) return {it->second, {}};
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return {nullptr, {*repoDirectory_, generation_}};
  };
  // One download per bucket at a time (it brings both of the bucket's
  // models); a caller that waited for it looks again and loads what it needs.
  while (true) {
    auto [found, folder] = cached();
    if (found) return found;
    const int t = resolveBucket(tokenCount);
    // Bucket 128 with prefix bert_fp16 gives bert_fp16_t128.mlmodelc. unitsFor() recognises the
    // same prefixes, so a change here must be made there too.
    const std::string bundle = std::string(bundlePrefix) + "_t" + std::to_string(t) + ".mlmodelc";
    ml::MLModelPtr model;
    // Captured by name: clang does not let a lambda capture a structured binding.
    if (bucketDownloads_.run(t, [&, &folder = folder] {
          // The download is keyed by size alone, so a BERT and a sampler request for the same
          // bucket wait for each other. The one that waited goes round the loop, misses in its own
          // map and loads its own bundle.
          StyleTTS2ResourceDownloader::ensureBucket(t, folder.repository);
          model = load(folder.repository, bundle);
          std::lock_guard lock(mutex_);
          // After an unload() the model still goes to this caller but is not cached, so the
          // cleared map is not refilled by an old request.
          if (generation_ == folder.generation) buckets[t] = model;
        }))
      return model;
  }
}

ml::MLModelPtr StyleTTS2ModelStore::bertModel(int64_t tokenCount) {
  return bucketModel(tokenCount, bert_, bucketBert_, "bert_fp16");
}

ml::MLModelPtr StyleTTS2ModelStore::samplerModel(int64_t tokenCount) {
  return bucketModel(tokenCount, sampler_, bucketSampler_, "fused_diffusion_sampler_fp16");
}

std::filesystem::path StyleTTS2ModelStore::repoDir() {
  std::lock_guard lock(mutex_);
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  return *repoDirectory_;
}

// Does not take loadMutex_, so it need not wait for a running download. The new generation makes
// that load discard its result, and clearing textEncoder_ lets the next loadIfNeeded() load again.
void StyleTTS2ModelStore::unload() {
  std::lock_guard lock(mutex_);
  ++generation_;
  for (auto* field : {&textEncoder_, &bert_, &refEncoder_, &sampler_, &durationPredictor_, &f0nHar_, &decoderPre_,
                      &decoderUpsample_})
    field->reset();
  bucketBert_.clear();
  bucketSampler_.clear();
}

}  // namespace voxlet::tts
