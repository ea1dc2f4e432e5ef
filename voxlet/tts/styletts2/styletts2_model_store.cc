#include "voxlet/tts/styletts2/styletts2_model_store.h"

#include <chrono>
#include <cstdio>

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

ml::MLComputeUnits StyleTTS2ModelStore::unitsFor(const std::string& bundle, ml::MLComputeUnits storeUnits) {
  using U = ml::MLComputeUnits;
  if (storeUnits == U::cpuOnly) return U::cpuOnly;
  if (bundle.rfind("bert_fp16", 0) == 0 || bundle.rfind("fused_diffusion_sampler_fp16", 0) == 0) return U::all;
  if (bundle == names::refEncoderFile) return U::cpuAndGPU;
  if (bundle == names::decoderPreFile) return U::cpuAndNeuralEngine;
  return U::cpuOnly;
}

ml::MLModelPtr StyleTTS2ModelStore::load(const std::string& bundle) const {
  auto model = loadEngineModel<StyleTTS2Error>(*repoDirectory_, bundle, unitsFor(bundle, computeUnits_));
  logger_.info("Loaded " + bundle);
  return model;
}

void StyleTTS2ModelStore::loadIfNeeded() {
  std::lock_guard lock(mutex_);
  if (textEncoder_) return;
  repoDirectory_ = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
  logger_.info("Loading StyleTTS2 CoreML models from " + repoDirectory_->string() + "…");
  const auto started = std::chrono::steady_clock::now();
  const std::pair<std::string_view, ml::MLModelPtr*> order[] = {
      {names::textEncoderFile, &textEncoder_},         {names::bertFile, &bert_},
      {names::refEncoderFile, &refEncoder_},           {names::fusedDiffusionSamplerFile, &sampler_},
      {names::durationPredictorFile, &durationPredictor_}, {names::fusedF0nHarSourceFile, &f0nHar_},
      {names::decoderPreFile, &decoderPre_},           {names::decoderUpsampleFile, &decoderUpsample_}};
  for (const auto& [bundle, field] : order) *field = load(std::string(bundle));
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
  for (int t : StyleTTS2Constants::bucketTokenSizes)
    if (tokenCount <= t) return t;
  throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

ml::MLModelPtr StyleTTS2ModelStore::bucketModel(int64_t tokenCount, ml::MLModelPtr& base,
                                                std::map<int, ml::MLModelPtr>& buckets, const char* bundlePrefix) {
  std::lock_guard lock(mutex_);
  if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return present(base);
  const int t = resolveBucket(tokenCount);
  if (auto it = buckets.find(t); it != buckets.end()) return it->second;
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  StyleTTS2ResourceDownloader::ensureBucket(t, *repoDirectory_);
  auto model = load(std::string(bundlePrefix) + "_t" + std::to_string(t) + ".mlmodelc");
  buckets[t] = model;
  return model;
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

void StyleTTS2ModelStore::unload() {
  std::lock_guard lock(mutex_);
  for (auto* field : {&textEncoder_, &bert_, &refEncoder_, &sampler_, &durationPredictor_, &f0nHar_, &decoderPre_,
                      &decoderUpsample_})
    field->reset();
  bucketBert_.clear();
  bucketSampler_.clear();
}

}  // namespace voxlet::tts
