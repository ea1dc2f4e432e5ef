// Single-chunk decoding and the arbitration between three layouts of chunk starts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/tdt/chunk_processor.h"
#include "voxlet/shared/asr_constants.h"

namespace voxlet {

namespace {

// 187 frames of 1280 samples. Warmup and new audio share this budget, so a longer prefix shortens
// the stretch a chunk covers.
constexpr int64_t kChunk = 239360;
// Seven frames of 1280 samples.
constexpr int64_t kMaxWarmup = 8960;

// Shortest text that reads back to the same float, always with a fraction.
std::string floatText(float v) {
  // Infinity and NaN are handled first because to_chars writes them without a point or exponent,
  // and the last step would turn them into "inf.0" or "nan.0".
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (std::isnan(v)) return "nan";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  // The shortest form of 1.0f is "1", which becomes "1.0"; text such as "1e+20" already has an
  // exponent and stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Decodes the stretch that begins at chunkStart and returns its tokens with recording-wide frame
// positions. The W samples before chunkStart are read as context for the model, and their tokens
// are held back by the emit threshold. warmupSamples must not exceed chunkStart, or readStart
// turns negative. The result is empty when the stretch lies past the end of speech or nothing was
// recognised.
std::vector<DecodedToken> ChunkProcessor::decodeOneChunk(int64_t chunkStart, int64_t chunkSamples,
                                                         int64_t warmupSamples, int64_t speechEnd, AsrManager& manager,
                                                         int64_t decoderLayers, int64_t maxModelSamples,
                                                         std::optional<Language> language) const {
  int64_t W = warmupSamples;
  const int64_t window0 = std::max<int64_t>(chunkSamples - warmupSamples, ASRConstants::samplesPerEncoderFrame);
  const int64_t audioLeft = std::min(totalSamples, speechEnd) - chunkStart;
  // A chunk that reaches the end of the recording may hold little audio, so the unused room is
  // filled with earlier audio instead of padding. For start 197120, total and speechEnd 250000 and
  // 1280-sample frames, 52880 samples are left, the spare room of 186480 rounds down to 145
  // frames, and W becomes 185600. Chunk 0 is excluded because nothing precedes it.
  if (chunkStart + window0 >= totalSamples && chunkStart >= 1 && audioLeft >= 1) {
    const int64_t spare =
        (chunkSamples - audioLeft) / ASRConstants::samplesPerEncoderFrame * ASRConstants::samplesPerEncoderFrame;
    // The cap at chunkStart keeps the read inside the recording, and the outer max means a
    // requested warmup is never shortened. Whole frames keep the later division by the frame size
    // exact when chunkStart is itself on a frame boundary.
    if (spare >= ASRConstants::samplesPerEncoderFrame)
      W = std::max(warmupSamples, std::min(spare, chunkStart / ASRConstants::samplesPerEncoderFrame *
                                                      ASRConstants::samplesPerEncoderFrame));
  }
  const int64_t window = std::max<int64_t>(chunkSamples - W, ASRConstants::samplesPerEncoderFrame);
  const int64_t chunkEnd = chunkStart + window;
  // The speech limit applies just to windows that reach the recording's end; a window ending
  // earlier is read in full, even if it runs slightly past speechEnd.
  const int64_t readEnd = chunkEnd < totalSamples ? chunkEnd : std::min(speechEnd, totalSamples);
  // For example, start 240000 with speechEnd 230000 has nothing to decode.
  if (chunkStart >= readEnd) return {};
  const int64_t readStart = chunkStart - W;
  const int64_t count = readEnd - readStart;
  std::vector<float> samples = read(readStart, count);
  // Each call starts from a fresh decoder state, so chunks do not depend on one another and the
  // same stretch can be decoded again for another layout.
  TdtDecoderState state = TdtDecoderState::make(decoderLayers);
  // Zeros fill the input up to maxModelSamples. The request still carries the unpadded count, with
  // its frames rounded up: 238480 samples make 187 frames of 1280.
  if (count < maxModelSamples) samples.resize(static_cast<size_t>(maxModelSamples), 0.0f);
  AsrManager::InferenceRequest request;
  request.originalLength = count;
  request.actualAudioFrames = (count + ASRConstants::samplesPerEncoderFrame - 1) / ASRConstants::samplesPerEncoderFrame;
  // A window cut short at the end of speech is the last one that holds any:
  // decode it as final so a word in its last frame is flushed, not dropped.
  request.isLastChunk = chunkEnd >= totalSamples || readEnd >= std::min(speechEnd, totalSamples);
  // The offset is that of the first sample read, prefix included, not that of chunkStart.
  request.globalFrameOffset = readStart / ASRConstants::samplesPerEncoderFrame;
  request.language = language;
  if (W > 0) {
    request.emitTokensAfterGlobalFrame = chunkStart / ASRConstants::samplesPerEncoderFrame;
    request.initialTimeIndexOverride = 0;
  }
  auto result = manager.executeMLInferenceWithTimings(samples, request, state);
  const TdtHypothesis& h = result.hypothesis;
  std::vector<DecodedToken> tokens;
  if (h.ySequence.empty() || result.encoderSequenceLength == 0) return tokens;
  // The loop below indexes the three arrays together, so a length mismatch must stop here.
  // Durations are optional and fall back to 0.
  if (h.timestamps.size() != h.ySequence.size() || h.tokenConfidences.size() != h.ySequence.size())
    throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
  const bool durations = h.tokenDurations.size() == h.ySequence.size();
  for (size_t k = 0; k < h.ySequence.size(); ++k)
    tokens.push_back({h.ySequence[k], h.timestamps[k], h.tokenConfidences[k], durations ? h.tokenDurations[k] : 0});
  return tokens;
}

// Layouts A, B and C differ in where chunks start, and B may also add a warmup prefix. Chunk 0 is
// decoded once and shared; up to three following chunks are decoded under each layout, and counts,
// mean confidence and agreement pick one. The probe results of the winner are kept, so just its
// later chunks remain to be decoded before everything is merged in order.
ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& manager, const std::vector<AsrManager*>& workers,
                                                           int64_t decoderLayers, int64_t maxModelSamples,
                                                           std::chrono::steady_clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language) const {
  AppLogger log("ChunkProcessor");
  const int64_t stride = strideSamples(kChunk);
  const int64_t speechEnd = speechEndSamples();
  const auto A = silenceAlignedChunkStarts(kChunk, stride, false);
  const auto B = silenceAlignedChunkStarts(kChunk, stride, true);
  const auto C = regularChunkStarts(stride);
  AsrManager& decoder = workers.empty() ? manager : *workers.front();
  const int64_t NA = static_cast<int64_t>(A.size());
  auto decode = [&](int64_t start, int64_t warmup) {
    return decodeOneChunk(start, kChunk, warmup, speechEnd, decoder, decoderLayers, maxModelSamples, language);
  };
  // Fractions are measured against A's chunk count. If the chosen layout has more chunks, say 5
  // against 4, the raw value is 1.25 and gets capped at 1.
  auto report = [&](double fraction) {
    if (progressHandler) progressHandler(std::min(fraction, 1.0));
  };
  auto warmupOf = [](const ChunkStartDecision& d) { return d.useWarmupPrefix ? std::min(d.start, kMaxWarmup) : 0; };

  std::vector<std::vector<DecodedToken>> results{decode(0, 0)};
  report(1.0 / static_cast<double>(NA));
  // The number of chunks to probe after chunk 0: 0 for a single chunk, 2 for three chunks, 3 from
  // four chunks on.
  const int64_t P = NA > 3 ? 3 : NA - 1;

  struct Tally {
    std::vector<std::vector<DecodedToken>> lists;
    int64_t count = 0;
    float sum = 0;
    void add(std::vector<DecodedToken> list) {
      count += static_cast<int64_t>(list.size());
      for (const auto& t : list) sum += t.confidence;
      lists.push_back(std::move(list));
    }
    float mean() const {
      // Minus infinity avoids 0/0, whose NaN would make the comparisons below false, and ranks an
      // empty tally below one with a finite mean.
      return count > 0 ? sum / static_cast<float>(count) : -std::numeric_limits<float>::infinity();
    }
  } a, b, c;
  for (int64_t i = 1; i <= P; ++i) {
    const auto& ai = A[static_cast<size_t>(i)];
    auto listA = decode(ai.start, 0);
    a.add(listA);
    // When B has run out of chunks, A's tokens stand in, as they do for C below. Every tally thus
    // gets one list per probed index, which the pairwise agreement loop relies on, and a shorter
    // layout is not marked down for missing tokens.
    if (i >= static_cast<int64_t>(B.size())) {
      b.add(listA);
    } else {
      const int64_t w = warmupOf(B[static_cast<size_t>(i)]);
      // An identical start without warmup would repeat A's decode, so its result is reused.
      b.add(B[static_cast<size_t>(i)].start == ai.start && w == 0 ? listA : decode(B[static_cast<size_t>(i)].start, w));
    }
    if (i >= static_cast<int64_t>(C.size()) || C[static_cast<size_t>(i)].start == ai.start)
      c.add(listA);
    else
      c.add(decode(C[static_cast<size_t>(i)].start, 0));
  }

  // These values stay at 1 when A found no tokens, which leaves the choice at A.
  float ratioB = 1, ratioC = 1, agreement = 1;
  if (a.count > 0) {
    ratioB = static_cast<float>(b.count) / static_cast<float>(a.count);
    ratioC = static_cast<float>(c.count) / static_cast<float>(a.count);
    // Half the chunk overlap in 0.08 s frames: an overlap of 2.0 s is 25 frames, so the tolerance
    // is 12.
    const int64_t tolerance = static_cast<int64_t>(overlapSeconds / 0.08) / 2;
    int64_t matched = 0;
    for (size_t i = 0; i < a.lists.size(); ++i)
      for (const auto& t : a.lists[i])
        for (const auto& u : c.lists[i])
          if (u.token == t.token && std::llabs(u.timestamp - t.timestamp) <= tolerance) {
            ++matched;
            // Stopping at the first match counts an A token at most once, which keeps agreement at
            // or below 1.
            break;
          }
    agreement = static_cast<float>(matched) / static_cast<float>(a.count);
  }
  const float meanA = a.mean(), meanB = b.mean(), meanC = c.mean();
  // A holds unless another layout qualifies. With 100 tokens at mean 0.90 in A, C wins with 120
  // tokens at 0.89 and agreement 0.8. Failing that, B wins with 85 tokens at 0.95, but not with
  // 50, since a ratio under 0.6 rules it out however confident it is.
  char chosen = 'A';
  if (a.count > 0 && ratioC >= 1.15f && agreement >= 0.75f && meanC >= meanA - 0.03f && meanC <= meanA + 0.03f)
    chosen = 'C';
  else if (ratioB < 0.6f)
    chosen = 'A';
  else if (ratioB <= 0.9f && meanB > meanA + 0.001f)
    chosen = 'B';
  log.debug("[dual-decode probe] A=(n=" + std::to_string(a.count) + ", conf=" + floatText(meanA) +
            ") B=(n=" + std::to_string(b.count) + ", conf=" + floatText(meanB) + ") C=(n=" + std::to_string(c.count) +
            ", conf=" + floatText(meanC) + ") B/A=" + floatText(ratioB) + " C/A=" + floatText(ratioC) +
            " C-agree=" + floatText(agreement) + " -> " + std::string(1, chosen));

  const Tally& kept = chosen == 'A' ? a : chosen == 'B' ? b : c;
  const auto& layout = chosen == 'A' ? A : chosen == 'B' ? B : C;
  // Chunk 0 is already in front, so the list stays in chunk order, which the merge below depends
  // on.
  for (const auto& l : kept.lists) results.push_back(l);
  if (P >= 1) report(static_cast<double>(P + 1) / static_cast<double>(NA));
  for (int64_t i = P + 1; i < static_cast<int64_t>(layout.size()); ++i) {
    const auto& d = layout[static_cast<size_t>(i)];
    results.push_back(decode(d.start, chosen == 'B' ? warmupOf(d) : 0));
    report(static_cast<double>(i + 1) / static_cast<double>(NA));
  }

  auto byTime = [](const DecodedToken& x, const DecodedToken& y) { return x.timestamp < y.timestamp; };
  std::vector<DecodedToken> tokens;
  if (results.size() == 1) {
    tokens = results.front();
    std::stable_sort(tokens.begin(), tokens.end(), byTime);
  } else {
    const Vocabulary& vocab = manager.vocabulary;
    const auto safe = spliceSafeTokenIds(vocab);
    const auto variants = caseVariantCanonicalIds(vocab);
    tokens = results.front();
    // Merging folds from left to right, joining each chunk to all the text before it. Seam
    // duplicates are collapsed after the sort, once the tokens are in time order; a single chunk
    // has no seam and skips both steps.
    for (size_t k = 1; k < results.size(); ++k) tokens = mergeChunks(tokens, results[k], safe, variants);
    std::stable_sort(tokens.begin(), tokens.end(), byTime);
    tokens = collapseSeamWordDuplicates(tokens, vocab);
  }
  const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  return resultFromTokens(manager, tokens, totalSamples, processingTime);
}

}  // namespace voxlet
