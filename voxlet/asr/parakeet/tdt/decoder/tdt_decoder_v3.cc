/*
 * Turns one window of encoder frames into tokens with frames, durations and confidences by greedy
 * search. The prediction network runs on the last token, the joint model combines its cached
 * output with one encoder frame, and the resulting duration says how far to move. Blanks move on
 * without touching the prediction network, while a token is recorded and fed back to it. The last
 * chunk gets an extra flush over its closing frames. At the end the caller's state receives the
 * last token and the distance between the stopping point and the window's end, from which the next
 * call finds its start frame.
 */
#include "voxlet/asr/parakeet/tdt/decoder/tdt_decoder_v3.h"

#include <algorithm>
#include <cmath>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/shared/ane_memory_utils.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/token_language_filter.h"

namespace voxlet {

namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// The finite check comes first, so infinity and NaN give 0 rather than 1, while a finite 1.7 is
// capped at 1.
float safeConfidence(float p) {
  if (!std::isfinite(p)) return 0;
  p = std::min(p, 1.0f);
  return p < 0 ? 0 : p;
}

// A token made of marks alone becomes empty, which both filters below accept as fitting the
// script.
std::string withoutMarks(std::string text) {
  const std::string mark(ASRConstants::sentencePieceWordBoundary);
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, mark.size());
  return text;
}

// What one decode call works with; made once per call so no frame allocates
// beyond what the model runtime itself does.
struct Workspace {
  ml::MLMultiArrayPtr targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  ml::MLMultiArrayPtr targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // Has no default because its size depends on the configured hidden size.
  ml::MLMultiArrayPtr encoderStep;
  ml::MLMultiArrayPtr decoderStep =
      ANEMemoryUtils::createAlignedArray({1, kTdtDecoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
  ml::MLMultiArrayPtr tokenIdBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
  ml::MLMultiArrayPtr tokenProbBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
  ml::MLMultiArrayPtr durationBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);

  explicit Workspace(int64_t hidden)
      : encoderStep(ANEMemoryUtils::createAlignedArray({1, hidden, 1}, MLMultiArrayDataType::float32, true)) {
    // Each decoder run feeds exactly one token, so the length is written once here.
    targetLength->data<int32_t>()[0] = 1;
  }
};

}  // namespace

// An override wins and is returned as it is. Without a carried jump the adjustment alone counts;
// otherwise the two are added and clamped at zero, so a jump of 4 with adjustment 1 gives 5, and 3
// with -10 gives 0.
int64_t TdtDecoderV3::startFrame(const TdtDecoderState& state, int64_t contextFrameAdjustment,
                                 std::optional<int64_t> initialTimeIndexOverride) {
  if (initialTimeIndexOverride) return *initialTimeIndexOverride;
  if (!state.timeJump) return contextFrameAdjustment;
  // This case must precede the sum below, which would give 0 instead of 25.
  if (*state.timeJump == 0 && contextFrameAdjustment == 0) return 25;
  return std::max<int64_t>(0, *state.timeJump + contextFrameAdjustment);
}

const std::set<int>& TdtDecoderV3::englishBlocklist() {
  static const std::set<int> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                 5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
  return ids;
}

// Scans the candidates for the highest logit among those that are neither blank nor blocked, are
// in the vocabulary, and are Latin or marks alone. When none qualifies, label and confidence stay
// as they were.
void TdtDecoderV3::applyEnglishBlocklist(int64_t& label, float& confidence, const std::vector<int>& topKIds,
                                         const std::vector<float>& topKLogits, const Vocabulary& vocabulary,
                                         int64_t blankId) {
  const auto& blocked = englishBlocklist();
  if (label == blankId || !blocked.count(static_cast<int>(label))) return;
  size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return;
  std::optional<size_t> best;
  for (size_t j = 0; j < n; ++j) {
    int id = topKIds[j];
    if (id == blankId || blocked.count(id)) continue;
    auto it = vocabulary.find(id);
    if (it == vocabulary.end()) continue;
    std::string text = withoutMarks(it->second);
    if (!text.empty() && !TokenLanguageFilter::matches(text, Script::latin)) continue;
    // The strict comparison lets the earlier candidate win a tie.
    if (!best || topKLogits[j] > topKLogits[*best]) best = j;
  }
  if (!best) return;
  // Subtracting the maximum keeps exp from overflowing. The softmax runs over all the logits,
  // rejected candidates included: for logits 5, 1 and 2 with the last one chosen, the confidence
  // is exp(-3) / (1 + exp(-4) + exp(-3)), about 0.047.
  float m = *std::max_element(topKLogits.begin(), topKLogits.end());
  float s = 0;
  for (float x : topKLogits) s += std::exp(x - m);
  label = topKIds[*best];
  confidence = s > 0 ? std::exp(topKLogits[*best] - m) / s : 0;
}

// Leaves the label alone when it is blank, has no vocabulary entry, consists of marks or already
// fits the script, and also when the top-K filter finds no replacement.
void TdtDecoderV3::tokenLanguageFilter(int64_t& label, float& confidence, const std::vector<int>& topKIds,
                                       const std::vector<float>& topKLogits, Language language,
                                       const Vocabulary& vocabulary, int64_t blankId) {
  if (label == blankId || topKIds.empty() || vocabulary.empty()) return;
  auto it = vocabulary.find(static_cast<int>(label));
  if (it == vocabulary.end()) return;
  std::string text = withoutMarks(it->second);
  Script s = script(language);
  if (text.empty() || TokenLanguageFilter::matches(text, s)) return;
  if (auto choice = TokenLanguageFilter::filterTopK(topKIds, topKLogits, vocabulary, s)) {
    label = choice->tokenId;
    confidence = safeConfidence(choice->probability);
  }
}

// Works in three stages: the main loop up to F, the flush for a last chunk, and the handover into
// the state. An exception from a model or a check can leave the state partly advanced, because
// decoder runs change it as they go.
TdtHypothesis TdtDecoderV3::decodeWithTimings(const TdtDecodeRequest& r, const ml::MLModel& decoderModel,
                                              const ml::MLModel& jointModel, TdtDecoderState& state) {
  if (r.encoderSequenceLength < 2) return TdtHypothesis(state);
  EncoderFrameView view(r.encoderOutput, r.encoderSequenceLength, config_.encoderHiddenSize);
  TdtHypothesis hyp(state);
  hyp.lastToken = state.lastToken;
  int64_t t = startFrame(state, r.contextFrameAdjustment, r.initialTimeIndexOverride);
  const int64_t F = std::min(r.actualAudioFrames, r.encoderSequenceLength);
  // Returns a new hypothesis rather than hyp, which already carries lastToken. The state, its time
  // jump included, is left as it came.
  if (t >= F) return TdtHypothesis(state);

  const TdtConfig& tdt = config_.tdtConfig;
  const int64_t blank = tdt.blankId;
  Workspace ws(config_.encoderHiddenSize);
  // The provider holds these two arrays for the whole call, so writing new values into them is
  // enough to prepare the next joint run.
  ReusableJointInputProvider jointInput(ws.encoderStep, ws.decoderStep);
  float* encoderDest = ws.encoderStep->data<float>();
  const int64_t encoderDestStride = ws.encoderStep->strides()[1];
  const bool needsTopK = r.language.has_value();

  // The decoder inputs are the same four arrays for every run; the provider
  // is rebuilt only when a run replaced the state's arrays.
  std::optional<ml::MLDictionaryFeatureProvider> decoderInput;
  // The decoder's backings live in options of their own so that neither
  // model's options are rebuilt before every prediction.
  ml::MLPredictionOptions decoderOptions;
  auto runDecoder = [&](int64_t token) -> ml::MLMultiArrayPtr {
    ws.targets->data<int32_t>()[0] = static_cast<int32_t>(token);
    // Comparing pointers is enough, since values written into the same arrays are visible through
    // the existing provider.
    if (!decoderInput || decoderInput->features().at("h_in").multiArrayValue() != state.hiddenState ||
        decoderInput->features().at("c_in").multiArrayValue() != state.cellState)
      decoderInput.emplace(std::map<std::string, ml::MLFeatureValue>{
          {"targets", ml::MLFeatureValue::multiArray(ws.targets)},
          {"target_length", ml::MLFeatureValue::multiArray(ws.targetLength)},
          {"h_in", ml::MLFeatureValue::multiArray(state.hiddenState)},
          {"c_in", ml::MLFeatureValue::multiArray(state.cellState)}});
    // Offers the state's own arrays for the new state. If the model returns other arrays, update()
    // adopts them and the next run rebuilds its input.
    decoderOptions.outputBackings["h_out"] = state.hiddenState;
    decoderOptions.outputBackings["c_out"] = state.cellState;
    auto out = decoderModel.prediction(*decoderInput, decoderOptions);
    state.update(*out);
    return extractMultiArrayFeature(*out, "decoder", "Invalid decoder output");
  };

  struct Decision {
    int64_t label;
    float confidence;
    int64_t duration;
  };
  // The flush passes false for filters and so keeps the joint's own label, even when a language is
  // set.
  auto joint = [&](int64_t frame, bool filters) -> Decision {
    TdtJointDecision j = modelInference_.runJointPrepared(view, frame, jointModel, encoderDest, encoderDestStride,
                                                          jointInput, ws.tokenIdBacking, ws.tokenProbBacking,
                                                          ws.durationBacking, needsTopK);
    Decision d{j.token, safeConfidence(j.probability), 0};
    if (filters && r.language && r.vocabulary && j.topKIds && j.topKLogits && !j.topKIds->empty()) {
      tokenLanguageFilter(d.label, d.confidence, *j.topKIds, *j.topKLogits, *r.language, *r.vocabulary, blank);
      // For French the blocklist sees the label the script filter left, so a replacement made
      // there can be replaced again.
      if (*r.language == Language::french)
        applyEnglishBlocklist(d.label, d.confidence, *j.topKIds, *j.topKLogits, *r.vocabulary, blank);
    }
    // The duration comes from the joint's own decision and stays the same when a filter swaps the
    // label.
    d.duration = TdtDurationMapping::mapDurationBin(j.durationBin, tdt.durationBins);
    return d;
  };

  // The limit is inclusive and uses global frames: with offset 10 and limit 13, frame 1 (11) is
  // suppressed and frame 3 (13) is emitted. A suppressed token adds no score but still becomes the
  // last token, because the predictor is fed with it too.
  auto emitOrSuppress = [&](int64_t label, int64_t frame, float confidence, int64_t duration) {
    int64_t g = frame + r.globalFrameOffset;
    if (!r.emitTokensAfterGlobalFrame || g >= *r.emitTokensAfterGlobalFrame) {
      hyp.ySequence.push_back(label);
      hyp.timestamps.push_back(g);
      hyp.tokenConfidences.push_back(confidence);
      hyp.tokenDurations.push_back(duration);
      hyp.score += confidence;
    } else {
      hyp.suppressedTokens.push_back(label);
      hyp.suppressedTimestamps.push_back(g);
    }
    hyp.lastToken = label;
  };

  std::optional<int64_t> lastToken = state.lastToken;
  // With neither a token nor a cached output there is no history, so the network is primed with
  // blank from zeroed arrays.
  if (!state.lastToken && !state.predictorOutput) {
    resetData(*state.hiddenState, 0);
    resetData(*state.cellState, 0);
    state.predictorOutput = runDecoder(blank);
  }

  int64_t tokenCount = 0;
  int64_t symbolsAtFrame = 0;
  int64_t lastEmissionFrame = -1;
  int64_t stopFrame = t;
  bool capped = false;

  while (t < F) {
    // A state carried without a cached output (a copy, or after punctuation)
    // feeds its last token once; the output is then cached like any other.
    if (!state.predictorOutput) state.predictorOutput = runDecoder(lastToken.value_or(blank));
    TdtModelInference::normalizeDecoderProjection(*state.predictorOutput, ws.decoderStep);
    Decision d = joint(t, true);
    // Keeps the loop moving. A blank steps at least one frame, and a token of zero duration may
    // stay on its frame only if none was emitted there before: with two such tokens at frame 3,
    // the first steps 0 and the second steps 1, to frame 4.
    auto stepOf = [&](const Decision& x, int64_t frame) {
      int64_t dur = x.duration;
      if (x.label != blank && dur == 0 && frame == lastEmissionFrame && symbolsAtFrame > 0) dur = 1;
      return x.label == blank ? std::max<int64_t>(1, dur) : dur;
    };
    int64_t step = stepOf(d, t);
    int64_t next = t + step;
    // Skips a run of blanks with the decoder step left as it is, since blanks do not feed the
    // prediction network. Afterwards t is the frame last decoded and next is where its step leads.
    while (d.label == blank && next < F) {
      int64_t u = next;
      d = joint(u, true);
      step = stepOf(d, u);
      next = u + step;
      t = u;
    }
    // A token whose step reaches F is neither emitted nor fed on: at frame 9 of 10 with duration
    // 1, next is 10 and the loop ends. In a last chunk the flush looks at the closing frames
    // again.
    if (d.label == blank || next >= F) {
      t = next;
      continue;
    }
    // The token that exceeds the cap is not emitted, and the call stops after its step. With a cap
    // of 3 and a fourth token at frame 3 with step 1, stopFrame is 4.
    if (++tokenCount > tdt.maxTokensPerChunk) {
      stopFrame = next;
      capped = true;
      break;
    }
    emitOrSuppress(d.label, t, d.confidence, step);
    state.predictorOutput = runDecoder(d.label);
    lastToken = d.label;
    if (t == lastEmissionFrame) {
      ++symbolsAtFrame;
      // At the limit control falls through to the forced advance below, as does a first token when
      // the limit is 1.
      if (symbolsAtFrame < tdt.maxSymbolsPerStep) {
        t = next;
        continue;
      }
    } else if (tdt.maxSymbolsPerStep > 1) {
      symbolsAtFrame = 1;
      lastEmissionFrame = t;
      t = next;
      continue;
    }
    // Forced forward; never onto the frame just decoded, so a zero-duration
    // token at the last frame cannot repeat.
    t = std::max(t + 1, std::min(F - 1, next + 1));
    // With F = 10, a zero-duration token at frame 2 has moved t to 3, and one at frame 9 has moved
    // it to 10, which ends the loop. The new frame starts with a fresh symbol count.
    symbolsAtFrame = 0;
    lastEmissionFrame = -1;
  }
  if (!capped) stopFrame = t;

  // Probes the window's end for tokens the main loop left, stopping after maxSymbolsPerStep probes
  // or enough blanks in a row.
  if (r.isLastChunk && tdt.maxSymbolsPerStep >= 1 && tdt.consecutiveBlankLimit >= 1) {
    const int64_t V = view.count;
    int64_t ft = stopFrame;
    int64_t blanks = 0;
    for (int64_t n = 0; n < tdt.maxSymbolsPerStep; ++n) {
      // Run the prediction network on the last token at most once: its output
      // stays cached until a new token replaces it.
      if (!state.predictorOutput) state.predictorOutput = runDecoder(lastToken.value_or(blank));
      TdtModelInference::normalizeDecoderProjection(*state.predictorOutput, ws.decoderStep);
      // The probes rotate over the running position, the last frame and the one before it, clamped
      // to what the view holds. With V = F = 10 and ft = 10 they are 9, 9 and 8.
      const int64_t candidates[3] = {std::min(V - 1, ft), std::min(V - 1, F - 1),
                                     std::min(V - 1, std::max<int64_t>(0, F - 2))};
      Decision d = joint(candidates[n % 3], false);
      if (d.label == blank) {
        ++blanks;
      } else {
        // The stamp follows the running position, capped at the last frame, and not the frame that
        // was probed.
        emitOrSuppress(d.label, std::min(F - 1, ft), d.confidence, d.duration);
        lastToken = d.label;
        state.predictorOutput = runDecoder(d.label);
        blanks = 0;
      }
      ft = std::min(F, ft + std::max<int64_t>(1, d.duration));
      if (blanks >= tdt.consecutiveBlankLimit) break;
    }
  }

  state.lastToken = lastToken;
  if (r.isLastChunk) {
    state.timeJump.reset();
    state.predictorOutput.reset();
  } else {
    // Positive when the last step overshot the window, so stopping at 13 with F = 10 carries 3;
    // negative after the token cap.
    state.timeJump = stopFrame - F;
  }
  if (lastToken) {
    const std::set<int>* punctuation = r.punctuationTokenIds;
    static const std::set<int> defaults(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
    if (!punctuation) punctuation = &defaults;
    // On a last chunk the output is already gone, so this matters only between windows.
    if (punctuation->count(static_cast<int>(*lastToken))) state.predictorOutput.reset();
  }
  // This copy shares its arrays with the caller's state, so resetting that state also zeroes them
  // here. Use copyOf() to keep a snapshot.
  hyp.decState = state;
  return hyp;
}

}  // namespace voxlet
