/*
 * Cuts a recording into windows that start one step apart, runs the segmentation model on them in
 * batches and turns the raw class scores into per-frame results. Samples move from the source into
 * one sliding buffer, from there into a batch array, through the model, and then frame by frame
 * into log-probabilities and 0/1 speaker weights. Each finished window is stored in the output
 * first and then shown to the handler, so a handler that stops early loses nothing from the
 * returned result. Frame statistics gather alongside and reach only the log at the end.
 */
#include "voxlet/diarizer/offline/offline_segmentation_processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "voxlet/diarizer/offline/vdsp_operations.h"
#include "voxlet/diarizer/segmentation/powerset.h"
#include "voxlet/shared/log_numbers.h"
#include "voxlet/shared/zero_copy_feature_provider.h"

namespace voxlet {

namespace {

// Upper limit of windows per prediction; the last batch may be smaller. With 70 windows the
// batches hold 32, 32 and 6.
constexpr int64_t kBatch = 32;
constexpr int kSlots = Powerset::kSlots;

// A null flag means the run cannot be cancelled. The flag is polled between the stages of a batch,
// so a prediction already running is not interrupted.
void throwIfCancelled(const std::atomic<bool>* cancelled) {
  if (cancelled != nullptr && cancelled->load()) throw OfflineDiarizationError::processingFailed("cancelled");
}

// What the run's frames looked like, for the debug reports at its end.
struct SegmentationStats {
  static constexpr double kThresholds[9] = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};
  float classProbability[8] = {};
  int64_t winners[8] = {};
  int64_t thresholdCounts[9] = {};
  int64_t speechFrames = 0, maskFrames = 0, decodedFrames = 0;
  double winningSum = 0, emptySum = 0;
  float smallest = 1.0f, largest = 0.0f;

  // Expects normalized log-probabilities, so that their exponentials are probabilities summing to
  // 1. `best` is the winning index in the same row.
  void add(const std::vector<float>& logProbs, int64_t best, bool speaking, float onset) {
    std::vector<float> p(logProbs.size());
    for (size_t k = 0; k < p.size(); ++k) p[k] = std::exp(logProbs[k]);
    for (size_t k = 0; k < std::min<size_t>(8, p.size()); ++k) classProbability[k] += p[k];
    if (best < 8) winners[best] += 1;
    if (speaking) {
      // Uses the same limit of 7 as the weight lookup in process(), so a winner beyond the eighth
      // class is read at index 7.
      const float v = p[static_cast<size_t>(std::min<int64_t>(best, 7))];
      ++speechFrames;
      winningSum += v;
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
      emptySum += p.empty() ? 0.0 : p[0];
      // The counts are cumulative: a winner at 0.96 raises the five entries from 0.5 to 0.95 and
      // none above.
      for (int t = 0; t < 9; ++t) thresholdCounts[t] += v >= kThresholds[t];
    }
    // Speech here is everything except class 0, which can differ from the winner. With class 0 at
    // 0.4 and two others at 0.3, class 0 wins, yet speech is 0.6 and passes an onset of 0.5. The
    // clamp absorbs rounding just outside 0 to 1.
    const float speech = std::clamp(1.0f - (p.empty() ? 0.0f : p[0]), 0.0f, 1.0f);
    maskFrames += speech >= onset;
    ++decodedFrames;
  }

  // Each block has its own guard because each divides by its own count. Frames are counted per
  // window, so where windows overlap the same audio adds to the totals more than once.
  void report(const AppLogger& logger, double frameDuration) const {
    int64_t total = 0;
    for (int64_t w : winners) total += w;
    if (total > 0) {
      logger.debug("Segmentation histogram: speechFrames=" + std::to_string(total - winners[0]) +
                   " totalFrames=" + std::to_string(total) + " speechRatio=" +
                   formatNumber("%.3f", static_cast<double>(total - winners[0]) / static_cast<double>(total)) +
                   " avgNonSpeechProb=" + formatNumber("%.3f", classProbability[0] / static_cast<double>(total)));
    }
    if (decodedFrames >= 1) {
      logger.debug("Segmentation mask speech frames = " + std::to_string(maskFrames) + " / " +
                   std::to_string(decodedFrames) + " (ratio=" +
                   formatNumber("%.3f", static_cast<double>(maskFrames) / static_cast<double>(decodedFrames)) +
                   ", speechSeconds\u2248" + formatNumber("%.1f", frameDuration * static_cast<double>(maskFrames)) + "s)");
    }
    if (speechFrames > 0) {
      const auto n = static_cast<double>(speechFrames);
      logger.debug("Winning speaker probability stats: count=" + std::to_string(speechFrames) + ", avg=" +
                   formatNumber("%.3f", winningSum / n) + ", min=" + formatNumber("%.3f", smallest) +
                   ", max=" + formatNumber("%.3f", largest));
      std::string distribution;
      for (int t = 0; t < 9; ++t) {
        distribution += (t ? ", " : "") + std::string("\u2265") + formatNumber("%.3f", kThresholds[t]) + ":" +
                        std::to_string(thresholdCounts[t]);
      }
      logger.debug("Winning probability distribution " + distribution);
      logger.debug("Empty-class probability on speech frames: avg=" + formatNumber("%.3f", emptySum / n));
    }
  }
};

}  // namespace

// Indexed by class; each entry lists the slots that talk in that class.
const std::vector<std::vector<int>>& OfflineSegmentationProcessor::powerset() { return Powerset::slotsByClass(); }

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& source, const ml::MLModel& model,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler,
                                                         const std::atomic<bool>* cancelled) const {
  const int64_t total = source.sampleCount();
  // Thrown before any model work. It also guarantees at least one window below, which the
  // per-window averages at the end divide by.
  if (total <= 0) throw OfflineDiarizationError::noSpeechDetected();
  const int64_t window = config.samplesPerWindow();
  const int64_t step = config.samplesPerStep();
  logger_.debug("Offline segmentation: chunkSize=" + std::to_string(window) + ", stepSize=" + std::to_string(step) +
                ", totalSamples=" + std::to_string(total));
  const auto sampleRate = static_cast<double>(config.segmentation.sampleRate);

  // One prediction on silence before the timed work. A failure here is only logged, since the real
  // predictions below pass their errors on to the caller.
  try {
    auto warm = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(window),
                                                  {1, 1, window}, ml::MLMultiArrayDataType::float32);
    // Written explicitly so the input is silence whatever the pooled buffer held.
    std::fill_n(warm->data<float>(), warm->count(), 0.0f);
    model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", ml::MLFeatureValue::multiArray(warm)}}));
  } catch (const std::exception& error) {
    logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
  }

  std::vector<int64_t> starts;
  // Needs a step above zero, or the loop would not end. With 10 samples and a step of 4 the
  // windows start at 0, 4 and 8; those reaching past the end are padded with zeros.
  for (int64_t s = 0; s < total; s += step) starts.push_back(s);
  SegmentationOutput output;
  output.numSpeakers = kSlots;
  // Holds the current window and lives across batches, because each overlapping window is built
  // from the one before it.
  std::vector<float> buffer(static_cast<size_t>(window), 0.0f);
  // False for an empty handler, which must not be called, and from the moment a handler answers
  // stop.
  bool handing = static_cast<bool>(chunkHandler);
  bool filledOnce = false;
  SegmentationStats stats;
  int64_t globalIndex = 0;
  double predictionSeconds = 0, fillSeconds = 0;

  for (size_t first = 0; first < starts.size(); first += kBatch) {
    throwIfCancelled(cancelled);
    const size_t last = std::min(starts.size(), first + static_cast<size_t>(kBatch));
    const auto b = static_cast<int64_t>(last - first);
    // The key names both sizes that vary in the shape, so a short last batch does not ask for the
    // buffer of a full one.
    auto input = memoryOptimizer_->getPooledBuffer(
        "offline_segmentation_audio_" + std::to_string(b) + "_" + std::to_string(window), {b, 1, window},
        ml::MLMultiArrayDataType::float32);
    const auto fillStart = std::chrono::steady_clock::now();
    for (size_t w = first; w < last; ++w) {
      const int64_t start = starts[w];
      // A full read is needed for the first window, and for every window when steps leave no
      // overlap to reuse.
      if (!filledOnce || step >= window) {
        const int64_t n = std::min(window, total - start);
        if (n > 0) source.copySamples(buffer.data(), start, n);
        std::fill(buffer.begin() + std::max<int64_t>(0, n), buffer.end(), 0.0f);
        filledOnce = true;
      } else {
        // Keeps the overlap and reads only the new samples. With window 10 and step 4, samples 4
        // to 9 move to the front and four new ones follow. Copying forward is valid here because
        // the destination begins before the source.
        std::copy(buffer.begin() + step, buffer.end(), buffer.begin());
        // First sample the previous window did not cover: for start 4, window 10 and step 4 this
        // is 10. With 12 samples in total, two are read and two zeros follow. Past the end `n` is
        // zero or negative and the whole tail becomes zeros.
        const int64_t q = start + window - step;
        const int64_t n = std::min(step, total - q);
        float* tail = buffer.data() + (window - step);
        if (n > 0) source.copySamples(tail, q, n);
        std::fill(tail + std::max<int64_t>(0, n), buffer.data() + window, 0.0f);
      }
      std::copy(buffer.begin(), buffer.end(), input->data<float>() + static_cast<int64_t>(w - first) * window);
    }
    fillSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - fillStart).count();

    // A cancel that arrived during the fill spares this batch's prediction.
    throwIfCancelled(cancelled);
    const auto predictStart = std::chrono::steady_clock::now();
    const auto result = model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", ml::MLFeatureValue::multiArray(input)}}));
    predictionSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - predictStart).count();

    ml::MLMultiArrayPtr scores;
    // The two known names are tried in this order; a value of another type under such a name is
    // passed over.
    for (const char* name : {"segments", "log_probs"}) {
      auto value = result->featureValue(name);
      if (value && value->type() == ml::MLFeatureType::multiArray) {
        scores = value->multiArrayValue();
        break;
      }
    }
    // Falls back to the first multiarray under any name, and collects all the names for the error
    // text in case there is none.
    if (!scores) {
      std::string names;
      for (const auto& name : result->featureNames()) {
        auto value = result->featureValue(name);
        if (!scores && value && value->type() == ml::MLFeatureType::multiArray) scores = value->multiArrayValue();
        names += (names.empty() ? "\"" : ", \"") + name + "\"";
      }
      if (!scores) {
        throw OfflineDiarizationError::processingFailed(
            "Segmentation model missing expected multiarray output. Available: [" + names + "]");
      }
    }
    const auto& shape = scores->shape();
    if (shape.size() != 2 && shape.size() != 3) {
      throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + ml::shapeText(shape));
    }
    // Two dimensions mean frames by classes for a single window, so a shape of 589 by 7 is
    // accepted only for a batch of one. Windows answered beyond the batch are ignored by the loop
    // below.
    const int64_t answered = shape.size() == 2 ? 1 : shape[0];
    const int64_t frames = shape[shape.size() - 2];
    const int64_t classes = shape[shape.size() - 1];
    // A batch the model answered only in part would silently lose windows of
    // the recording; refuse it instead of reporting a shortened result.
    if (answered < b) {
      throw OfflineDiarizationError::processingFailed("Segmentation model answered " + std::to_string(answered) +
                                                      " of " + std::to_string(b) + " windows");
    }
    // Logged, not thrown: decoding goes on with the winner limited to index 7.
    if (classes > 8) {
      logger_.error("Segmentation model returned " + std::to_string(classes) +
                    " classes but only 8 powerset entries available");
    }
    const auto values = scores->toFloats();
    output.numFrames = frames;
    // A 10-second window answered with 589 frames gives about 0.017 seconds per frame.
    output.frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(frames);
    for (int64_t w = 0; w < b; ++w) {
      SegmentationChunk chunk;
      chunk.chunkIndex = globalIndex;
      chunk.chunkOffsetSeconds = static_cast<double>(starts[first + static_cast<size_t>(w)]) / sampleRate;
      chunk.frameDuration = output.frameDuration;
      chunk.logProbs.resize(static_cast<size_t>(frames));
      chunk.speakerWeights.resize(static_cast<size_t>(frames));
      std::vector<float> row(static_cast<size_t>(classes));
      for (int64_t f = 0; f < frames; ++f) {
        const float* src = values.data() + (w * frames + f) * classes;
        row.assign(src, src + classes);
        // Taken from the raw scores; subtracting one constant from the whole row afterwards cannot
        // change the winner.
        const int64_t best = Powerset::bestClass(row.data(), classes);
        // Normalizes the row so its exponentials sum to 1. One score of 10 among six zeros has a
        // log-sum of about 10.0003, which leaves the winner a probability near 0.9997.
        const float lse = VDSPOperations::logSumExp(row);
        for (float& v : row) v -= lse;
        std::vector<float> weights(kSlots, 0.0f);
        // Weights are hard: a winning class that lists slots 0 and 2 gives 1, 0, 1, however narrow
        // the win.
        for (int speaker : powerset()[static_cast<size_t>(std::min<int64_t>(best, 7))]) weights[static_cast<size_t>(speaker)] = 1.0f;
        stats.add(row, best, best != 0, config.segmentation.speechOnsetThreshold);
        chunk.logProbs[static_cast<size_t>(f)] = row;
        chunk.speakerWeights[static_cast<size_t>(f)] = std::move(weights);
      }
      output.chunkOffsets.push_back(chunk.chunkOffsetSeconds);
      output.logProbs.push_back(chunk.logProbs);
      output.speakerWeights.push_back(chunk.speakerWeights);
      // After a stop the remaining windows are still decoded and stored; they are just no longer
      // handed over.
      if (handing && chunkHandler(chunk) == SegmentationChunkContinuation::stop) handing = false;
      if (globalIndex == 0) {
        int64_t counts[kSlots] = {};
        for (const auto& frameWeights : chunk.speakerWeights) {
          for (int k = 0; k < kSlots; ++k) counts[k] += frameWeights[static_cast<size_t>(k)] >= config.segmentation.speechOnsetThreshold;
        }
        logger_.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) +
                      ", " + std::to_string(counts[2]) + "]");
      }
      ++globalIndex;
    }
    // Also covers the last batch, so a cancel seen here throws instead of returning the finished
    // output.
    throwIfCancelled(cancelled);
  }
  output.numChunks = globalIndex;
  stats.report(logger_, output.frameDuration);
  char line[256];
  std::snprintf(line, sizeof line,
                "Segmentation timings: windows=%lld prepareTotal=%.2fms (perWindow=%.4fms) predictionTotal=%.2fms "
                "(perWindow=%.4fms)",
                static_cast<long long>(globalIndex), fillSeconds * 1000, fillSeconds * 1000 / static_cast<double>(globalIndex),
                predictionSeconds * 1000, predictionSeconds * 1000 / static_cast<double>(globalIndex));
  logger_.debug(line);
  std::fprintf(stderr, "[Profiling] %s\n", line);
  return output;
}

}  // namespace voxlet
