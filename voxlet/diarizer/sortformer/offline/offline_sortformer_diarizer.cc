/*
 * Diarizes a whole recording by running a fixed-size model over overlapping mel windows and
 * joining the results. A model must be loaded through one of the initialize functions before
 * processComplete is called. Audio is resampled if needed and turned into one long mel
 * spectrogram; runOffline handles each window, and its speaker columns are reordered to match the
 * rows already joined before they are merged. The joined matrix then becomes the timeline. One
 * lock guards the models, including the input arrays that runOffline reuses.
 */
#include "voxlet/diarizer/sortformer/offline/offline_sortformer_diarizer.h"

#include <algorithm>
#include <chrono>

#include "voxlet/diarizer/sortformer/offline/sortformer_speaker_stitcher.h"
#include "voxlet/diarizer/sortformer/sortformer_models.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/ml/model_compiler.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/log_numbers.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace {}  // namespace

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& c, ml::MLModelPtr main,
                                                 double duration)
    : mainModel(std::move(main)),
      compilationDuration(duration),
      config(c),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
  // Both input arrays are allocated once here and refilled by each runOffline call, so calls on
  // the same models must not overlap.
  melArray = memoryOptimizer->createAlignedArray({1, c.melFeatures, c.windowMelFrames()},
                                                 ml::MLMultiArrayDataType::float32);
  melLengthArray = memoryOptimizer->createAlignedArray({1}, ml::MLMultiArrayDataType::int32);
}

// Accepts a compiled .mlmodelc as it is and compiles anything else first. The recorded duration
// covers compiling as well as loading.
OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                      const std::filesystem::path& modelPath,
                                                      ml::MLComputeUnits computeUnits) {
  const auto start = std::chrono::steady_clock::now();
  const bool compile = modelPath.extension() != ".mlmodelc";
  const std::filesystem::path compiled = compile ? ml::compileModel(modelPath) : modelPath;
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  std::shared_ptr<ml::MLModel> model;
  try {
    model = ml::MLModel::load(compiled, configuration);
  } catch (...) {
    // The compiled copy is removed on failure too, but only when it was made here; a caller's own
    // .mlmodelc is left in place.
    if (compile) removeCompiledModelCopy(compiled);
    throw;
  }
  if (compile) removeCompiledModelCopy(compiled);
  const double elapsed = secondsSince(start);
  componentLogger<"OfflineSortformerModels">().info(
      "Loaded offline Sortformer model in " + formatNumber("%.2f", elapsed) + "s " +
      "(computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
  return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
    ml::MLComputeUnits computeUnits, const download::ProgressHandler& progressHandler) {
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path directory =
      cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const std::string fileName = ModelNames::Sortformer::offlineBundle(config.precision);
  componentLogger<"OfflineSortformerModels">().info("Downloading offline Sortformer model: " + fileName + "...");
  auto models = download::ModelHub::loadModels(Repo::sortformer, {fileName}, directory, computeUnits, fileName, {},
                                               progressHandler);
  auto it = models.find(fileName);
  // Covers both a missing entry and an entry holding a null model.
  if (it == models.end() || !it->second)
    throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
  const double elapsed = secondsSince(start);
  componentLogger<"OfflineSortformerModels">().info("Offline Sortformer model loaded from HuggingFace in " +
                                                    formatNumber("%.2f", elapsed) + "s");
  return OfflineSortformerModels(config, it->second, elapsed);
}

// Copies up to one window of mel frames into the model's input, swapping from frame-by-frame to
// feature-by-feature order. With 2 features and a window of 3 frames, feature 1 of frame 1 is read
// from index 3 and written to index 4. The result is the model's flat list of speaker scores,
// whose length the caller has to check.
std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       int64_t validMelFrames) const {
  const int64_t W = config.windowMelFrames(), M = config.melFeatures;
  // The frame count is limited by the window, by the caller's figure and by the data really
  // present, so the loop can't read past the span.
  const int64_t n = std::max<int64_t>(0, std::min({W, validMelFrames, static_cast<int64_t>(melTimeMajor.size()) / M}));
  ml::MLMultiArray& mel = *melArray;
  float* data = mel.data<float>();
  const bool dense = mel.isDense();
  for (int64_t f = 0; f < M; ++f) {
    for (int64_t t = 0; t < W; ++t) {
      const int64_t linear = f * W + t;
      // Frames from n onward must be written as zeros because the array still holds the previous
      // window's values.
      const float v = t < n ? melTimeMajor[static_cast<size_t>(t * M + f)] : 0.0f;
      // A padded array needs the offset computed from its strides; a dense one is indexed
      // directly.
      data[dense ? linear : mel.offsetOfLinearIndex(linear)] = v;
    }
  }
  // Tells the model how many of the frames are real, since the array itself is always full length.
  melLengthArray->data<int32_t>()[0] = static_cast<int32_t>(n);
  using V = ml::MLFeatureValue;
  ml::MLDictionaryFeatureProvider inputs({{"mel", V::multiArray(melArray)}, {"mel_length", V::multiArray(melLengthArray)}});
  auto out = mainModel->prediction(inputs);
  auto value = out->featureValue("speaker_preds");
  if (!value || value->type() != ml::MLFeatureType::multiArray || !value->multiArrayValue() ||
      value->multiArrayValue()->dataType() != ml::MLMultiArrayDataType::float32)
    throw SortformerError::inferenceFailed("Missing speaker_preds");
  return value->multiArrayValue()->toFloats();
}

OfflineSortformerDiarizer::OfflineSortformerDiarizer(const OfflineSortformerConfig& config,
                                                     const std::optional<DiarizerTimelineConfig>& timelineConfig)
    : logger_("OfflineSortformerDiarizer"),
      config_(config),
      timelineConfig_(timelineConfig ? *timelineConfig
                                     : DiarizerTimelineConfig::defaultConfig(config.numSpeakers,
                                                                             config.frameDurationSeconds())),
      melSpectrogram_(makeSortformerMelSpectrogram()) {}

bool OfflineSortformerDiarizer::isAvailable() const {
  std::lock_guard l(lock_);
  return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath, ml::MLComputeUnits computeUnits) {
  // Loading happens before the lock is taken, so a slow load doesn't block a running diarization;
  // only the assignment in the overload below needs the lock.
  auto models = OfflineSortformerModels::load(config_, modelPath, computeUnits);
  initialize(models);
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(ml::MLComputeUnits computeUnits,
                                                          const download::ProgressHandler& progressHandler) {
  auto models = OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler);
  initialize(models);
}

void OfflineSortformerDiarizer::initialize(const OfflineSortformerModels& models) {
  std::lock_guard l(lock_);
  models_ = models;
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const std::filesystem::path& url) {
  const auto samples =
      AudioConverter::withSampleRate(static_cast<double>(config_.sampleRate)).resampleAudioFile(url, logger_);
  // The samples are already at the model's rate, so no source rate is passed and no second
  // resampling takes place.
  return processComplete(samples, std::nullopt);
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> input,
                                                                             std::optional<double> sourceSampleRate) {
  // Held for the whole run: the windows share the models' input arrays, and the models must not be
  // replaced halfway.
  std::lock_guard l(lock_);
  if (!models_) throw SortformerError::notInitialized();
  if (timelineConfig_.numSpeakers != config_.numSpeakers || config_.numSpeakers < 1)
    throw SortformerError::configurationError(
        "timeline speaker count " + std::to_string(timelineConfig_.numSpeakers) + " does not match the model's " +
        std::to_string(config_.numSpeakers));
  const double target = static_cast<double>(config_.sampleRate);
  std::vector<float> samples;
  // Without a source rate the input is taken to be at the model's rate already.
  if (sourceSampleRate && *sourceSampleRate != target) {
    if (!input.empty())
      samples = AudioConverter::withSampleRate(target).resampleWithAVAudio(input, *sourceSampleRate, target);
  } else {
    samples.assign(input.begin(), input.end());
  }
  if (samples.empty()) return std::make_unique<DiarizerTimeline>(timelineConfig_);

  auto mel = melSpectrogram_->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  const int64_t T = mel.melLength;
  if (T < 1) return std::make_unique<DiarizerTimeline>(timelineConfig_);

  const int64_t W = config_.windowOutputFrames, w = config_.subsamplingFactor, C = config_.numSpeakers;
  const int64_t Mf = config_.melFeatures;
  const int64_t M = W * w;
  // An overlap of W or more would give a stride of zero or less and the loop would never advance;
  // W - 1 leaves at least one output frame per step.
  const int64_t o = std::clamp<int64_t>(config_.overlapOutputFrames, 0, W - 1);
  // The stride is a multiple of w, so each window starts exactly on an output frame and s / w
  // below has no remainder.
  const int64_t strideMel = (W - o) * w;
  // Rounds up so that a partial last group still gets a row: 17 mel frames at a factor of 8 give
  // 3.
  const int64_t F = (T + w - 1) / w;
  std::vector<float> joined(static_cast<size_t>(F * C), 0.0f);
  std::vector<bool> filled(static_cast<size_t>(F), false);

  int64_t k = 0;
  // Example with W = 10, o = 4, w = 8 and T = 100: windows start at mel frames 0 and 48. The first
  // fills rows 0 to 9; the second starts at row 6 and has 52 frames, so 7 rows, of which 6 to 9
  // overlap and 10 to 12 are new.
  for (int64_t s = 0; s < T;) {
    const int64_t r = T - s, v = std::min(r, M);
    std::vector<float> window = models_->runOffline(
        std::span<const float>(mel.mel.data() + s * Mf, static_cast<size_t>(v * Mf)), v);
    const int64_t u = std::min((v + w - 1) / w, W);
    const int64_t a = s / w;
    const int64_t rows = std::min(u, F - a);
    // Must come before the alignment and the merge, which both read window by row and column
    // without further checks.
    if (static_cast<int64_t>(window.size()) < rows * C)
      throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(window.size()) +
                                             " values, the window needs " + std::to_string(rows * C));
    std::vector<int64_t> map(static_cast<size_t>(C));
    // The first window keeps its own column order, and so does every window when there is no
    // overlap to compare.
    for (int64_t x = 0; x < C; ++x) map[static_cast<size_t>(x)] = x;
    if (k > 0 && o > 0) {
      // The overlap is cut to the rows that both this window and the recording still have.
      const int64_t q = std::min({F - a, u, o});
      if (q >= 1)
        map = SortformerSpeakerStitcher::alignment(
            std::span<const float>(joined.data() + a * C, static_cast<size_t>(q * C)),
            std::span<const float>(window.data(), static_cast<size_t>(q * C)), q, C);
    }
    for (int64_t i = 0; i < u && a + i < F; ++i) {
      // Read once per row, before the flag is set, so all columns of a row are treated alike.
      const bool rowFilled = filled[static_cast<size_t>(a + i)];
      for (int64_t x = 0; x < C; ++x) {
        // map[x] is the joined column that receives the window's column x, which keeps a speaker
        // in one column across windows.
        float& target = joined[static_cast<size_t>((a + i) * C + map[static_cast<size_t>(x)])];
        const float value = window[static_cast<size_t>(i * C + x)];
        // Overlapping rows are averaged. When a large overlap puts a row in three windows, the
        // latest counts for half: 0.8, 0.4 and 0.2 give 0.6, then 0.4.
        target = rowFilled ? (target + value) * 0.5f : value;
      }
      filled[static_cast<size_t>(a + i)] = true;
    }
    k += 1;
    // A window that isn't full has reached the end of the recording, so a further one would add no
    // new rows.
    if (r < M) break;
    s += strideMel;
  }
  logger_.info("Offline diarization: " + std::to_string(k) + " window(s), " + std::to_string(F) + " frames");
  return DiarizerTimeline::fromAllPredictions(joined, timelineConfig_, true);
}

}  // namespace voxlet
