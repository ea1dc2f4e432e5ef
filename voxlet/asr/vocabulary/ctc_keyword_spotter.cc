/*
 * Finds vocabulary terms in audio by turning samples into CTC log-probabilities and running
 * CtcDPAlgorithm over them. Audio up to one model window goes through the mel and encoder models
 * once; longer audio is cut into overlapping windows whose frames are joined. Rows are
 * log-softmaxed and the blank bias is applied before any search. Spotting takes each term's
 * tokens, derives a threshold and converts hit frames to seconds. Callers that already hold
 * log-probabilities can enter at spotKeywordsFromLogProbs or ctcWordSpotConstrained, neither of
 * which needs the models.
 */
#include "voxlet/asr/vocabulary/ctc_keyword_spotter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/shared/array_reading.h"
#include "voxlet/asr/vocabulary/context_biasing_constants.h"
#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

using ml::MLDictionaryFeatureProvider;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

int characterCount(const std::string& text) { return static_cast<int>(StringUtils::characters(text).size()); }

}  // namespace

// Temperature and blank bias come from the shared constants, so spotters differ at construction
// only in their models and blank id.
CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int64_t blankId)
    : models_(std::move(models)),
      blankId_(blankId),
      temperature_(ContextBiasingConstants::ctcTemperature),
      blankBias_(ContextBiasingConstants::blankBias) {}

// Subtracting the maximum before exponentiating keeps each exponent at or below 0, so large logits
// cannot overflow: {1000, 1000} gives a sum of 2 and −0.693 for both entries. The temperature must
// not be 0; values above 1 flatten the row, as {4, 0} at temperature 2 is treated as {2, 0}.
std::vector<float> CtcKeywordSpotter::logSoftmax(const std::vector<float>& row, float temperature) {
  if (row.empty()) return {};
  std::vector<float> x = row;
  if (temperature != 1.0f)
    for (float& v : x) v /= temperature;
  const float m = *std::max_element(x.begin(), x.end());
  float s = 0;
  for (float v : x) s += std::exp(v - m);
  const float logSum = std::log(s);
  for (float& v : x) v = v - m - logSum;
  return x;
}

// The bias is taken off after normalisation and the row is not normalised again, so a positive
// bias lowers the blank without raising the other entries. A blank id outside the row leaves it
// unbiased.
CtcLogProbs CtcKeywordSpotter::applyLogSoftmax(const CtcLogProbs& raw, int64_t blankId, float temperature,
                                               float blankBias) {
  CtcLogProbs out;
  out.reserve(raw.size());
  for (const auto& row : raw) {
    auto r = logSoftmax(row, temperature);
    if (blankBias != 0 && blankId >= 0 && blankId < static_cast<int64_t>(r.size()))
      r[static_cast<size_t>(blankId)] -= blankBias;
    out.push_back(std::move(r));
  }
  return out;
}

// Treats the T rows as spread evenly over the full model window and drops those past the real
// audio. With 8 rows, a quarter of a window keeps 2, and one more sample keeps 3 because a partly
// covered frame stays. The clamp keeps at least one row, even for no samples.
CtcLogProbs CtcKeywordSpotter::trimLogProbs(CtcLogProbs logProbs, int audioSampleCount) {
  const size_t T = logProbs.size();
  if (T == 0 || audioSampleCount >= maxModelSamples) return logProbs;
  const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(T);
  const double valid = std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame);
  const size_t kept = static_cast<size_t>(std::clamp(valid, 1.0, static_cast<double>(T)));
  logProbs.resize(kept);
  return logProbs;
}

// Runs one window through both models. Samples beyond maxModelSamples are ignored, so longer audio
// has to come through computeLogProbsChunked. Missing models, missing outputs or an unexpected
// output rank throw an ASRError.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(const float* samples,
                                                                              size_t count) const {
  if (!models_.melSpectrogram || !models_.encoder)
    throw ASRError::processingFailed("CTC models are not loaded");
  const int validCount = static_cast<int>(std::min<size_t>(count, maxModelSamples));

  // The mel model takes a fixed window; its declared input says rank and precision.
  std::vector<int64_t> shape{maxModelSamples};
  MLMultiArrayDataType type = MLMultiArrayDataType::float32;
  const auto& inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
  if (auto it = inputs.find("audio"); it != inputs.end() && it->second.multiArrayConstraint) {
    if (it->second.multiArrayConstraint->shape.size() == 2) shape = {1, maxModelSamples};
    if (it->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16) type = MLMultiArrayDataType::float16;
  }
  // The array has the full window size whatever the audio length. Only the first validCount
  // samples are written, and audio_length tells the model how many count.
  auto audio = MLMultiArray::make(shape, type);
  if (type == MLMultiArrayDataType::float16) {
    auto* d = audio->data<ml::Float16>();
    for (int i = 0; i < validCount; ++i) d[i] = static_cast<ml::Float16>(samples[i]);
  } else {
    std::copy(samples, samples + validCount, audio->data<float>());
  }
  MLDictionaryFeatureProvider melInput({{"audio", MLFeatureValue::multiArray(audio)},
                                        {"audio_length", MLFeatureValue::multiArray(int32Array({1}, validCount))}});
  auto melOut = models_.melSpectrogram->prediction(melInput);
  auto mel = arrayOutput(*melOut, "melspectrogram_features");
  if (!mel) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

  // The reported mel_length is preferred, with the last dimension as fallback. A rank 4 result
  // overrides both with its third dimension, so the order of these steps matters: [1, 1, 300, 80]
  // gives 300 whatever mel_length says.
  std::optional<int64_t> melLength;
  if (auto len = arrayOutput(*melOut, "mel_length"); len && len->count() > 0)
    melLength = static_cast<int64_t>(len->number(0));
  else if (!mel->shape().empty())
    melLength = mel->shape().back();
  if (mel->shape().size() == 4) melLength = mel->shape()[2];
  if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

  std::map<std::string, MLFeatureValue> encoderInputs{
      {"melspectrogram_features", MLFeatureValue::multiArray(mel)},
      {"mel_length", MLFeatureValue::multiArray(int32Array({1}, *melLength))}};
  // Only building the extra input is guarded. The encoder's prediction runs after the try block,
  // so its exceptions still reach the caller.
  try {
    auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    one->data<ml::Float16>()[0] = static_cast<ml::Float16>(1.0f);
    encoderInputs.emplace("input_1", MLFeatureValue::multiArray(one));
  } catch (const std::exception&) {
    // The model runs without it when it takes none.
  }
  auto encoderOut = models_.encoder->prediction(MLDictionaryFeatureProvider(std::move(encoderInputs)));
  // Either output goes through logSoftmax below. Rows that are already log-probabilities come out
  // the same at temperature 1, apart from rounding.
  auto logits = arrayOutput(*encoderOut, "ctc_head_raw_output");
  if (!logits) logits = arrayOutput(*encoderOut, "ctc_head_output");
  if (!logits)
    throw ASRError::processingFailed(
        "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");

  const auto& s = logits->shape();
  int64_t T = 0, V = 0;
  bool framesFirst = true;
  if (s.size() == 3) {
    T = s[1];
    V = s[2];
  } else if (s.size() == 4) {
    V = s[1];
    T = s[3];
    framesFirst = false;
  } else {
    throw ASRError::processingFailed("Unexpected CTC output rank: " + shapeDescription(s));
  }
  CtcLogProbs rows;
  if (T >= 1 && V >= 1) {
    const std::vector<float> flat = logits->toFloats();
    rows.reserve(static_cast<size_t>(T));
    std::vector<float> row(static_cast<size_t>(V));
    // For T = 3 and V = 4, the value at t = 1, v = 2 is element 1 × 4 + 2 = 6 when frames come
    // first and 2 × 3 + 1 = 7 when outputs do. The leading dimension is taken to be 1.
    for (int64_t t = 0; t < T; ++t) {
      // Rank 3 is [1, T, V]; rank 4 is [1, V, 1, T].
      for (int64_t v = 0; v < V; ++v) row[static_cast<size_t>(v)] = flat[static_cast<size_t>(framesFirst ? t * V + v : v * T + t)];
      auto r = logSoftmax(row, temperature_);
      if (blankBias_ != 0 && blankId_ >= 0 && blankId_ < V) r[static_cast<size_t>(blankId_)] -= blankBias_;
      rows.push_back(std::move(r));
    }
  }
  // Trimming has to come before the frame count and duration, since both are derived from the rows
  // kept. With a sample rate of 16000, 32000 samples over 25 kept rows give 0.08 seconds per
  // frame.
  rows = trimLogProbs(std::move(rows), validCount);
  CtcLogProbResult result;
  result.totalFrames = static_cast<int>(rows.size());
  result.frameDuration = rows.empty() ? 0.0
                                      : static_cast<double>(validCount) / static_cast<double>(rows.size()) /
                                            static_cast<double>(sampleRate);
  result.audioSamplesUsed = validCount;
  result.logProbs = std::move(rows);
  if (debugMode_)
    logger_.debug("CTC window: " + std::to_string(validCount) + " samples, " + std::to_string(result.totalFrames) +
                  " frames");
  return result;
}

// Windows start one stride apart, so neighbours share chunkOverlapSamples samples; the overlap
// must be smaller than the window or the loop cannot advance. With a window of 100, an overlap of
// 20 and 200 samples, the starts are 0, 80 and 160, and the last window holds 40 samples.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(const std::vector<float>& audio) const {
  const size_t n = audio.size();
  const size_t stride = maxModelSamples - chunkOverlapSamples;
  std::vector<CtcLogProbResult> chunks;
  for (size_t start = 0;; start += stride) {
    const size_t end = std::min(start + maxModelSamples, n);
    chunks.push_back(computeWithStagedModels(audio.data() + start, end - start));
    // Stopping once a window reaches the end means a further window is started only when more
    // samples than the overlap remain for it.
    if (start + maxModelSamples >= n) break;
  }
  CtcLogProbResult result;
  // A zero duration means the first window produced no rows, and the overlap could not be
  // converted to frames.
  if (chunks.empty() || !(chunks.front().frameDuration > 0)) return result;
  const double frameDuration = chunks.front().frameDuration;
  // The conversion rounds down, so a partial frame of overlap is not blended.
  const size_t K = static_cast<size_t>(static_cast<double>(chunkOverlapSamples) / sampleRate / frameDuration);
  CtcLogProbs joined = std::move(chunks.front().logProbs);
  const float ln2 = std::log(2.0f);
  for (size_t c = 1; c < chunks.size(); ++c) {
    CtcLogProbs& rows = chunks[c].logProbs;
    // The blend can cover no more rows than either side has, which matters when the last window is
    // short.
    const size_t k = std::min({K, joined.size(), rows.size()});
    for (size_t j = 0; j < k; ++j) {
      // The last k joined rows and the first k new ones describe the same stretch of audio. They
      // are blended in place, and only the rows from k on are appended, so the overlap is not
      // counted twice.
      std::vector<float>& a = joined[joined.size() - k + j];
      const std::vector<float>& b = rows[j];
      const size_t width = std::min(a.size(), b.size());
      std::vector<float> merged(width);
      for (size_t i = 0; i < width; ++i) {
        const float m = std::max(a[i], b[i]);
        // Averages the two probabilities in the log domain: 0.2 and 0.4 give ln 0.3. Factoring out
        // the larger value avoids underflow, and the check for −∞ avoids subtracting −∞ from
        // itself, which would give NaN.
        merged[i] = m == kNegativeInfinity ? kNegativeInfinity
                                           : m + std::log(std::exp(a[i] - m) + std::exp(b[i] - m)) - ln2;
      }
      a = std::move(merged);
    }
    for (size_t j = k; j < rows.size(); ++j) joined.push_back(std::move(rows[j]));
  }
  result.totalFrames = static_cast<int>(joined.size());
  result.logProbs = std::move(joined);
  // The first window's frame duration stands for the whole result, so hits in later windows are
  // timed with it too.
  result.frameDuration = frameDuration;
  result.audioSamplesUsed = static_cast<int>(n);
  return result;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbs(const std::vector<float>& audio) const {
  if (audio.size() <= static_cast<size_t>(maxModelSamples)) return computeWithStagedModels(audio.data(), audio.size());
  return computeLogProbsChunked(audio);
}

// Detections come out grouped by term in vocabulary order, not sorted by time across terms. Terms
// that are too short or have no search tokens are passed over.
std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spot(const CtcLogProbs& logProbs,
                                                                          double frameDuration,
                                                                          const CustomVocabularyContext& vocabulary,
                                                                          std::optional<float> minScore) const {
  std::vector<KeywordDetection> detections;
  for (const auto& term : vocabulary.terms) {
    if (characterCount(term.text) < vocabulary.minTermLength) continue;
    const auto& tokens = term.searchTokens();
    if (!tokens || tokens->empty()) continue;
    // The default threshold is used as it is; only a caller's minScore is relaxed for long terms.
    // With a baseline of 3 tokens and a relaxation of 1, five tokens turn −4 into −6. Wildcards
    // count towards this length, although they do not count in the score's divisor.
    float threshold = ContextBiasingConstants::defaultMinSpotterScore;
    if (minScore) {
      const int64_t extra =
          std::max<int64_t>(0, static_cast<int64_t>(tokens->size()) - ContextBiasingConstants::baselineTokenCountForThreshold);
      threshold = *minScore - ContextBiasingConstants::thresholdRelaxationPerToken * static_cast<float>(extra);
    }
    for (const CtcHit& hit : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_)) {
      // Both times are frame index times duration, and the end frame is exclusive: frames 2 to 7
      // at 0.08 seconds give 0.16 to 0.56.
      detections.push_back(KeywordDetection{term, hit.score, static_cast<int>(logProbs.size()), hit.startFrame,
                                            hit.endFrame, hit.startFrame * frameDuration, hit.endFrame * frameDuration});
    }
  }
  return detections;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& audioSamples, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
  // Empty audio returns before any model is touched, so it does not throw even when the models are
  // not loaded.
  if (audioSamples.empty()) return {};
  CtcLogProbResult inference = computeLogProbs(audioSamples);
  if (inference.logProbs.empty()) return {};
  SpotKeywordsResult result;
  result.detections = spot(inference.logProbs, inference.frameDuration, vocabulary, minScore);
  result.frameDuration = inference.frameDuration;
  result.totalFrames = static_cast<int>(inference.logProbs.size());
  // The rows are moved out last because the search and the frame count above still read them.
  result.logProbs = std::move(inference.logProbs);
  return result;
}

// Lets frames computed earlier be searched again with another vocabulary or threshold. The rows
// are copied into the result, and the duration affects only the reported times.
CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const CtcLogProbs& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
  if (logProbs.empty()) return {};
  SpotKeywordsResult result;
  result.detections = spot(logProbs, frameDuration, vocabulary, minScore);
  result.logProbs = logProbs;
  result.frameDuration = frameDuration;
  result.totalFrames = static_cast<int>(logProbs.size());
  return result;
}

// Finds the single best placement inside a window, without a threshold. When nothing fits, the
// result is −∞ with start and end both at the clipped window start, so callers should test the
// score before using the frames.
CtcHit CtcKeywordSpotter::ctcWordSpotConstrained(const CtcLogProbs& logProbs, const std::vector<int64_t>& tokens,
                                                 int searchStartFrame, int searchEndFrame) const {
  const int start = std::max(0, searchStartFrame);
  const int end = std::min(searchEndFrame, static_cast<int>(logProbs.size()));
  if (tokens.empty() || start >= end) return {kNegativeInfinity, start, start};
  const size_t length = static_cast<size_t>(end - start);
  // Each token, wildcards included, needs at least one frame of its own.
  if (length < tokens.size()) return {kNegativeInfinity, start, start};
  // The slice is a view into logProbs, so nothing is copied, but the frames found in it are
  // relative to `start`. That is why the return adds it back: 1 to 3 in a window starting at 4
  // means 5 to 7.
  CtcRows slice(logProbs.data() + start, length);
  const auto col = CtcDPAlgorithm::fillFinalColumn(slice, tokens, blankId_);
  size_t best = 0;
  float bestScore = CtcDPAlgorithm::kImpossible;
  for (size_t i = tokens.size(); i <= length; ++i) {
    // The strict comparison keeps the earliest of equal scores, whereas ctcWordSpotMultiple
    // reports the last. If a final token holds frames 5 and 6 at no cost, this search ends at 6
    // and that one at 7.
    if (col.score[i] > bestScore) {
      bestScore = col.score[i];
      best = i;
    }
  }
  // A sequence that cannot be placed has no score at all, not a huge negative one.
  if (bestScore <= CtcDPAlgorithm::kImpossibleThreshold) return {kNegativeInfinity, start, start};
  const int count = CtcDPAlgorithm::nonWildcardCount(tokens);
  // The same normalisation as in ctcWordSpotMultiple, so scores from both can be compared; a
  // sequence of wildcards alone is left undivided.
  const float score = count > 0 ? bestScore / static_cast<float>(count) : bestScore;
  return {score, start + col.start[best], start + col.lastMatch[best]};
}

}  // namespace voxlet
