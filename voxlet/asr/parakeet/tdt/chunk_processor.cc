/*
 * Transcribes a long recording by cutting it into overlapping chunks, decoding them on a pool of
 * recognizers and merging their token lists in order. process() chooses the chunk starts, at a
 * fixed stride or at quiet spots, and gives each chunk to a free recognizer; results return
 * through a completion queue and are stored by chunk index, so finishing order doesn't affect the
 * text. Chunks share no decoder state, and continuity comes from the overlap and from samples read
 * ahead of a start. The calling thread alone tracks free recognizers and merges, while worker
 * threads just run inference and report.
 */
#include "voxlet/asr/parakeet/tdt/chunk_processor.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/tdt/asr_manager.h"

namespace voxlet {

namespace {

// Samples per frame: 1280 at 16000 Hz is 0.08 s, the frame length used in merging. Chunk starts
// are multiples of it, so dividing by it gives an exact frame number.
constexpr int64_t kGrid = 1280;
constexpr int64_t kChunkSampleRate = 16000;
// Input length for inference, 15 s; shorter chunks are padded with zeros up to it.
constexpr int64_t kModelWindow = 240000;
// Audio that two neighbouring chunks share at the least when starts are moved to quiet spots: 6
// frames, or 0.48 s.
constexpr int64_t kMinOverlap = 7680;

int64_t floorGrid(int64_t x) { return (x / kGrid) * kGrid; }

}  // namespace

// The buffer starts out as zeros, and a count of zero or less gives an empty one without touching
// the source.
std::vector<float> ChunkProcessor::read(int64_t offset, int64_t count) const {
  std::vector<float> buffer(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
  if (count > 0) sampleSource->copySamples(buffer.data(), offset, count);
  return buffer;
}

// Returns the mean of the squares without the root, so callers that compare with an RMS level take
// the root themselves. An empty range counts as silence.
float ChunkProcessor::meanSquare(int64_t from, int64_t to) const {
  if (to <= from) return 0;
  auto w = read(from, to - from);
  float sum = 0;
  for (float x : w) sum += x * x;
  return sum / static_cast<float>(w.size());
}

// The overlap is at most half the chunk and is rounded down to whole frames. For a chunk of 239360
// and an overlap of 2 s, the stride is 239360 - 32000 = 207360. The lower bound of one frame keeps
// loops that step by the stride from standing still.
int64_t ChunkProcessor::strideSamples(int64_t chunkSamples) const {
  int64_t o = std::min(chunkSamples / 2, static_cast<int64_t>(overlapSeconds * kChunkSampleRate));
  o = floorGrid(o);
  return floorGrid(std::max(chunkSamples - o, kGrid));
}

ChunkProcessor::Layout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                   std::optional<AsrModelVersion> modelVersion) const {
  const int64_t m = melChunkContext ? melContextSamples : 0;
  // Context is taken out of the chunk length, so both together fit the model window. Without
  // context 239840 rounds down to 187 frames, or 239360 samples.
  const int64_t chunk = floorGrid(std::max<int64_t>(239840 - m, kGrid));
  const int64_t warmup =
      (!melChunkContext && modelVersion == AsrModelVersion::v3) ? noMelWarmupPrefixFrames * kGrid : 0;
  return {chunk, strideSamples(chunk), m, warmup};
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(int64_t stride) const {
  // Start 0 is listed even for an empty recording, so process() can take front() without a check.
  std::vector<ChunkStartDecision> out{{0, false}};
  for (int64_t k = 1; k * stride < totalSamples; ++k) out.push_back({k * stride, false});
  return out;
}

// Walks back from the end one frame at a time until a frame reaches the RMS threshold. A recording
// that is quiet throughout returns its full length, not 0, so it still gets decoded.
int64_t ChunkProcessor::speechEndSamples() const {
  if (totalSamples < 1) return totalSamples;
  int64_t end = totalSamples;
  while (true) {
    const int64_t begin = std::max<int64_t>(0, end - kGrid);
    if (std::sqrt(meanSquare(begin, end)) >= 5e-4f) return end;
    if (end <= kGrid) return totalSamples;
    end = begin;
  }
}

float ChunkProcessor::boundaryEnergyScore(int64_t center, int64_t half) const {
  return meanSquare(std::max<int64_t>(0, center - half), std::min(center + half, totalSamples));
}

// Listens to the 3200 samples after the start in steps of 320. Sound in one of them, or the end of
// the recording, calls for a prefix; if all stay quiet, the recognizer already has a silent
// lead-in and needs none.
bool ChunkProcessor::shouldUseWarmupPrefix(int64_t p) const {
  int64_t offset = 0;
  while (true) {
    if (p + offset >= totalSamples) return true;
    const int64_t n = std::min<int64_t>(320, totalSamples - (p + offset));
    const float rms = std::sqrt(meanSquare(p + offset, p + offset + n));
    if (std::isnan(rms) || rms >= 0.003f) return true;
    offset += n;
    if (offset >= 3200) return false;
  }
}

// Looks near each regular start for a quiet place to cut, so that fewer words are split. Starts
// strictly increase up to the end of the recording, and a start equal to the total length makes
// process() stop.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(int64_t C, int64_t S,
                                                                                          bool canUseWarmup) const {
  const int64_t T = totalSamples;
  std::vector<ChunkStartDecision> list{{0, false}};
  if (S >= T) return list;
  // Last frame boundary strictly inside the recording: for 2560 samples it is 1, because a start
  // at 2560 would have nothing to read.
  const int64_t K = (T - 1) / kGrid;
  int64_t prev = 0;
  int64_t target = S;
  struct Search {
    bool any = false;
    float minimum = 0;
    int64_t position = 0;
    float median = 0;
  };
  auto search = [&](int64_t w, int64_t radius, int64_t latest) {
    Search s;
    std::vector<float> energies;
    for (int64_t i = std::max<int64_t>(1, w - radius); i <= std::min(w + radius, K); ++i) {
      const int64_t q = i * kGrid;
      // A candidate has to lie after the previous start, yet early enough to leave kMinOverlap
      // before that chunk ends.
      if (!(prev < q && q <= latest)) continue;
      const float e = meanSquare(std::max<int64_t>(0, q - kGrid), std::min(q + kGrid, T));
      energies.push_back(e);
      if (!s.any || e < s.minimum) {
        s.minimum = e;
        s.position = q;
      }
      s.any = true;
    }
    if (s.any) {
      std::sort(energies.begin(), energies.end());
      s.median = energies[energies.size() / 2];
    }
    return s;
  };
  // Quiet is judged against the median around it, so the test works for loud and faint recordings
  // alike: with a ratio of 0.05 and a median of 0.01, the minimum may be up to 0.0005. In digital
  // silence the median is 0 and the ratio says nothing, hence the second case.
  auto accepted = [](const Search& s, float ratio) {
    return (s.median > 0 && s.minimum <= ratio * s.median) || (s.median <= 0 && s.minimum <= 0);
  };
  do {
    const int64_t w = target / kGrid;
    const int64_t latest = prev + C - kMinOverlap;
    const int64_t earliest = prev + kGrid;
    // The regular start, kept between one frame after the previous start and the last one that
    // leaves enough overlap.
    const int64_t fallback = std::min(latest, std::max(earliest, w * kGrid));
    int64_t P;
    bool warm = false;
    // Searches 4 s to each side but demands a deep dip; the search further down covers just 6
    // frames and accepts a shallower one.
    Search wide = search(w, 50, latest);
    if (wide.any && accepted(wide, 0.05f)) {
      P = wide.position;
      if (canUseWarmup) {
        warm = shouldUseWarmupPrefix(P);
        // An earlier start also brings forward the latest place for the next cut. If the audio is
        // loud both there and at the regular start, the quiet spot is given up for the regular
        // start, without a prefix.
        if (wide.median > 0 && warm && P < fallback && P + C - kMinOverlap < T) {
          const float V = boundaryEnergyScore(fallback, kGrid);
          const float U = boundaryEnergyScore(P + C - kMinOverlap, kGrid);
          if (V > 0.8f * wide.median && U > 0.8f * wide.median) {
            P = fallback;
            warm = false;
          }
        }
      }
    } else {
      Search narrow = search(w, 6, latest);
      P = (narrow.any && accepted(narrow, 0.35f)) ? narrow.position : fallback;
    }
    // Guarantees progress: for very short chunks the fallback can lie at or before the previous
    // start, and then a plain stride is used.
    const int64_t chosen = P > prev ? P : std::min(T, prev + S);
    list.push_back({chosen, warm});
    prev = chosen;
    // Advances from the regular position and not from the chosen one, so shifts toward quiet spots
    // don't add up.
    target += S;
  } while (target < T);
  // A start moved back into a quiet spot can leave the tail of the recording
  // past the last chunk's end; keep adding chunks until every sample is covered.
  while (list.back().start + C < T) list.push_back({std::min(T, list.back().start + S), false});
  return list;
}

// Parallel decoding ---------------------------------------------------------

namespace {

// `index` puts the tokens back in chunk order, and `workerIndex` tells the caller which recognizer
// is free again.
struct TaskResult {
  int64_t index;
  std::vector<DecodedToken> tokens;
  int64_t workerIndex;
};

// Chunk tasks report here in completion order; the calling thread collects.
class CompletionQueue {
 public:
  void push(TaskResult r) {
    std::lock_guard lock(mutex_);
    done_.push_back(std::move(r));
    ready_.notify_one();
  }
  void fail(std::exception_ptr e) {
    std::lock_guard lock(mutex_);
    // Keeps the first failure; later ones are dropped.
    if (!error_) error_ = e;
    ready_.notify_one();
  }
  TaskResult pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !done_.empty() || error_; });
    // A failure takes precedence over results still queued and stays set, so later calls throw it
    // again.
    if (error_) std::rethrow_exception(error_);
    TaskResult r = std::move(done_.front());
    done_.pop_front();
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TaskResult> done_;
  std::exception_ptr error_;
};

// A fixed set of threads, as many as recognizers in the pool, that live for
// one run and take chunk tasks in the order they are handed out. The caller
// never hands out more tasks than there are free recognizers, so a task
// never waits behind another for a thread. Each task reports to the
// completion queue itself, result or failure. Destroying the pool drops the
// tasks not yet started and joins the threads once their current task ends.
class ChunkWorkerPool {
 public:
  ChunkWorkerPool(size_t width, CompletionQueue& queue) : queue_(queue) {
    threads_.reserve(width);
    for (size_t i = 0; i < width; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ChunkWorkerPool() {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock, because a worker that has just tested the condition and is about to
      // wait would otherwise miss the wake-up.
      stopping_ = true;
      tasks_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  ChunkWorkerPool(const ChunkWorkerPool&) = delete;
  ChunkWorkerPool& operator=(const ChunkWorkerPool&) = delete;

  void submit(std::function<TaskResult()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void work() {
    while (true) {
      std::function<TaskResult()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs outside the lock, so other workers can take tasks meanwhile. The catch is needed
      // because an exception leaving a thread's function ends the program.
      try {
        queue_.push(task());
      } catch (...) {
        queue_.fail(std::current_exception());
      }
    }
  }

  CompletionQueue& queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<TaskResult()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language) const {
  // Worker pool: position 0 is the caller's recognizer.
  std::vector<AsrManager*> pool{&manager};
  // Owns the recognizers that `pool` points to, so it has to outlive the worker threads.
  std::vector<std::unique_ptr<AsrManager>> clones;
  const int64_t count = std::max<int64_t>(1, manager.parallelChunkConcurrency());
  if (count > 1) {
    for (int64_t i = 1; i < count; ++i) {
      auto clone = manager.makeWorkerClone();
      if (!clone) {
        // One failed clone discards the rest, and the run goes on with the caller's recognizer
        // alone.
        clones.clear();
        break;
      }
      clones.push_back(std::move(clone));
    }
    if (!clones.empty()) {
      for (auto& c : clones) pool.push_back(c.get());
      logger.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.size()));
    }
  }

  const auto version = manager.modelVersion();
  // Without an override, v3 runs without mel context and the other versions with it.
  const bool melContext = manager.config().melChunkContextOverride.value_or(version != AsrModelVersion::v3);
  const int64_t decoderLayers = version == AsrModelVersion::tdtCtc110m ? 1 : 2;
  if (manager.dualDecodeArbitration() && !melContext && version == AsrModelVersion::v3)
    return processWithDualDecodeArbitration(manager, pool, decoderLayers, kModelWindow, startTime, progressHandler,
                                            language);
  const Layout layout = chunkLayout(melContext, version);
  const int64_t C = layout.chunkSamples, S = layout.strideSamples, M = layout.melContextSamples,
                W = layout.warmupPrefixSamples;
  std::vector<ChunkStartDecision> starts =
      ((version == AsrModelVersion::v3 && !melContext) || W >= 1)
          ? silenceAlignedChunkStarts(C, S, W > 0)
          : regularChunkStarts(S);
  const bool trimSpeechEnd = version == AsrModelVersion::v3 || version == AsrModelVersion::tdtJa;
  const int64_t E = trimSpeechEnd ? speechEndSamples() : totalSamples;
  const int64_t T = totalSamples;

  CompletionQueue queue;
  std::deque<int64_t> freeWorkers;
  for (int64_t i = 0; i < static_cast<int64_t>(pool.size()); ++i) freeWorkers.push_back(i);
  int64_t inFlight = 0;
  std::vector<std::optional<std::vector<DecodedToken>>> slots;
  // Waits for one task, stores its tokens and frees its recognizer. A failed task throws from
  // here, which leaves the scope below and joins the workers.
  auto collectNext = [&] {
    if (inFlight < 1) return;
    TaskResult r = queue.pop();
    slots[static_cast<size_t>(r.index)] = std::move(r.tokens);
    freeWorkers.push_back(r.workerIndex);
    --inFlight;
  };
  {
    // Declared after the state its tasks report to, so that leaving this
    // scope, by a failure too, joins the workers before that state goes.
    ChunkWorkerPool workers(pool.size(), queue);
    int64_t i = 0;
    ChunkStartDecision decision = starts.front();
    while (decision.start < T) {
      const int64_t s = decision.start;
      // Limited to s, so the read can't begin before the recording.
      int64_t p = (i > 0 && decision.useWarmupPrefix) ? std::min(s, W) : 0;
      if (trimSpeechEnd) {
        const int64_t r = std::min(T, E) - s;
        // The last chunk often has little speech left, so its window is filled with earlier audio.
        // With C = 239360 and 100000 samples left, f is 139360 / 1280 = 108 frames, and the prefix
        // grows to 138240 samples if s is at least that large.
        if (s + std::max(kGrid, C - p) >= T && s > 0 && r > 0) {
          const int64_t f = (C - r) / kGrid;
          const int64_t value = std::min(f * kGrid, (s / kGrid) * kGrid);
          if (f > 0 && p < value) p = value;
        }
      }
      // The prefix comes off the chunk's own length, so prefix and chunk together still fit in C.
      const int64_t e = s + std::max(kGrid, C - p);
      const int64_t b = std::min(e, T);
      if (s >= b) break;
      // Leaves out the quiet tail of the last chunk.
      const int64_t d = (trimSpeechEnd && e >= T && E < b) ? E : b;
      if (s >= d) break;
      // A prefix replaces the mel context, and the first chunk has no audio before it.
      const int64_t x = (p == 0 && i > 0) ? M : 0;
      const int64_t a = s - std::max(p, x);
      std::vector<float> samples = read(a, d - a);
      // Local frame 0 is the first sample read, context or prefix included.
      const int64_t o = a;

      if (freeWorkers.empty()) {
        collectNext();
        if (freeWorkers.empty()) freeWorkers.push_back(0);
      }
      const int64_t worker = freeWorkers.front();
      freeWorkers.pop_front();
      // Workers don't touch `slots`, so it can grow here without a lock.
      slots.emplace_back();

      AsrManager::InferenceRequest request;
      request.contextFrameAdjustment = x / kGrid;
      // A chunk whose read stops at the end of speech is the last with any.
      request.isLastChunk = e >= T || (trimSpeechEnd && d >= std::min(T, E));
      request.globalFrameOffset = o / kGrid;
      request.language = language;
      // The read began p samples before the chunk, so the recognizer is told at which frame the
      // chunk itself starts.
      if (p > 0) {
        request.emitTokensAfterGlobalFrame = s / kGrid;
        request.initialTimeIndexOverride = 0;
      }
      AsrManager* recognizer = pool[static_cast<size_t>(worker)];
      // Captures by value, since the loop moves on while the task runs. The recognizer serves one
      // task at a time, because its index returns to `freeWorkers` only after the result is
      // collected.
      workers.submit([recognizer, samples = std::move(samples), request, x, decoderLayers, i,
                      worker]() mutable -> TaskResult {
          TdtDecoderState state = TdtDecoderState::make(decoderLayers);
          state.reset();
          if (samples.empty()) return {i, {}, worker};
          const int64_t n = static_cast<int64_t>(samples.size());
          if (n < kModelWindow) samples.resize(kModelWindow, 0.0f);
          // The length before padding, so the added zeros can be told from audio.
          request.originalLength = n;
          // Counts a partly filled frame as a whole one and leaves out the context: 100000 samples
          // with 1280 of context give 98720 / 1280, rounded up to 78.
          request.actualAudioFrames =
              static_cast<int64_t>(std::ceil(static_cast<double>(n - x) / static_cast<double>(kGrid)));
          auto result = recognizer->executeMLInferenceWithTimings(samples, request, state);
          const TdtHypothesis& h = result.hypothesis;
          std::vector<DecodedToken> tokens;
          if (!h.ySequence.empty() && result.encoderSequenceLength != 0) {
            // The arrays are read by one shared index, so a difference in length is an error.
            // Durations may be absent and then become 0.
            if (h.timestamps.size() != h.ySequence.size() || h.tokenConfidences.size() != h.ySequence.size())
              throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
            const bool durations = h.tokenDurations.size() == h.ySequence.size();
            for (size_t k = 0; k < h.ySequence.size(); ++k)
              tokens.push_back({h.ySequence[k], h.timestamps[k], h.tokenConfidences[k],
                                durations ? h.tokenDurations[k] : 0});
          }
          return {i, std::move(tokens), worker};
      });
      ++inFlight;
      ++i;
      // Reported when a chunk is handed out, not when it is done, and not for the last one, so the
      // handler doesn't see 1.0 from here.
      if (progressHandler && e < T) {
        double fraction = static_cast<double>(e) / static_cast<double>(T);
        fraction = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
        progressHandler(fraction);
      }
      if (e >= T) break;
      decision = static_cast<size_t>(i) < starts.size() ? starts[static_cast<size_t>(i)]
                                                        : ChunkStartDecision{s + S, false};
      // Waits for a free recognizer before the next chunk is read, which limits how many sample
      // buffers exist at once.
      if (freeWorkers.empty() && inFlight > 0) collectNext();
    }
    while (inFlight > 0) collectNext();
  }

  std::vector<std::vector<DecodedToken>> lists;
  // Slots are in chunk order, whatever order the tasks finished in.
  for (auto& slot : slots) lists.push_back(slot ? std::move(*slot) : std::vector<DecodedToken>{});
  std::vector<DecodedToken> merged;
  if (lists.size() == 1) {
    merged = enforceMonotonicTimestamps(lists.front());
  } else if (lists.size() > 1) {
    const Vocabulary& vocab = manager.vocabulary;
    const auto safe = spliceSafeTokenIds(vocab);
    const auto variants = caseVariantCanonicalIds(vocab);
    merged = lists.front();
    // Merges from left to right, so each seam is resolved against everything merged so far.
    for (size_t k = 1; k < lists.size(); ++k) merged = mergeChunks(merged, lists[k], safe, variants);
    // Timestamps are put in order first, because the duplicate check compares word starts.
    merged = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), vocab);
    if (merged.size() > 1 && manager.seamGapRepair()) {
      const float threshold = adaptiveSpeechRmsThreshold();
      // The workers have been joined by now, so the caller's recognizer is free to decode the gaps
      // again.
      merged = repairSeamGaps(merged, *pool.front(), decoderLayers, kModelWindow,
                              manager.seamGapRepairMinGapSeconds(), threshold, spliceSafeTokenIds(vocab), vocab,
                              language);
    }
  }
  const double processingTime =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  return resultFromTokens(manager, merged, T, processingTime);
}

// Splits the tokens into parallel arrays, in which one index refers to the same token throughout.
ASRResult ChunkProcessor::resultFromTokens(AsrManager& manager, const std::vector<DecodedToken>& tokens,
                                           int64_t totalSamples, double processingTime) {
  std::vector<int64_t> ids, timestamps, durations;
  std::vector<float> confidences;
  for (const auto& t : tokens) {
    ids.push_back(t.token);
    timestamps.push_back(t.timestamp);
    confidences.push_back(t.confidence);
    durations.push_back(t.duration);
  }
  ASRResult result;
  result.text = manager.convertTokensToText(ids);
  // Text made of blanks alone counts as empty for the confidence.
  const bool empty = result.text.find_first_not_of(" \t\n\r") == std::string::npos;
  result.confidence = manager.calculateConfidence(static_cast<int64_t>(ids.size()), empty, confidences);
  // Covers the whole recording, including a quiet tail that was not decoded.
  result.duration = static_cast<double>(totalSamples) / static_cast<double>(manager.config().sampleRate);
  result.processingTime = processingTime;
  result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
  return result;
}

}  // namespace voxlet
