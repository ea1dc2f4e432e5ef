/*
 * Turns segmentation windows into speaker embeddings with PLDA features. The constructor derives
 * input shapes and sizes from the two model descriptions, and the other methods rely on them.
 * extractEmbeddings pulls chunks from a stream, gathers their audio into filterbank batches, then
 * runs the embedding model per window and speaker slot, unless a similar mask lets an earlier
 * embedding stand in. Finished embeddings wait in a second queue until the PLDA transform handles
 * them as a group and they move to the results. Both queues must be drained at the end, filterbank
 * first, since draining it fills the other. embedSpan is a shorter route for one time span,
 * without PLDA.
 */
#include "voxlet/diarizer/offline/offline_embedding_extractor.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include "voxlet/diarizer/offline/weight_interpolation.h"
#include "voxlet/shared/zero_copy_feature_provider.h"

namespace voxlet {

namespace {

using ml::MLMultiArrayConstraint;

// The returned pointer refers into the map, so it is good only as long as the map is.
const ml::MLFeatureDescription* find(const std::map<std::string, ml::MLFeatureDescription>& map, const char* name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

// Takes the last dimension if it is at least 1, else the one before it, else the fallback: [1,
// 589, 0] gives 589. Dimensions further left are not looked at.
int64_t resolveElementCount(const MLMultiArrayConstraint& c, int64_t fallback) {
  if (c.shape.empty()) return fallback;
  if (c.shape.back() >= 1) return c.shape.back();
  if (c.shape.size() >= 2 && c.shape[c.shape.size() - 2] >= 1) return c.shape[c.shape.size() - 2];
  return fallback;
}

// Looks at enumerated shapes, then the plain shape, then the size ranges, the same order as
// sanitizedShape below, so that the rank found here fits the shape built there. Returns 0 if the
// constraint has none of them.
size_t dimensionHint(const MLMultiArrayConstraint& c) {
  const auto& sc = c.shapeConstraint;
  if (!sc.enumeratedShapes.empty() && !sc.enumeratedShapes[0].empty()) return sc.enumeratedShapes[0].size();
  if (!c.shape.empty()) return c.shape.size();
  return sc.sizeRanges.size();
}

// Positions past the end of the fallback reuse its last value, and the result is never below 1.
int64_t fallbackAt(const std::vector<int64_t>& fallback, size_t i) {
  if (fallback.empty()) return 1;
  return std::max<int64_t>(1, i < fallback.size() ? fallback[i] : fallback.back());
}

std::vector<int64_t> sanitizedShape(std::vector<int64_t> shape, const std::vector<int64_t>& fallback) {
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] < 1) shape[i] = fallbackAt(fallback, i);
  }
  return shape;
}

// Picks the first source that has something: enumerated shape, plain shape, size ranges, then the
// fallback itself. Sizes below 1 are filled in by position, so [1, 0, 0] with fallback [1, 1,
// 160000] becomes [1, 1, 160000].
std::vector<int64_t> sanitizedShape(const MLMultiArrayConstraint& c, const std::vector<int64_t>& fallback) {
  const auto& sc = c.shapeConstraint;
  if (!sc.enumeratedShapes.empty() && !sc.enumeratedShapes[0].empty()) return sanitizedShape(sc.enumeratedShapes[0], fallback);
  if (!c.shape.empty()) return sanitizedShape(c.shape, fallback);
  std::vector<int64_t> out;
  if (!sc.sizeRanges.empty()) {
    for (size_t i = 0; i < sc.sizeRanges.size(); ++i) {
      out.push_back(sc.sizeRanges[i].first >= 1 ? sc.sizeRanges[i].first : fallbackAt(fallback, i));
    }
    return out;
  }
  for (size_t i = 0; i < fallback.size(); ++i) out.push_back(std::max<int64_t>(1, fallback[i]));
  return out;
}

// The rank must be at least 1, as back() needs an element; the callers pass at least 2 or 3.
// unitShape(3, 160000) is [1, 1, 160000].
std::vector<int64_t> unitShape(size_t rank, int64_t last) {
  std::vector<int64_t> shape(rank, 1);
  shape.back() = last;
  return shape;
}

std::string shapeWithTimes(const std::vector<int64_t>& shape) {
  std::string text;
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? "\u00d7" : "") + std::to_string(shape[i]);
  return text;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// Checks that both models have the features used later and works out the input sizes, so a
// mismatched model fails here and not in the middle of a recording. The body reads the members and
// not the parameters, which have already been moved from.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(ml::MLModelPtr fbankModel, ml::MLModelPtr embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
  const int64_t windowSamples = config_.samplesPerWindow();
  const auto& fbankIn = fbankModel_->modelDescription().inputDescriptionsByName;
  const auto* audio = find(fbankIn, "audio");
  if (audio == nullptr || !audio->multiArrayConstraint) {
    throw OfflineDiarizationError::modelNotLoaded("FBANK model missing audio input");
  }
  // The smaller of the model's size and the configured window, at least 1. fbankInputShape_ still
  // follows the model's declared shape, so the array can hold more elements than this count.
  audioSampleCount_ = std::max<int64_t>(1, std::min(resolveElementCount(*audio->multiArrayConstraint, windowSamples), windowSamples));
  fbankInputShape_ = sanitizedShape(*audio->multiArrayConstraint,
                                    unitShape(std::max<size_t>(dimensionHint(*audio->multiArrayConstraint), 3), audioSampleCount_));
  const auto* fbankOut = find(fbankModel_->modelDescription().outputDescriptionsByName, "fbank_features");
  if (fbankOut == nullptr || fbankOut->type != ml::MLFeatureType::multiArray) {
    throw OfflineDiarizationError::modelNotLoaded("FBANK model missing fbank_features output");
  }
  const auto& embeddingIn = embeddingModel_->modelDescription().inputDescriptionsByName;
  const auto* features = find(embeddingIn, "fbank_features");
  if (features == nullptr || features->type != ml::MLFeatureType::multiArray) {
    throw OfflineDiarizationError::modelNotLoaded("Embedding model missing fbank_features input");
  }
  const auto* weights = find(embeddingIn, "weights");
  if (weights == nullptr || !weights->multiArrayConstraint) {
    throw OfflineDiarizationError::modelNotLoaded("Embedding model missing weights input");
  }
  // 589 is used only when the constraint gives no usable size.
  weightFrameCount_ = std::max<int64_t>(1, resolveElementCount(*weights->multiArrayConstraint, 589));
  weightInputShape_ = sanitizedShape(*weights->multiArrayConstraint,
                                     unitShape(std::max<size_t>(dimensionHint(*weights->multiArrayConstraint), 2), weightFrameCount_));
  modelBatchLimit_ = std::clamp<int64_t>(config_.embedding.batchSize, 1, 32);
  if (find(embeddingModel_->modelDescription().outputDescriptionsByName, "embedding") == nullptr) {
    throw OfflineDiarizationError::modelNotLoaded("Embedding model missing embedding output");
  }
  logger_.debug("Offline embedding configured with FBANK input audio[" + shapeWithTimes(fbankInputShape_) +
                "] \u2192 fbank_features; embedding consumes fbank_features + weights[" +
                shapeWithTimes(weightInputShape_) + "] (frames=" + std::to_string(weightFrameCount_) +
                "), maxBatch=" + std::to_string(modelBatchLimit_) + ", output=embedding");
}

// Copies the smallest of the array size, audioSampleCount_ and length, so it neither reads past
// the samples nor writes past the array. Elements after that stay as createAlignedArray delivered
// them.
ml::MLMultiArrayPtr OfflineEmbeddingExtractor::prepareFbankInput(const float* samples, int64_t length) const {
  auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, ml::MLMultiArrayDataType::float32);
  const int64_t k = std::min({array->count(), audioSampleCount_, length});
  if (k > 0) std::copy(samples, samples + k, array->data<float>());
  return array;
}

// Expects weights already on the model's frame grid of weightFrameCount_ values; it cuts a longer
// list and does not resample.
ml::MLMultiArrayPtr OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
  auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, ml::MLMultiArrayDataType::float32);
  const int64_t k = std::min({array->count(), weightFrameCount_, static_cast<int64_t>(weights.size())});
  if (k > 0) std::copy(weights.begin(), weights.begin() + k, array->data<float>());
  return array;
}

// Runs one prediction per array, so a batch here is a grouping and not a single model call.
// Outputs keep the input order, which runFbank depends on when it pairs features[i] with
// pendingInfos[i].
std::vector<ml::MLMultiArrayPtr> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<ml::MLMultiArrayPtr>& audioArrays) const {
  std::vector<ml::MLMultiArrayPtr> out;
  for (size_t i = 0; i < audioArrays.size(); ++i) {
    const auto result =
        fbankModel_->prediction(ZeroCopyDiarizerFeatureProvider({{"audio", ml::MLFeatureValue::multiArray(audioArrays[i])}}));
    auto value = result->featureValue("fbank_features");
    if (!value || value->type() != ml::MLFeatureType::multiArray) {
      throw OfflineDiarizationError::processingFailed("FBANK model missing fbank_features output at batch index " +
                                                      std::to_string(i));
    }
    out.push_back(value->multiArrayValue());
  }
  return out;
}

ml::MLMultiArrayPtr OfflineEmbeddingExtractor::runFbankModel(const ml::MLMultiArrayPtr& audioArray) const {
  auto out = runFbankBatch({audioArray});
  if (out.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
  return out[0];
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const ml::MLMultiArrayPtr& fbankFeatures,
                                                                const ml::MLMultiArrayPtr& weightsArray) const {
  const auto result = embeddingModel_->prediction(ZeroCopyDiarizerFeatureProvider(
      {{"fbank_features", ml::MLFeatureValue::multiArray(fbankFeatures)},
       {"weights", ml::MLFeatureValue::multiArray(weightsArray)}}));
  auto value = result->featureValue("embedding");
  if (!value || value->type() != ml::MLFeatureType::multiArray) {
    throw OfflineDiarizationError::processingFailed("Embedding model missing embedding output");
  }
  const auto& array = *value->multiArrayValue();
  // The output is copied into a new float32 array of the same shape before being read as one run
  // of count() floats, so the reading does not depend on the model's own element type or layout.
  auto dense = ml::MLMultiArray::make(array.shape(), ml::MLMultiArrayDataType::float32);
  ml::copyArrayElements(array, *dense);
  return {dense->data<float>(), dense->data<float>() + dense->count()};
}

// Sends one input through both models with all weights zero and drops the result. Errors pass to
// the caller, which decides whether they matter.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
  auto audio = memoryOptimizer_->createAlignedArray(fbankInputShape_, ml::MLMultiArrayDataType::float32);
  auto features = runFbankModel(audio);
  runEmbeddingModel(features, prepareWeightsInput(std::vector<float>(static_cast<size_t>(weightFrameCount_), 0.0f)));
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& source, double startSeconds,
                                                        double endSeconds) const {
  const auto rate = static_cast<double>(config_.segmentation.sampleRate);
  const int64_t total = source.sampleCount();
  const int64_t start = std::clamp<int64_t>(static_cast<int64_t>(std::llround(startSeconds * rate)), 0, total);
  // The lower bound is start, so a span whose end lies before its start gets length 0 and is
  // rejected below, as is one wholly outside the recording.
  const int64_t end = std::clamp<int64_t>(static_cast<int64_t>(std::llround(endSeconds * rate)), start, total);
  // A span longer than the model input is cut to its first audioSampleCount_ samples.
  const int64_t length = std::min(end - start, audioSampleCount_);
  if (length <= 0) throw OfflineDiarizationError::processingFailed("Span has no audio");
  std::vector<float> samples(static_cast<size_t>(length), 0.0f);
  source.copySamples(samples.data(), start, length);
  auto features = runFbankModel(prepareFbankInput(samples.data(), length));
  // Weight the frames that hold the span; the rest of the window is padding.
  const auto active = static_cast<int64_t>(std::ceil(static_cast<double>(length) / static_cast<double>(audioSampleCount_) *
                                                     static_cast<double>(weightFrameCount_)));
  std::vector<float> weights(static_cast<size_t>(weightFrameCount_), 0.0f);
  std::fill_n(weights.begin(), std::clamp<int64_t>(active, 1, weightFrameCount_), 1.0f);
  return runEmbeddingModel(features, prepareWeightsInput(weights));
}

// Runs as a pull loop with two queues. The lambdas below share the local state by reference:
// runFbank empties the audio queue through processChunk, which fills pendingEmbeddings, and
// flushPlda moves those to results. Each queue is handled in arrival order, which keeps the
// results in stream order and then slot order.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& source,
                                                                         SegmentationChunkStream& stream,
                                                                         const std::atomic<bool>* cancelled) const {
  const int64_t windowSamples = config_.samplesPerWindow();
  const auto fbankBatchSize = static_cast<size_t>(std::min<int64_t>(modelBatchLimit_, 32));
  const auto pldaBatchSize = static_cast<size_t>(std::max<int64_t>(1, std::min(modelBatchLimit_, config_.embedding.batchSize)));
  const int64_t total = source.sampleCount();
  const auto rate = static_cast<double>(config_.segmentation.sampleRate);
  std::vector<float> buffer(static_cast<size_t>(windowSamples), 0.0f);

  // What processChunk needs of a chunk once its audio has gone to pendingInputs. Entry i here
  // belongs to entry i there.
  struct Info {
    int64_t chunkIndex;
    double offset;
    double frameDuration;
    std::vector<std::vector<float>> weights;
  };
  std::vector<ml::MLMultiArrayPtr> pendingInputs;
  std::vector<Info> pendingInfos;
  std::vector<TimedEmbedding> pendingEmbeddings;
  std::vector<TimedEmbedding> results;
  struct Cached {
    std::vector<float> mask;
    std::vector<float> embedding;
  };
  // Keyed by the slot number within a window. Each entry holds the last mask that really went
  // through the embedding model, with its result; a reuse does not replace it, so later masks are
  // compared with the one that produced the embedding.
  std::map<int64_t, Cached> cache;
  int64_t validCount = 0, emptyCount = 0, fallbackCount = 0, windowCount = 0, fbankBatches = 0, pldaBatches = 0;
  double fbankSeconds = 0, embeddingSeconds = 0, pldaSeconds = 0;
  double activeFrames = 0;

  // The warmup is optional: a failure is logged and the real work goes ahead, where a lasting
  // fault would surface again.
  try {
    performEmbeddingWarmup();
  } catch (const std::exception& error) {
    logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
  }

  auto flushPlda = [&] {
    if (pendingEmbeddings.empty()) return;
    std::vector<std::vector<float>> vectors;
    for (const auto& p : pendingEmbeddings) vectors.push_back(p.embedding256);
    const auto pldaStart = Clock::now();
    auto rho = pldaTransform_.transform(vectors);
    pldaSeconds += std::chrono::duration<double>(Clock::now() - pldaStart).count();
    ++pldaBatches;
    // Checked before anything is moved, because the loop below pairs vectors with records by
    // index.
    if (rho.size() != pendingEmbeddings.size()) {
      throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                      std::to_string(pendingEmbeddings.size()) + ", got " +
                                                      std::to_string(rho.size()) + ")");
    }
    for (size_t i = 0; i < rho.size(); ++i) {
      pendingEmbeddings[i].rho128 = std::move(rho[i]);
      results.push_back(std::move(pendingEmbeddings[i]));
    }
    pendingEmbeddings.clear();
  };

  auto processChunk = [&](const Info& info, const ml::MLMultiArrayPtr& features) {
    const auto frames = static_cast<int64_t>(info.weights.size());
    const auto slots = frames > 0 ? static_cast<int64_t>(info.weights[0].size()) : 0;
    if (frames * slots < 1) return;
    // The shortest accepted speech, in frames and at least one: a minimum of 1.0 s with frames of
    // 0.017 s gives ceil(58.8) = 59. Without a positive frame duration it is 1.
    const float minFrames = info.frameDuration > 0
                                ? static_cast<float>(std::max<double>(1.0, std::ceil(config_.embedding.minSegmentDurationSeconds / info.frameDuration)))
                                : 1.0f;
    std::vector<bool> overlapped(static_cast<size_t>(frames), false);
    if (config_.embedding.excludeOverlap) {
      for (int64_t f = 0; f < frames; ++f) {
        int active = 0;
        for (float v : info.weights[static_cast<size_t>(f)]) active += v > 0.001f;
        // A frame counts as overlapped when two or more slots are above 0.001. With excludeOverlap
        // off, no frame is marked and candidate equals full.
        overlapped[static_cast<size_t>(f)] = active >= 2;
      }
    }
    for (int64_t j = 0; j < slots; ++j) {
      std::vector<float> full(static_cast<size_t>(frames)), candidate(static_cast<size_t>(frames));
      float fullSum = 0, candidateSum = 0;
      for (int64_t f = 0; f < frames; ++f) {
        const auto& row = info.weights[static_cast<size_t>(f)];
        const float v = j < static_cast<int64_t>(row.size()) ? row[static_cast<size_t>(j)] : 0.0f;
        full[static_cast<size_t>(f)] = v;
        fullSum += v;
        candidate[static_cast<size_t>(f)] = overlapped[static_cast<size_t>(f)] ? 0.0f : v;
        candidateSum += candidate[static_cast<size_t>(f)];
      }
      // The solo mask must reach a fifth of the window or the slot is dropped, however large its
      // full mask is. With 100 frames and minFrames 59, a candidate sum of 15 is dropped, 30 falls
      // back to the full mask with its overlapped frames, and 60 is used as it is. The negated
      // test also drops a NaN sum.
      if (!(fullSum > 0) || candidateSum < 0.2f * static_cast<float>(frames)) {
        ++emptyCount;
        continue;
      }
      const bool useCandidate = candidateSum >= minFrames;
      if (!useCandidate) ++fallbackCount;
      const auto& used = useCandidate ? candidate : full;
      const float usedSum = useCandidate ? candidateSum : fullSum;
      // The model needs weightFrameCount_ values, so a mask of another length is resampled. The
      // mask in used stays on the segmentation's own grid, which the cache comparison and the
      // frame times below require.
      std::vector<float> weights = frames == weightFrameCount_
                                       ? used
                                       : WeightInterpolation::InterpolationCoefficients(frames, weightFrameCount_).interpolate(used);
      float weightSum = 0;
      for (float v : weights) weightSum += v;
      // Tested again because the sum may have changed in resampling; a mask without weight does
      // not reach the model.
      if (weights.empty() || !(weightSum > 0)) {
        ++emptyCount;
        continue;
      }
      std::vector<float> embedding;
      bool reused = false;
      const auto& skip = config_.embedding.skipStrategy;
      if (skip.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity) {
        auto it = cache.find(j);
        if (it != cache.end()) {
          const auto& m = it->second.mask;
          if (m.size() == used.size() && !used.empty()) {
            // Cosine similarity between this mask and the cached one. [1,1,0,0] against [1,0,0,0]
            // gives 1 / sqrt(2), about 0.71, so a threshold of 0.9 calls for a new model run.
            // Where it can't be computed, from a zero norm or differing lengths, it counts as 0
            // and only a threshold of 0 or less allows reuse.
            double um = 0, uu = 0, mm = 0;
            for (size_t k = 0; k < m.size(); ++k) {
              um += used[k] * m[k];
              uu += used[k] * used[k];
              mm += m[k] * m[k];
            }
            const double d = std::sqrt(uu) * std::sqrt(mm);
            reused = (d > 0 && um / d >= skip.threshold) || (!(d > 0) && skip.threshold <= 0);
          } else {
            reused = skip.threshold <= 0;
          }
          if (reused) embedding = it->second.embedding;
        }
      }
      if (!reused) {
        const auto embeddingStart = Clock::now();
        embedding = runEmbeddingModel(features, prepareWeightsInput(weights));
        embeddingSeconds += std::chrono::duration<double>(Clock::now() - embeddingStart).count();
        // Stores a copy, since embedding is moved into the record further down.
        if (skip.kind != OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::none) cache[j] = {used, embedding};
      }
      // Finds the first and last frame above 0.001. Gaps between them are not split, so one record
      // covers the whole stretch; if no frame passes, both stay 0.
      int64_t startFrame = 0, endFrame = 0;
      bool seen = false;
      for (int64_t f = 0; f < frames; ++f) {
        if (used[static_cast<size_t>(f)] > 0.001f) {
          if (!seen) startFrame = f;
          endFrame = f;
          seen = true;
        }
      }
      ++validCount;
      activeFrames += usedSum;
      TimedEmbedding record;
      record.chunkIndex = info.chunkIndex;
      record.speakerIndex = j;
      record.startFrame = startFrame;
      record.endFrame = endFrame;
      record.frameWeights = used;
      record.startTime = info.offset + info.frameDuration * static_cast<double>(startFrame);
      // The end is exclusive, hence the + 1: frames 10 to 19 of 0.02 s in a window at 5 s span 5.2
      // s to 5.4 s.
      record.endTime = info.offset + info.frameDuration * static_cast<double>(endFrame + 1);
      record.embedding256 = std::move(embedding);
      pendingEmbeddings.push_back(std::move(record));
      // This can flush partway through a chunk, which is harmless to the order because records are
      // appended in turn.
      if (pendingEmbeddings.size() >= pldaBatchSize) flushPlda();
    }
  };

  auto runFbank = [&] {
    if (pendingInputs.empty()) return;
    const auto fbankStart = Clock::now();
    const auto features = runFbankBatch(pendingInputs);
    fbankSeconds += std::chrono::duration<double>(Clock::now() - fbankStart).count();
    ++fbankBatches;
    for (size_t i = 0; i < pendingInfos.size(); ++i) processChunk(pendingInfos[i], features[i]);
    // Reuse is thereby limited to windows of the same filterbank batch. The two queues are cleared
    // together to keep their indexes matched.
    cache.clear();
    pendingInputs.clear();
    pendingInfos.clear();
  };

  while (auto chunk = stream.next()) {
    // Looked at once per chunk received, so a batch already running is finished first. Cancelling
    // throws, and the results gathered so far are lost.
    if (cancelled != nullptr && cancelled->load()) throw OfflineDiarizationError::processingFailed("cancelled");
    const auto frames = static_cast<int64_t>(chunk->speakerWeights.size());
    if (frames == 0) continue;
    // Without a positive duration, the window is divided evenly: 10 s over 500 frames gives 0.02
    // s.
    const double frameDuration =
        chunk->frameDuration > 0 ? chunk->frameDuration : config_.segmentation.windowDurationSeconds / static_cast<double>(frames);
    // A NaN or infinite offset is replaced by a position that assumes windows laid end to end:
    // chunk 3 with 10 s windows starts at 30 s.
    const double offset = std::isfinite(chunk->chunkOffsetSeconds)
                              ? chunk->chunkOffsetSeconds
                              : static_cast<double>(chunk->chunkIndex) * config_.segmentation.windowDurationSeconds;
    const int64_t startSample = std::llround(offset * rate);
    const int64_t start = std::clamp<int64_t>(startSample, 0, total);
    const int64_t end = std::min(total, start + windowSamples);
    // Windows that begin at or after the end of the recording hold no samples and are passed over.
    if (end - start <= 0) continue;
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    source.copySamples(buffer.data(), start, windowSamples);
    // The copy above asks for a whole window, but only the end - start samples inside the
    // recording are handed on, which matters for the last, shorter window.
    pendingInputs.push_back(prepareFbankInput(buffer.data(), end - start));
    ++windowCount;
    // The weights are moved out of the chunk here, so nothing after this may read them from it.
    pendingInfos.push_back({chunk->chunkIndex, offset, frameDuration, std::move(chunk->speakerWeights)});
    if (pendingInputs.size() >= fbankBatchSize) runFbank();
  }
  // The order matters: the last filterbank batch adds to pendingEmbeddings, so flushing PLDA first
  // would leave those records out of the results.
  runFbank();
  flushPlda();
  if (validCount < 1) {
    logger_.debug("Embedding extractor produced no valid speaker masks");
  } else {
    char line[200];
    std::snprintf(line, sizeof line, "Embedding masks generated: %zu (meanActiveFrames=%.2f, fallbackMasks=%lld, emptyMasks=%lld)",
                  results.size(), activeFrames / static_cast<double>(validCount), static_cast<long long>(fallbackCount),
                  static_cast<long long>(emptyCount));
    logger_.debug(line);
  }
  if (windowCount > 0 || validCount > 0) {
    // Milliseconds per item, or 0 when nothing was counted, as happens when windows were read but
    // no mask was kept.
    auto per = [](double seconds, int64_t count) { return count > 0 ? seconds * 1000 / static_cast<double>(count) : 0.0; };
    char line[400];
    std::snprintf(line, sizeof line,
                  "Embedding timings: fbankTotal=%.2fms (perWindow=%.3fms), embeddingTotal=%.2fms (perValid=%.3fms), "
                  "pldaTotal=%.2fms (perValid=%.3fms), batches(fbank=%lld, plda=%lld)",
                  fbankSeconds * 1000, per(fbankSeconds, windowCount), embeddingSeconds * 1000,
                  per(embeddingSeconds, validCount), pldaSeconds * 1000, per(pldaSeconds, validCount),
                  static_cast<long long>(fbankBatches), static_cast<long long>(pldaBatches));
    logger_.debug(line);
    // Written straight to stderr as well, apart from whatever the logger does with debug lines.
    std::fprintf(stderr, "[Profiling] %s\n", line);
  }
  return results;
}

// Replays a finished segmentation through the streaming overload. The stream is filled and closed
// before it is read, all in this call, so finish() has to come before the hand-over for the pull
// loop to see an end.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& source,
                                                                         const SegmentationOutput& segmentation) const {
  SegmentationChunkStream stream;
  for (int64_t a = 0; a < segmentation.numChunks; ++a) {
    const auto i = static_cast<size_t>(a);
    if (i >= segmentation.speakerWeights.size() || segmentation.speakerWeights[i].empty()) continue;
    SegmentationChunk chunk;
    // The original position is kept even when earlier empty chunks were skipped, so chunkIndex
    // still points into the segmentation passed in.
    chunk.chunkIndex = a;
    chunk.chunkOffsetSeconds = i < segmentation.chunkOffsets.size()
                                   ? segmentation.chunkOffsets[i]
                                   : static_cast<double>(a) * config_.segmentation.windowDurationSeconds;
    chunk.frameDuration = segmentation.frameDuration;
    if (i < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[i];
    chunk.speakerWeights = segmentation.speakerWeights[i];
    stream.yield(std::move(chunk));
  }
  stream.finish();
  return extractEmbeddings(source, stream);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation) const {
  return extractEmbeddings(ArrayAudioSampleSource(audio), segmentation);
}

}  // namespace voxlet
