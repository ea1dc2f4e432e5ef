/*
 * Turns a recording into speaker-labelled segments: it loads the models, runs segmentation and
 * embedding extraction side by side, clusters the embeddings and rebuilds the timeline. prepare()
 * does the model-heavy half with two workers joined by a chunk stream, and cluster() turns its
 * PreparedDiarization into the result; the process() overloads chain the two. prepare() loads
 * models on demand, whereas cluster() throws without them. Timed embeddings, features and
 * assignments are matched by index throughout clustering, so none of them may be filtered or
 * reordered alone.
 */
#include "voxlet/diarizer/offline/offline_diarizer_manager.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/clustering/ahc_clustering.h"
#include "voxlet/diarizer/clustering/speaker_count_constraints.h"
#include "voxlet/diarizer/clustering/vbx_clustering.h"
#include "voxlet/diarizer/hungarian_assignment.h"
#include "voxlet/diarizer/offline/offline_embedding_extractor.h"
#include "voxlet/diarizer/offline/offline_reconstruction.h"
#include "voxlet/diarizer/offline/offline_segmentation_processor.h"
#include "voxlet/diarizer/offline/plda_transform.h"
#include "voxlet/diarizer/offline/segmentation_chunk_stream.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/repo.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/audio_source_factory.h"
#include "voxlet/shared/log_numbers.h"
#include "voxlet/shared/zero_copy_feature_provider.h"

namespace voxlet {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Matrix = std::vector<std::vector<double>>;

// Averages the embeddings of each cluster. The map is ordered, so rows come out by ascending id
// and gaps close up: {1,0}, {3,0}, {0,2} with ids 0, 0, 5 give the rows {2,0} and {0,2}. A row
// number is therefore not the original id. Empty or mismatched input gives no centroids, which
// cluster() answers with its fallback.
Matrix computeCentroidsFromClusters(const Matrix& embeddings, const std::vector<int64_t>& clusters) {
  if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
  std::map<int64_t, std::pair<std::vector<double>, int64_t>> sums;
  for (size_t i = 0; i < embeddings.size(); ++i) {
    // try_emplace adds a zero sum only for an id not seen before; later members add to the
    // existing entry. Embeddings of one cluster must have equal length, since the first one sizes
    // the sum.
    auto [it, inserted] = sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0);
    for (size_t k = 0; k < embeddings[i].size(); ++k) it->second.first[k] += embeddings[i][k];
    it->second.second += 1;
  }
  Matrix out;
  for (auto& [id, entry] : sums) {
    for (double& v : entry.first) v /= static_cast<double>(entry.second);
    out.push_back(std::move(entry.first));
  }
  return out;
}

// The last resort: one centroid, the mean of the whole input, which puts everything in a single
// cluster. The vectors must be as long as the first one.
Matrix computeFallbackCentroids(const Matrix& embeddings) {
  if (embeddings.empty()) return {};
  std::vector<double> sum(embeddings[0].size(), 0.0);
  for (const auto& e : embeddings) {
    for (size_t k = 0; k < sum.size(); ++k) sum[k] += e[k];
  }
  const double scale = 1.0 / static_cast<double>(embeddings.size());
  for (double& v : sum) v *= scale;
  return {sum};
}

// Chooses the best available source of centroids: those of an adjusted VBx result, then means
// weighted by gamma over the active clusters, then plain means of the initial AHC clusters. Rows
// of gamma and entries of initialClusters refer to training, not to the full embedding list.
Matrix computeCentroids(const Matrix& training, const VBxOutput& vbx, const std::vector<int64_t>& initialClusters) {
  if (training.empty()) return {};
  if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
  if (!vbx.gamma.empty() && !vbx.pi.empty()) {
    std::vector<size_t> active;
    for (size_t s = 0; s < vbx.pi.size(); ++s) {
      // Inactive clusters are dropped, so output rows are renumbered: pi {0.7, 1e-9, 0.3} keeps
      // clusters 0 and 2, which become centroids 0 and 1.
      if (vbx.pi[s] > VBxOutput::activeClusterEpsilon) active.push_back(s);
    }
    if (!active.empty()) {
      Matrix out;
      // Limits the loop to rows that both tables have.
      const size_t rows = std::min(training.size(), vbx.gamma.size());
      for (size_t s : active) {
        std::vector<double> sum(training[0].size(), 0.0);
        double weight = 0;
        for (size_t t = 0; t < rows; ++t) {
          const double g = s < vbx.gamma[t].size() ? vbx.gamma[t][s] : 0.0;
          // Written negated so that a NaN weight is skipped along with zero and negative ones.
          if (!(g > 0)) continue;
          for (size_t k = 0; k < sum.size(); ++k) sum[k] += g * training[t][k];
          weight += g;
        }
        if (weight > 0) {
          // Dividing by the summed weight gives a weighted mean: values 2 and 6 with weights 0.75
          // and 0.25 give 3.
          for (double& v : sum) v /= weight;
        } else {
          // A cluster with no weight keeps its row, so the output still has one centroid per
          // active cluster. normalized() leaves the zero vector alone, and its score against a
          // finite feature is 0.
          std::fill(sum.begin(), sum.end(), 0.0);
        }
        out.push_back(std::move(sum));
      }
      return out;
    }
  }
  // Reached when gamma or pi is empty or no weight passes the epsilon.
  return computeCentroidsFromClusters(training, initialClusters);
}

// Scales a vector to length 1, so {3, 4} becomes {0.6, 0.8}. A zero vector is returned unchanged,
// which avoids dividing by zero. A NaN sum passes the negated test and makes the result NaN
// throughout.
std::vector<double> normalized(std::vector<double> v) {
  double sq = 0;
  for (double x : v) sq += x * x;
  if (!v.empty() && !(sq <= 0)) {
    const double scale = 1.0 / std::sqrt(sq);
    for (double& x : v) x *= scale;
  }
  return v;
}

}  // namespace

// Loads and validates nothing yet. Both load attempts in prepareModels() go through loader_, so
// they share one way of loading.
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"),
      config_(std::move(config)),
      loader_([](const fs::path& root, const std::optional<ml::MLModelConfiguration>& configuration) {
        return OfflineDiarizerModels::load(root, configuration);
      }) {}

// Replaces any earlier models. Whether models_ holds a value is what prepareModels(), prepare()
// and cluster() test to see if the models are ready.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
  models_ = std::move(models);
  logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& root) {
  // The folder the model cache keeps this repository in.
  const fs::path folder = root / Repo(Repo::diarizer).folderName();
  // symlink_status looks at the link itself, so a link with a missing target is found too.
  // remove_all then deletes the link and does not follow it.
  if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
}

// Makes at most two load attempts. The first error decides what happens next: a cancellation is
// rethrown, a recoverable failure clears the cached repository before the second attempt, and
// other failures retry over the cache as it stands.
void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<ml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
  // With models already present and no forced download, the directory and configuration arguments
  // have no effect.
  if (!forceRedownload && models_) {
    logger_.debug("Offline diarizer models already prepared; skipping load");
    return;
  }
  const fs::path root = (directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory()).lexically_normal();
  if (forceRedownload) {
    // A failed purge is only logged, and loading still goes ahead.
    try {
      purgeDiarizerRepo(root);
    } catch (const std::exception& error) {
      logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
    }
  }
  download::ModelHub::Triage triage = download::ModelHub::Triage::recover;
  try {
    auto models = loader_(root, configuration);
    initialize(models);
    // Prewarming catches standard exceptions itself, so a failed warm-up does not count as a
    // failed load or start the second attempt.
    prewarmModelsIfNeeded(*models_);
    logger_.info("Offline diarizer models loaded from " + root.string());
    return;
  } catch (...) {
    // The exception is kept as a pointer because it is described, classified and possibly
    // rethrown, whatever its type.
    const auto error = std::current_exception();
    logger_.error("Initial offline diarizer model load failed: " + download::describe(error));
    triage = download::ModelHub::triage(error);
    // A cancelled preparation ends here: the caller asked for it to stop.
    if (triage == download::ModelHub::Triage::cancelled) std::rethrow_exception(error);
  }
  logger_.info("Attempting fallback download and compilation");
  // Deleting the cache is only a cure for damaged files: in offline mode or
  // after a network hiccup it would throw away the only copy of the models,
  // so the second attempt then goes over the cache as it is.
  if (triage == download::ModelHub::Triage::recover) {
    try {
      purgeDiarizerRepo(root);
    } catch (const std::exception& error) {
      logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
    }
  }
  // The last attempt: a failure here reaches the caller.
  try {
    auto models = loader_(root, configuration);
    initialize(models);
    prewarmModelsIfNeeded(*models_);
    logger_.info("Fallback download + compile completed in " + formatNumber("%.2f", models_->compilationDuration) +
                 "s at " + root.string());
  } catch (const std::exception& error) {
    logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
    throw;
  }
}

// Runs each model stack once on silence, so that first-use costs fall here and not on the first
// recording. The two parts have separate try blocks, so a failure in one doesn't skip the other,
// and failures are logged at debug level only.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
  const int64_t window = config_.samplesPerWindow();
  auto start = Clock::now();
  try {
    auto audio = ANEMemoryOptimizer().createAlignedArray({1, 1, window}, ml::MLMultiArrayDataType::float32);
    // The buffer is filled explicitly, so the model sees silence whatever the new array contained.
    std::fill_n(audio->data<float>(), audio->count(), 0.0f);
    models.segmentationModel->prediction(ZeroCopyDiarizerFeatureProvider({{"audio", ml::MLFeatureValue::multiArray(audio)}}));
    logger_.debug("Segmentation model prewarmed in " + formatNumber("%.3f", secondsSince(start)) + "s");
  } catch (const std::exception& error) {
    logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
  }
  start = Clock::now();
  try {
    OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                        PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    // The smallest consistent segmentation: one chunk with one frame and one speaker at full
    // weight, the frame lasting as long as the window.
    SegmentationOutput synthetic;
    synthetic.logProbs = {{{0.0f}}};
    synthetic.speakerWeights = {{{1.0f}}};
    synthetic.numChunks = 1;
    synthetic.numFrames = 1;
    synthetic.numSpeakers = 1;
    synthetic.chunkOffsets = {0.0};
    // prepareModels() can be called before validate() has run, so the lower limit keeps the frame
    // duration above zero even for a window of 0.
    synthetic.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    extractor.extractEmbeddings(std::vector<float>(static_cast<size_t>(window), 0.0f), synthetic);
    logger_.debug("Embedding stack prewarmed in " + formatNumber("%.3f", secondsSince(start)) + "s");
  } catch (const std::exception& error) {
    logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
  }
}

// The disk-backed source is cleaned up on success and on failure. That has to wait until cluster()
// has returned, because re-embedding may still read audio from it.
DiarizationResult OfflineDiarizerManager::process(const fs::path& audioFile, const ProgressCallback& progress) {
  auto made = AudioSourceFactory().makeDiskBackedSource(audioFile, static_cast<int>(config_.segmentation.sampleRate));
  auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
  try {
    auto result = cluster(prepare(source, made.loadDuration, progress));
    source->cleanup();
    return result;
  } catch (...) {
    source->cleanup();
    throw;
  }
}

DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio, const ProgressCallback& progress) {
  return cluster(prepare(audio, progress));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progress) {
  return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progress));
}

PreparedDiarization OfflineDiarizerManager::prepare(const std::vector<float>& audio, const ProgressCallback& progress) {
  // The samples are already in memory, so the loading time is 0.
  return prepare(std::make_shared<ArrayAudioSampleSource>(audio), 0.0, progress);
}

// Runs segmentation and embedding extraction at the same time: one worker yields chunks into the
// stream, the other consumes them. The first failure stops both sides and is rethrown here once
// both have ended. The returned times overlap, so they can add up to more than the wall time.
PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds, const ProgressCallback& progress) {
  // Validation comes first, so bad settings are reported before any model is loaded.
  config_.validate();
  if (!models_) prepareModels();
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  const OfflineDiarizerModels models = *models_;
  const auto wallStart = Clock::now();
  const int64_t step = config_.samplesPerStep();
  // Rounds up, so a partial last step counts: 70000 samples with a step of 32000 give 3. Empty
  // audio would give 0 and is raised to 1. The value is used only as the total reported to the
  // progress callback.
  const int64_t total = std::max<int64_t>(1, (audioSource->sampleCount() + step - 1) / step);

  // The stream, the flag and the failure record live on this stack frame and the workers capture
  // them by reference, so this call must not return while a worker runs.
  SegmentationChunkStream stream;
  std::atomic<bool> cancelled{false};
  // The first failure of either worker is the one reported; the other's
  // failure is usually only the consequence of being stopped.
  std::mutex failureMutex;
  std::exception_ptr firstFailure;
  // Keeps the first error only, under the lock because both workers may fail at the same moment.
  auto recordFailure = [&](std::exception_ptr error) {
    std::lock_guard lock(failureMutex);
    if (!firstFailure) firstFailure = error;
  };
  const AudioSampleSource& source = *audioSource;

  // The explicit async policy matters: a deferred task would not start until get(), so the two
  // stages could not overlap.
  auto segmentationWorker = std::async(std::launch::async, [&] {
    const auto start = Clock::now();
    try {
      OfflineSegmentationProcessor processor;
      auto output = processor.process(
          source, *models.segmentationModel, config_,
          [&](const SegmentationChunk& chunk) {
            // Runs on the segmentation worker's thread, so the callback must not assume the
            // caller's thread. The index is turned into a count starting at 1.
            if (progress) progress(chunk.chunkIndex + 1, total);
            return stream.yield(chunk) ? SegmentationChunkContinuation::continueProcessing
                                       : SegmentationChunkContinuation::stop;
          },
          &cancelled);
      // Marks the end of the chunks, so the embedding worker doesn't wait for more.
      stream.finish();
      return std::make_pair(std::move(output), secondsSince(start));
    } catch (...) {
      // Recorded before the stream is finished with the error. In the other order the embedding
      // worker could fail in response and have its error recorded first.
      recordFailure(std::current_exception());
      stream.finish(std::current_exception());
      throw;
    }
  });
  auto embeddingWorker = std::async(std::launch::async, [&] {
    try {
      OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                          PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
      const auto start = Clock::now();
      auto embeddings = extractor.extractEmbeddings(source, stream, &cancelled);
      return std::make_pair(std::move(embeddings), secondsSince(start));
    } catch (...) {
      // Stop the segmentation early: its windows have nowhere to go.
      recordFailure(std::current_exception());
      // Set after recording the failure for the same reason: the cancellation may make the
      // segmentation worker fail as well.
      cancelled = true;
      stream.finish();
      throw;
    }
  });

  // Both workers are awaited so nothing outlives this call.
  std::pair<SegmentationOutput, double> segmentation;
  std::pair<std::vector<TimedEmbedding>, double> embeddings;
  bool complete = true;
  // get() rethrows the worker's exception. It is dropped here because recordFailure() already
  // holds it, and the other worker must still be awaited.
  try {
    segmentation = segmentationWorker.get();
  } catch (...) {
    complete = false;
    // Tells the embedding worker to stop too, since its output can no longer be used.
    cancelled = true;
  }
  try {
    embeddings = embeddingWorker.get();
  } catch (...) {
    complete = false;
  }
  // Read without the lock: both get() calls have returned, so no worker can still write it.
  if (firstFailure) std::rethrow_exception(firstFailure);
  if (!complete) throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");

  logger_.debug("Segmentation completed in " + shortestDecimal(segmentation.second) + "s (async)");
  logger_.debug("Embedding extraction produced " + std::to_string(embeddings.first.size()) + " vectors in " +
                shortestDecimal(embeddings.second) + "s (async)");
  PreparedDiarization prepared;
  // Kept with the result so that cluster() can read audio again for zero-vote re-embedding.
  prepared.audioSource = std::move(audioSource);
  prepared.segmentation = std::move(segmentation.first);
  prepared.timedEmbeddings = std::move(embeddings.first);
  prepared.audioLoadingSeconds = audioLoadingSeconds;
  prepared.segmentationSeconds = segmentation.second;
  prepared.embeddingExtractionSeconds = embeddings.second;
  prepared.prepareWallSeconds = secondsSince(wallStart);
  return prepared;
}

// Cosine similarity with a row per feature and a column per centroid. Centroids are normalized
// once up front: feature {3, 4} against centroid {1, 0} scores 0.6. A pair of different lengths
// keeps the score 0, so the table stays rectangular.
Matrix OfflineDiarizerManager::centroidScores(const Matrix& features, const Matrix& centroids) {
  Matrix unit;
  for (const auto& c : centroids) unit.push_back(normalized(c));
  Matrix out;
  for (const auto& f : features) {
    const auto e = normalized(f);
    std::vector<double> row(unit.size(), 0.0);
    for (size_t j = 0; j < unit.size(); ++j) {
      if (unit[j].size() != e.size() || e.empty()) continue;
      double dot = 0;
      for (size_t k = 0; k < e.size(); ++k) dot += e[k] * unit[j][k];
      row[j] = dot;
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Gives each feature the index of its most similar centroid, each independently of the others.
// With no centroids, everything goes to cluster 0.
std::vector<int64_t> OfflineDiarizerManager::assignEmbeddings(const Matrix& features, const Matrix& centroids) {
  if (features.empty()) return {};
  if (centroids.empty()) return std::vector<int64_t>(features.size(), 0);
  std::vector<int64_t> out;
  for (const auto& row : centroidScores(features, centroids)) {
    // Starting at minus infinity lets a negative score win when there is nothing better. Ties keep
    // the lower index, and a row of NaN scores stays at 0 because no comparison succeeds.
    double best = -std::numeric_limits<double>::infinity();
    int64_t index = 0;
    for (size_t j = 0; j < row.size(); ++j) {
      if (row[j] > best) {
        best = row[j];
        index = static_cast<int64_t>(j);
      }
    }
    out.push_back(index);
  }
  return out;
}

// Turns the flat assignment list into a table indexed by chunk and chunk-local speaker. A cell
// holds a cluster index, or -2 where no embedding supplied a valid one.
std::vector<std::vector<int64_t>> OfflineDiarizerManager::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timed,
    const std::vector<int64_t>& assignments, int64_t clusterCount) {
  // Negative counts are raised to 0 first, since converting them to size_t would ask for a huge
  // table.
  std::vector<std::vector<int64_t>> table(static_cast<size_t>(std::max<int64_t>(0, segmentation.numChunks)),
                                          std::vector<int64_t>(static_cast<size_t>(std::max<int64_t>(0, segmentation.numSpeakers)), -2));
  for (size_t i = 0; i < timed.size() && i < assignments.size(); ++i) {
    const int64_t c = timed[i].chunkIndex, s = timed[i].speakerIndex, a = assignments[i];
    // Entries outside the table or the cluster range are skipped and their cell stays at -2. If
    // two embeddings share a chunk and speaker, the later one overwrites the earlier.
    if (c < 0 || c >= segmentation.numChunks || s < 0 || s >= segmentation.numSpeakers || a < 0 || a >= clusterCount) continue;
    table[static_cast<size_t>(c)][static_cast<size_t>(s)] = a;
  }
  return table;
}

// Pairs each embedding with its speaker label by index; cluster 0 becomes "S1". Lists of different
// lengths can't be paired reliably, so the result is then empty and a warning is logged.
std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                                               const std::vector<int64_t>& assignments,
                                                                               const AppLogger& logger) {
  if (timed.size() != assignments.size()) {
    logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size()) + ") " +
                   "!= assignments.count (" + std::to_string(assignments.size()) + "); chunkEmbeddings will be empty");
    return {};
  }
  std::vector<ChunkEmbedding> out;
  for (size_t i = 0; i < timed.size(); ++i) {
    const auto& t = timed[i];
    // A chunk-local speaker left without a global speaker (-2) reads "S-1".
    out.push_back({"S" + std::to_string(assignments[i] + 1), t.chunkIndex, t.speakerIndex, t.startTime, t.endTime,
                   t.embedding256, t.rho128});
  }
  return out;
}

// Writes one JSON object per embedding, replacing an existing file. An embedding without an entry
// in assignments gets cluster -1, unlike the -2 that marks an unassigned speaker in the chunk
// table.
void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<int64_t>& assignments, const std::string& path) const {
  auto records = nlohmann::json::array();
  for (size_t i = 0; i < embeddings.size(); ++i) {
    const auto& e = embeddings[i];
    nlohmann::ordered_json record;
    records.push_back({{"chunkIndex", e.chunkIndex},
                       {"speakerIndex", e.speakerIndex},
                       {"startFrame", e.startFrame},
                       {"endFrame", e.endFrame},
                       {"startTime", e.startTime},
                       {"endTime", e.endTime},
                       {"embedding256", e.embedding256},
                       {"rho128", e.rho128},
                       {"cluster", i < assignments.size() ? assignments[i] : int64_t{-1}}});
  }
  const std::string bytes = records.dump();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // The explicit flush brings buffered write errors out here; left to the destructor, they would
  // go unreported.
  if (!file || !file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !file.flush()) {
    throw OfflineDiarizationError::exportFailed("could not write " + path);
  }
  logger_.info("Exported " + std::to_string(records.size()) + " embeddings to " + path);
}

// Groups the prepared embeddings into speakers and builds the segments. It changes neither the
// manager nor the prepared data. Being const, it can't load models, so missing ones are an error
// here.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  const auto stageStart = Clock::now();
  const PLDATransform plda(models_->pldaRhoModel, models_->pldaPsi);
  const auto& timed = prepared.timedEmbeddings;
  const size_t n = timed.size();
  // Ends the call for silent recordings, so the steps below can count on at least one embedding.
  if (n == 0) throw OfflineDiarizationError::noSpeechDetected();
  // These three vectors follow the order of timed, so index i means the same embedding in each.
  // The floats are widened to double for the clustering code.
  Matrix features, rho;
  std::vector<int64_t> chunkIndices;
  for (const auto& t : timed) {
    features.emplace_back(t.embedding256.begin(), t.embedding256.end());
    rho.push_back(t.rho128);
    chunkIndices.push_back(t.chunkIndex);
  }
  const auto clusteringStart = Clock::now();
  // Embeddings with a NaN or infinite value are left out of training, so they can't spoil the
  // centroids. They stay in features and still receive an assignment later.
  std::vector<size_t> trainingIndices;
  for (size_t i = 0; i < n; ++i) {
    bool finite = true;
    for (float v : timed[i].embedding256) finite = finite && std::isfinite(v);
    if (finite) trainingIndices.push_back(i);
  }
  // If no embedding is finite, all are used, so that training is not empty.
  if (trainingIndices.empty()) {
    for (size_t i = 0; i < n; ++i) trainingIndices.push_back(i);
  }
  Matrix training, trainingRho;
  for (size_t i : trainingIndices) {
    training.push_back(features[i]);
    trainingRho.push_back(rho[i]);
  }
  logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(n) +
                " embeddings (NaN filtered)");
  // A single embedding has nothing to be grouped with, so it goes straight to cluster 0. The list
  // runs parallel to training, not to timed.
  const std::vector<int64_t> ahcClusters =
      training.size() >= 2 ? AHCClustering().cluster(training, config_.clustering.threshold) : std::vector<int64_t>{0};
  std::optional<SpeakerCountConstraints> constraints;
  const auto& c = config_.clustering;
  if (c.numSpeakers || c.minSpeakers || c.maxSpeakers) {
    // The limits are resolved against the number of training embeddings, which can be smaller than
    // n.
    constraints = SpeakerCountConstraints::resolve(static_cast<int64_t>(training.size()), c.numSpeakers,
                                                   c.minSpeakers, c.maxSpeakers);
  }
  const VBxClustering vbx(config_, plda.phiParameters());
  // Refinement runs on the rho vectors, starting from the AHC clusters. The constraints step is
  // given the 256-value embeddings, the space in which the centroids are compared with features
  // below.
  const VBxOutput vbxOutput = VBxClustering::applyConstraints(vbx.refine(trainingRho, ahcClusters), training, constraints);
  Matrix centroids = computeCentroids(training, vbxOutput, ahcClusters);
  if (centroids.empty()) centroids = computeFallbackCentroids(features);

  std::vector<int64_t> assignments;
  // Constrained assignment needs at least two centroids to choose between, and is skipped once the
  // speaker limits have changed the VBx result. The chunk indices tell it which rows belong to the
  // same chunk.
  if (c.constrainedAssignment && !vbxOutput.wasAdjusted && centroids.size() >= 2) {
    assignments = ConstrainedClusterAssignment::assign(centroidScores(features, centroids), chunkIndices);
  } else {
    assignments = assignEmbeddings(features, centroids);
  }
  // The cluster count is the number of centroids, because assignments are centroid rows; any index
  // outside that range leaves its cell at -2.
  const auto chunkAssignments =
      buildChunkAssignments(prepared.segmentation, timed, assignments, static_cast<int64_t>(centroids.size()));
  const double clusteringSeconds = secondsSince(clusteringStart);
  std::map<int64_t, int64_t> histogram;
  for (int64_t a : assignments) histogram[a] += 1;
  std::string histogramText;
  for (const auto& [a, count] : histogram) {
    // The opening bracket comes with the first entry and the closing one in the log call, giving
    // text such as [0: 12, 1: 5].
    histogramText += (histogramText.empty() ? "[" : ", ") + std::to_string(a) + ": " + std::to_string(count);
  }
  logger_.debug("Clustering completed in " + shortestDecimal(clusteringSeconds) + "s with " +
                std::to_string(centroids.size()) + " centroids (assignment histogram: " + histogramText + "])");

  // Stays empty unless re-embedding is enabled and there are both centroids and audio to read.
  OfflineReconstruction::SpanEmbedder spanEmbedder;
  std::shared_ptr<OfflineEmbeddingExtractor> extractor;
  if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
    extractor = std::make_shared<OfflineEmbeddingExtractor>(models_->fbankModel, models_->embeddingModel, plda, config_);
    auto source = prepared.audioSource;
    // Captures both shared pointers by value, so the extractor and the audio live as long as the
    // callback does. A failed span becomes an absent value, so it doesn't abort the whole
    // reconstruction.
    spanEmbedder = [extractor, source](double start, double end) -> std::optional<std::vector<float>> {
      try {
        return extractor->embedSpan(*source, start, end);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
  }
  const OfflineReconstruction reconstruction(config_);
  auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
  // Built from the finished segments, so it must run before they are moved into the result.
  auto database = OfflineReconstruction::buildSpeakerDatabase(segments);
  // A failed export throws, and the caller then gets no result even though the segments are ready.
  if (config_.exportSettings.embeddingsPath) exportEmbeddings(timed, assignments, *config_.exportSettings.embeddingsPath);
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  if (config_.exposeChunkEmbeddings) chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);
  const double stageSeconds = secondsSince(stageStart);
  // What remains of the total after the measured stages. The two workers overlap, so this can go
  // negative: 10 s preparing and 3 s here, less 8 s, 9 s and 2 s, gives -6, which the next line
  // turns into 0.
  double post = prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                prepared.embeddingExtractionSeconds - clusteringSeconds;
  if (!(post >= 0)) post = 0;
  DiarizationResult result;
  result.segments = std::move(segments);
  result.speakerDatabase = std::move(database);
  result.chunkEmbeddings = std::move(chunkEmbeddings);
  result.timings = PipelineTimings(models_->compilationDuration, prepared.audioLoadingSeconds,
                                   prepared.segmentationSeconds, prepared.embeddingExtractionSeconds, clusteringSeconds,
                                   post);
  return result;
}

}  // namespace voxlet
