// Re-decoding stretches of speech that both sides of a chunk seam dropped.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/tdt/chunk_processor.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

namespace {

bool onlyPunctuationOrSymbols(const std::string& piece) {
  if (piece.empty()) return false;
  int32_t i = 0, n = static_cast<int32_t>(piece.size());
  while (i < n) {
    UChar32 c;
    // Advances i past one code point and sets c negative on malformed UTF-8, which the next line
    // treats as not punctuation.
    U8_NEXT(piece.data(), i, n, c);
    if (c < 0 || (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) == 0) return false;
  }
  return true;
}

}  // namespace

// Takes 0.3 times the 75th percentile of the frame loudness, held between 0.0005 and 0.008. An RMS
// of 0.01 gives 0.003, while 0.13 would give 0.039 and is cut to 0.008.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
  std::vector<float> values;
  std::vector<float> frame(ASRConstants::samplesPerEncoderFrame);
  for (int64_t start = 0; start + ASRConstants::samplesPerEncoderFrame <= totalSamples;
       start += ASRConstants::samplesPerEncoderFrame) {
    // Cleared each time, so samples that the copy does not fill count as silence and not as the
    // previous frame.
    std::fill(frame.begin(), frame.end(), 0.0f);
    sampleSource->copySamples(frame.data(), start, ASRConstants::samplesPerEncoderFrame);
    float sum = 0;
    for (float x : frame) sum += x * x;
    // Frames of pure zeros are left out, otherwise long digital silence would pull the percentile
    // down.
    if (sum > 0) values.push_back(std::sqrt(sum / static_cast<float>(ASRConstants::samplesPerEncoderFrame)));
  }
  if (values.empty()) return 0.008f;
  std::sort(values.begin(), values.end());
  // Forty values pick index 30, and a single value picks index 0.
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(static_cast<double>(values.size()) * 0.75));
  return std::min(std::max(values[at] * 0.3f, 0.0005f), 0.008f);
}

double ChunkProcessor::speechLikeSeconds(int64_t from, int64_t to, float threshold) const {
  int64_t count = 0;
  std::vector<float> frame(ASRConstants::samplesPerEncoderFrame);
  for (int64_t start = from; start + ASRConstants::samplesPerEncoderFrame <= to;
       start += ASRConstants::samplesPerEncoderFrame) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    sampleSource->copySamples(frame.data(), start, ASRConstants::samplesPerEncoderFrame);
    float sum = 0;
    for (float x : frame) sum += x * x;
    if (std::sqrt(sum / static_cast<float>(ASRConstants::samplesPerEncoderFrame)) > threshold) ++count;
  }
  return static_cast<double>(count) * 0.08;
}

// Finds long gaps between neighbouring tokens that still contain speech, decodes a window around
// each again and splices in what falls inside the gap. The input must be in timestamp order, since
// gaps are measured between neighbours.
std::vector<DecodedToken> ChunkProcessor::repairSeamGaps(const std::vector<DecodedToken>& input, AsrManager& manager,
                                                         int64_t decoderLayers, int64_t maxModelSamples,
                                                         double minGapSeconds, float speechRmsThreshold,
                                                         const std::optional<std::set<int64_t>>& safe,
                                                         const Vocabulary& vocabulary,
                                                         std::optional<Language> language) const {
  std::vector<DecodedToken> tokens = input;
  if (tokens.size() < 2) return tokens;
  // 1.5 s becomes 18 frames, as the division is truncated.
  const int64_t minGapFrames = std::max<int64_t>(2, static_cast<int64_t>(minGapSeconds / 0.08));
  // Rounded down to whole frames: 240000 gives 239840 and then 187 frames, 239360 samples.
  const int64_t windowSamples = std::max<int64_t>(
      ASRConstants::samplesPerEncoderFrame,
      (maxModelSamples - 160) / ASRConstants::samplesPerEncoderFrame * ASRConstants::samplesPerEncoderFrame);
  // Keyed by the first free frame, so later passes skip a gap already tried. If recovered tokens
  // leave a gap with a new start, that remainder can still be tried.
  std::set<int64_t> attempted;
  // Counts gaps tried, whether or not tokens came back, over all passes; the limit is 32.
  int64_t repaired = 0;
  auto piece = [&](int64_t id) -> const std::string* {
    auto it = vocabulary.find(static_cast<int>(id));
    return it == vocabulary.end() ? nullptr : &it->second;
  };
  auto isPunctuationToken = [&](int64_t id) {
    const std::string* p = piece(id);
    return p && onlyPunctuationOrSymbols(*p);
  };
  auto repeats = [&](const DecodedToken& candidate, int64_t anchorId) {
    if (candidate.token == anchorId) return true;
    if (vocabulary.empty()) return false;
    const std::string *a = piece(candidate.token), *b = piece(anchorId);
    return a && b && StringUtils::lowercased(*a) == StringUtils::lowercased(*b);
  };

  for (int pass = 0; pass < 3; ++pass) {
    std::vector<DecodedToken> found;
    // Recovered tokens are kept aside until the pass ends, so j and the anchors refer to an
    // unchanging list.
    const std::vector<DecodedToken> scan = tokens;
    for (size_t j = 0; j + 1 < scan.size(); ++j) {
      if (repaired > 31) break;
      // A zero duration counts as one frame. A token at frame 24 lasting one frame puts the start
      // of the gap at 25.
      const int64_t gapStart = scan[j].timestamp + std::max<int64_t>(scan[j].duration, 1);
      const int64_t gapEnd = scan[j + 1].timestamp;
      if (gapEnd - gapStart < minGapFrames || attempted.count(gapStart)) continue;
      const int64_t startSample = gapStart * ASRConstants::samplesPerEncoderFrame;
      const int64_t endSample = std::min(totalSamples, gapEnd * ASRConstants::samplesPerEncoderFrame);
      // Half a second needs seven loud frames, as six make 0.48 s. Gaps rejected here do not use
      // up the limit.
      if (startSample >= endSample || speechLikeSeconds(startSample, endSample, speechRmsThreshold) < 0.5) continue;
      attempted.insert(gapStart);

      const int64_t centred = (startSample + endSample) / 2 - windowSamples / 2;
      // The second window, centred on the gap, is tried only if the first one yields no usable
      // tokens.
      for (int64_t c : {startSample, centred}) {
        // Keeps the window inside the recording where it fits, then aligns it to a frame so that
        // the offset passed below is exact.
        int64_t s = std::max<int64_t>(std::min(c, totalSamples - windowSamples), 0) /
                    ASRConstants::samplesPerEncoderFrame * ASRConstants::samplesPerEncoderFrame;
        const int64_t e = std::min(totalSamples, s + windowSamples);
        if (e <= s) continue;
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        state.reset();
        const int64_t n = e - s;
        std::vector<float> samples = read(s, n);
        // The padding fills the model's input size, while originalLength keeps the real sample
        // count.
        if (n < maxModelSamples) samples.resize(static_cast<size_t>(maxModelSamples), 0.0f);
        AsrManager::InferenceRequest request;
        request.originalLength = n;
        request.actualAudioFrames =
            (n + ASRConstants::samplesPerEncoderFrame - 1) / ASRConstants::samplesPerEncoderFrame;
        request.isLastChunk = s + windowSamples >= totalSamples;
        request.globalFrameOffset = s / ASRConstants::samplesPerEncoderFrame;
        request.language = language;
        auto result = manager.executeMLInferenceWithTimings(samples, request, state);
        const TdtHypothesis& h = result.hypothesis;
        if (h.ySequence.empty() || result.encoderSequenceLength == 0 || h.timestamps.size() != h.ySequence.size() ||
            h.tokenConfidences.size() != h.ySequence.size())
          continue;
        // Without one duration per token, zero is stored, which the gap measurement reads as one
        // frame.
        const bool durations = h.tokenDurations.size() == h.ySequence.size();
        std::vector<DecodedToken> candidates;
        for (size_t k = 0; k < h.ySequence.size(); ++k) {
          const int64_t ts = h.timestamps[k];
          // Both edges are excluded: for a gap from 25 to 84, timestamps 26 to 82 are kept.
          if (gapStart < ts && ts < gapEnd - 1)
            candidates.push_back({h.ySequence[k], ts, h.tokenConfidences[k], durations ? h.tokenDurations[k] : 0});
        }
        // Steps over punctuation on either side, so candidates are compared with the nearest word
        // and not with a comma.
        size_t leftAnchor = j;
        while (leftAnchor > 0 && isPunctuationToken(scan[leftAnchor].token)) --leftAnchor;
        size_t rightAnchor = j + 1;
        while (rightAnchor + 1 < scan.size() && isPunctuationToken(scan[rightAnchor].token)) ++rightAnchor;
        const DecodedToken& la = scan[leftAnchor];
        const DecodedToken& ra = scan[rightAnchor];
        if (safe)
          while (!candidates.empty() && !safe->count(candidates.front().token)) candidates.erase(candidates.begin());
        // A repeat of the anchor within six frames, 0.48 s, is taken as the same word heard twice;
        // further away it is kept as a real repetition.
        while (!candidates.empty() && repeats(candidates.front(), la.token) &&
               std::llabs(candidates.front().timestamp - la.timestamp) <= 6)
          candidates.erase(candidates.begin());
        while (!candidates.empty() && repeats(candidates.back(), ra.token) &&
               std::llabs(candidates.back().timestamp - ra.timestamp) <= 6)
          candidates.pop_back();
        // Removing repeats can expose a new front token, so it is checked again for a safe start,
        // and leading punctuation goes too.
        if (safe && !vocabulary.empty()) {
          while (!candidates.empty()) {
            const DecodedToken& f = candidates.front();
            if (safe->count(f.token)) {
              const std::string* p = piece(f.token);
              if (!p || p->empty() || !onlyPunctuationOrSymbols(*p)) break;
            }
            candidates.erase(candidates.begin());
          }
        }
        if (!candidates.empty()) {
          char range[64];
          std::snprintf(range, sizeof range, "%.2fs\u2013%.2fs", static_cast<double>(gapStart) * 0.08,
                        static_cast<double>(gapEnd) * 0.08);
          logger.info("Seam-gap repair: recovered " + std::to_string(candidates.size()) + " tokens in " + range +
                      " gap");
          found.insert(found.end(), candidates.begin(), candidates.end());
          break;
        }
      }
      ++repaired;
    }
    // Another pass would scan the same list with the same gaps already tried.
    if (found.empty()) return tokens;
    tokens.insert(tokens.end(), found.begin(), found.end());
    // Being stable, the sort keeps existing tokens ahead of recovered ones with the same
    // timestamp.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
  }
  return tokens;
}

}  // namespace voxlet
