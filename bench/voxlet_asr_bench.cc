// Decoder overhead per encoder frame with models that cost nothing, and the
// merge of a one-hour transcription's chunk lists.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "voxlet/asr/parakeet/tdt/chunk_processor.h"
#include "voxlet/asr/parakeet/tdt/decoder/tdt_decoder_v3.h"
#include "voxlet/ml/scripted_backend.h"

// Counting replacement of the global allocator; the pairing with free() is
// deliberate and consistent.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts calls to the global operator new on every thread and never goes down, so callers take the
// difference of two readings. Relaxed order is enough because no other data is published through
// the counter.
std::atomic<long> gAllocations{0};

}  // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failed allocation. Asking for one byte
  // keeps zero-sized requests valid.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced as well, since memory from the operator new above has to go back
// through free().
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace voxlet;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// Models whose answers are prebuilt: a decoder that hands back its inputs'
// arrays and a joint that always says blank, one frame.
struct ZeroCostModels {
  ml::MLModelPtr decoder, joint;
  ZeroCostModels() {
    auto decoderOut = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    decoder = std::make_shared<ml::MLModel>(
        ml::MLModelDescription{}, ml::MLModelConfiguration{},
        std::make_unique<ml::ScriptedBackend>([decoderOut](const ml::MLFeatureProvider& in, ml::MLState*) {
          // The state arrays pass straight through, so the caller's request must hold h_in and
          // c_in: both are dereferenced without a check.
          return std::map<std::string, MLFeatureValue>{{"decoder", MLFeatureValue::multiArray(decoderOut)},
                                                       {"h_out", *in.featureValue("h_in")},
                                                       {"c_out", *in.featureValue("c_in")}};
        }));
    auto id = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    auto prob = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    auto dur = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    // Has to equal the blankId set in BM_TdtDecoderPerFrame, otherwise the joint's answer would
    // not be taken as blank.
    id->setNumber(0, 1024);
    prob->setNumber(0, 0.9);
    dur->setNumber(0, 1);
    joint = std::make_shared<ml::MLModel>(
        ml::MLModelDescription{}, ml::MLModelConfiguration{},
        std::make_unique<ml::ScriptedBackend>([id, prob, dur](const ml::MLFeatureProvider&, ml::MLState*) {
          return std::map<std::string, MLFeatureValue>{{"token_id", MLFeatureValue::multiArray(id)},
                                                       {"token_prob", MLFeatureValue::multiArray(prob)},
                                                       {"duration", MLFeatureValue::multiArray(dur)}};
        }));
  }
};

void BM_TdtDecoderPerFrame(benchmark::State& state) {
  const int64_t frames = state.range(0);
  ZeroCostModels models;
  ASRConfig config;
  config.tdtConfig.blankId = 1024;
  TdtDecodeRequest r;
  r.encoderOutput = MLMultiArray::make({1, 1024, frames}, MLMultiArrayDataType::float32);
  r.encoderSequenceLength = frames;
  r.actualAudioFrames = frames;
  r.isLastChunk = false;
  TdtDecoderV3 decoder(AppLogger("TDT"), config);
  long allocations = 0;
  for (auto _ : state) {
    // A fresh state for each pass, so nothing carries over from the last one. It is made before
    // the counter is read, which keeps its allocations out of allocs_per_call, though its
    // construction is timed.
    TdtDecoderState s(2);
    const long before = gAllocations.load();
    benchmark::DoNotOptimize(decoder.decodeWithTimings(r, *models.decoder, *models.joint, s));
    allocations += gAllocations.load() - before;
  }
  // The inverted rate is time divided by frames, in seconds: 94 frames decoded in 9.4 µs give
  // 1e-7, that is 100 ns per frame.
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
// The second length is twice the first, so comparing allocs_per_call between them separates a
// fixed cost per call from one that grows with the frames.
BENCHMARK(BM_TdtDecoderPerFrame)->Arg(94)->Arg(188);

// The runtime's own share of a frame: one prediction of the zero-cost joint.
void BM_ZeroCostJointPrediction(benchmark::State& state) {
  ZeroCostModels models;
  // An empty request is enough because the scripted joint ignores its input; the scripted decoder
  // would need its state arrays.
  ml::MLDictionaryFeatureProvider in({});
  long allocations = 0;
  for (auto _ : state) {
    const long before = gAllocations.load();
    benchmark::DoNotOptimize(models.joint->prediction(in));
    allocations += gAllocations.load() - before;
  }
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ZeroCostJointPrediction);

// One hour in chunks of 14.88 s every 12.88 s, three words a second; each
// chunk repeats the two seconds of words its predecessor ended with.
void BM_MergeOneHourOfChunks(benchmark::State& state) {
  Vocabulary vocab;
  // Every third id carries the word-start mark U+2581 and the others continue a word, so the
  // vocabulary has both kinds for the seam handling.
  for (int i = 0; i < 1024; ++i) vocab[i] = (i % 3 == 0 ? "\u2581w" : "p") + std::to_string(i);
  std::vector<std::vector<DecodedToken>> chunks;
  // At 80 ms a frame, 161 frames are 12.88 s and 186 are 14.88 s, so neighbouring chunks overlap
  // by 25 frames, or 2 s. The 45,000 frames of the hour give 280 chunks.
  const int64_t stride = 161, length = 186;  // frames
  for (int64_t start = 0; start < 45000; start += stride) {
    std::vector<DecodedToken> c;
    for (int64_t f = start + 1; f < start + length; f += 4)
      c.push_back({(f * 7) % 1024, f, 0.9f, 1});
    chunks.push_back(std::move(c));
  }
  // The audio source can be empty because only the token-list methods are called on this object.
  ChunkProcessor p(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), 0, AppLogger("ChunkProcessor"), 2.0,
                   1280, 0);
  for (auto _ : state) {
    // Both id tables are rebuilt in each pass, so the figure includes them once per merged hour,
    // not once per seam.
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocab);
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocab);
    std::vector<DecodedToken> merged = chunks.front();
    // Merges from left to right: the growing transcript is always the left side, so 280 chunks
    // take 279 merges. The chunk lists stay untouched for the next pass.
    for (size_t k = 1; k < chunks.size(); ++k) merged = p.mergeChunks(merged, chunks[k], safe, variants);
    merged = p.collapseSeamWordDuplicates(ChunkProcessor::enforceMonotonicTimestamps(std::move(merged)), vocab);
    benchmark::DoNotOptimize(merged);
  }
  state.counters["chunks"] = static_cast<double>(chunks.size());
}
BENCHMARK(BM_MergeOneHourOfChunks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
