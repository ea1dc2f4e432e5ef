// One window through the models, with the recovery of empty decodes.
#include <cmath>
#include <cstdio>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/tdt/decoder/tdt_decoder_v3.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/ml_array_cache.h"

namespace voxlet {

namespace {

// Rounds up so that a partly filled last frame still counts: at 1280 samples per frame, 100,000
// samples make 78.125 frames and give 79.
int64_t framesCeil(int64_t samples) {
  return (samples + ASRConstants::samplesPerEncoderFrame - 1) / ASRConstants::samplesPerEncoderFrame;
}

}  // namespace

// Names the set flags in a fixed order, joined by "+", for the recovery log line. The raw value 5
// reads "encoderFull+trimmedTail", and a policy with no flag reads "actual".
std::string AsrManager::InferenceLengthPolicy::description() const {
  std::string s;
  auto add = [&](int64_t flag, const char* name) {
    if (contains(flag)) s += (s.empty() ? "" : "+") + std::string(name);
  };
  add(encoderFull, "encoderFull");
  add(preprocessorFull, "preprocessorFull");
  add(trimmedTail, "trimmedTail");
  return s.empty() ? "actual" : s;
}

// The order is the order of the retries, and the first credible one wins, so moving an entry can
// change the transcript. With the first decode, these five put the upper bound for one window at
// six decodes.
const std::vector<AsrManager::InferenceLengthPolicy>& AsrManager::emptyDecodeRecoveryPolicies() {
  static const std::vector<InferenceLengthPolicy> p{
      {InferenceLengthPolicy::encoderFull},
      {InferenceLengthPolicy::preprocessorFull},
      {InferenceLengthPolicy::trimmedTail},
      {InferenceLengthPolicy::encoderFull | InferenceLengthPolicy::trimmedTail},
      {InferenceLengthPolicy::preprocessorFull | InferenceLengthPolicy::trimmedTail}};
  return p;
}

// Tells whether an empty decode is suspicious: the audio must hold at least 32,000 samples and
// reach a root mean square of 0.003. Only the first actualLength samples are measured, because the
// zero padding behind them would pull the level of a short clip down.
bool AsrManager::shouldRecoverEmptyDecode(const std::vector<float>& samples, int64_t actualLength) {
  const int64_t n = std::min(static_cast<int64_t>(samples.size()), actualLength);
  if (n < 32000) return false;
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) {
    float sq = samples[static_cast<size_t>(i)] * samples[static_cast<size_t>(i)];
    sum += static_cast<double>(sq);
  }
  return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(0.003f);
}

// A retry is accepted with at least two tokens and a mean confidence of 0.7 or more. Confidences
// of 0.9 and 0.49 average 0.695 and are refused, as is a single token at 0.99.
bool AsrManager::recoveryIsCredible(const TdtHypothesis& h) {
  if (h.ySequence.size() < 2 || h.tokenConfidences.empty()) return false;
  float sum = 0;
  for (float c : h.tokenConfidences) sum += c;
  return sum / static_cast<float>(h.tokenConfidences.size()) >= 0.7f;
}

// Pads with zeros to the next whole encoder frame and returns the audio with the length to
// declare. 1000 samples become 1280; audio already on the grid, or passed with allowAlignment
// false, comes back as it was.
std::pair<std::vector<float>, int64_t> AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
  const int64_t n = static_cast<int64_t>(samples.size());
  if (allowAlignment) {
    const int64_t frames = framesCeil(n);
    // Padding stops at 187 frames, 239,360 samples, since 188 frames would be 240,640 and overrun
    // the 240,000-sample window. Thus 239,361 samples keep their own length.
    if (n < frames * ASRConstants::samplesPerEncoderFrame && frames < 188) {
      samples.resize(static_cast<size_t>(frames * ASRConstants::samplesPerEncoderFrame), 0.0f);
      return {std::move(samples), frames * ASRConstants::samplesPerEncoderFrame};
    }
  }
  return {std::move(samples), n};
}

// Builds a provider whose mel_length equals the third dimension of mel, so the encoder treats the
// padded frames as audio too. If either feature is absent or not an array, or mel is not
// three-dimensional, the given provider is returned unchanged.
std::shared_ptr<ml::MLFeatureProvider> AsrManager::declaringFullMelLength(
    const std::shared_ptr<ml::MLFeatureProvider>& provider) {
  auto mel = provider->featureValue("mel");
  auto melLength = provider->featureValue("mel_length");
  if (!mel || !melLength || mel->type() != ml::MLFeatureType::multiArray ||
      melLength->type() != ml::MLFeatureType::multiArray || mel->multiArrayValue()->shape().size() != 3)
    return provider;
  const auto& old = melLength->multiArrayValue();
  // The length goes into a new array of the same shape and type, which leaves the one held by the
  // given provider untouched.
  auto full = ml::MLMultiArray::make(old->shape(), old->dataType());
  full->setNumber(0, static_cast<double>(mel->multiArrayValue()->shape()[2]));
  std::map<std::string, ml::MLFeatureValue> features;
  for (const auto& name : provider->featureNames()) features.emplace(name, *provider->featureValue(name));
  features["mel_length"] = ml::MLFeatureValue::multiArray(full);
  return std::make_shared<ml::MLDictionaryFeatureProvider>(std::move(features));
}

// Gives the encoder each input it declares, taking it from the preprocessor's output first and
// from the preprocessor's own input second. When the output already covers them all it is passed
// on as is, extra features included. An input found in neither place throws, naming what was
// available.
std::shared_ptr<ml::MLFeatureProvider> AsrManager::prepareEncoderInput(
    const ml::MLModel& encoder, const std::shared_ptr<ml::MLFeatureProvider>& preprocessorOutput,
    const ml::MLFeatureProvider& originalInput) const {
  const auto& declared = encoder.modelDescription().inputDescriptionsByName;
  const auto available = preprocessorOutput->featureNames();
  bool all = true;
  for (const auto& [name, d] : declared) all = all && available.count(name);
  if (all) return preprocessorOutput;
  std::map<std::string, ml::MLFeatureValue> features;
  for (const auto& [name, d] : declared) {
    if (auto v = preprocessorOutput->featureValue(name)) {
      features.emplace(name, *v);
    } else if (auto w = originalInput.featureValue(name)) {
      features.emplace(name, *w);
    } else {
      auto join = [](const std::set<std::string>& names) {
        std::string s;
        for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
        return s;
      };
      throw ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: " +
                                       join(available) + ", fallback inputs: " + join(originalInput.featureNames()));
    }
  }
  return std::make_shared<ml::MLDictionaryFeatureProvider>(std::move(features));
}

// Decodes the window once and, if a v3 model finds nothing in audible audio, retries under each
// recovery policy. The caller's state ends up matching the returned hypothesis: that of the
// accepted retry, or that of the first decode when no retry is credible.
AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(const std::vector<float>& samples,
                                                                      const InferenceRequest& request,
                                                                      TdtDecoderState& decoderState) {
  const int64_t actualLength = request.originalLength.value_or(static_cast<int64_t>(samples.size()));
  std::optional<TdtDecoderState> snapshot;
  // The copy must be taken before the first decode, which changes decoderState. It also serves as
  // the flag that recovery is allowed, so other versions and quiet or short audio skip both the
  // copy and the retries.
  if (asrModels && asrModels->version == AsrModelVersion::v3 && shouldRecoverEmptyDecode(samples, actualLength))
    snapshot = TdtDecoderState::copyOf(decoderState);
  InferenceResult first = runInference(samples, request, {}, decoderState);
  if (!first.hypothesis.isEmptyDecode() || !snapshot) return first;
  for (const auto& policy : emptyDecodeRecoveryPolicies()) {
    // Each retry starts from its own copy of the state before the window, so a rejected attempt
    // leaves no trace in the next one.
    TdtDecoderState copy = TdtDecoderState::copyOf(*snapshot);
    InferenceResult attempt = runInference(samples, request, policy, copy);
    if (recoveryIsCredible(attempt.hypothesis)) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(actualLength) / 16000.0);
      logger_.info("Empty decode of " + std::string(seconds) + " s of speech recovered with the " +
                   policy.description() + " length policy (#909): " +
                   std::to_string(attempt.hypothesis.ySequence.size()) + " tokens");
      decoderState = copy;
      return attempt;
    }
  }
  return first;
}

// Runs preprocessor, optional encoder and decoder once, with the policy deciding which lengths are
// declared. Without policy flags, the preprocessor is told the actual length and the encoder gets
// the mel length that the preprocessor reported.
AsrManager::InferenceResult AsrManager::runInference(const std::vector<float>& samplesIn,
                                                     const InferenceRequest& request, InferenceLengthPolicy policy,
                                                     TdtDecoderState& decoderState) {
  const int64_t count = static_cast<int64_t>(samplesIn.size());
  const int64_t actualLength = request.originalLength.value_or(count);
  int64_t effectiveLength = actualLength;
  const std::vector<float>* samples = &samplesIn;
  std::vector<float> trimmed;
  if (policy.contains(InferenceLengthPolicy::trimmedTail)) {
    // Cuts 3200 samples and rounds down to a whole frame, but never goes below 32,000, which is
    // itself 25 whole frames. For 100,000 samples, 96,800 rounds down to 96,000, or 75 frames.
    effectiveLength = std::max<int64_t>(actualLength - 3200, 32000) / ASRConstants::samplesPerEncoderFrame *
                      ASRConstants::samplesPerEncoderFrame;
    if (effectiveLength < count) {
      trimmed = samplesIn;
      // The removed tail is zeroed in a copy and the buffer keeps its size, so the caller's
      // samples stay intact for the next policy.
      for (int64_t i = effectiveLength; i < std::min(actualLength, count); ++i) trimmed[static_cast<size_t>(i)] = 0;
      samples = &trimmed;
    }
  }
  if (!preprocessorModel) throw ASRError::notInitialized();
  // With preprocessorFull the whole buffer counts as audio, padding included. That flag also wins
  // over the trimmed length when both are set, though the tail stays zeroed.
  auto input = preparePreprocessorInput(
      *samples, policy.contains(InferenceLengthPolicy::preprocessorFull) ? count : effectiveLength);
  auto audioSignal = input->featureValue("audio_signal")->multiArrayValue();
  // Hands the input array back on every exit, including a throw from a model. Being declared
  // before the predictions, it is destroyed after their results, so the array is not reused while
  // they are still in use.
  struct ReturnToCache {
    ml::MLMultiArrayPtr array;
    ~ReturnToCache() { sharedMLArrayCache().returnArray(std::move(array)); }
  } giveBack{audioSignal};

  auto source = preprocessorModel->prediction(*input);
  // Without a separate encoder, the preprocessor's output must itself carry "encoder" and
  // "encoder_length", and encoderFull has no effect.
  if (encoderModel) {
    auto encoderInput = prepareEncoderInput(*encoderModel, source, *input);
    if (policy.contains(InferenceLengthPolicy::encoderFull)) encoderInput = declaringFullMelLength(encoderInput);
    source = encoderModel->prediction(*encoderInput);
  }
  auto encoderOutput = extractMultiArrayFeature(*source, "encoder", "Invalid encoder output");
  auto encoderLength = extractMultiArrayFeature(*source, "encoder_length", "Invalid encoder output length");
  const int64_t encoderSequenceLength = static_cast<int64_t>(encoderLength->number(0));
  int64_t frames;
  // A trimmed attempt ignores the frame count in the request, which describes the untrimmed audio;
  // otherwise the decoder would be told about frames that were just zeroed.
  if (policy.contains(InferenceLengthPolicy::trimmedTail))
    frames = framesCeil(effectiveLength);
  else
    frames = request.actualAudioFrames.value_or(framesCeil(actualLength));
  TdtHypothesis h = tdtDecodeWithTimings(encoderOutput, encoderSequenceLength, frames, decoderState, request);
  return {std::move(h), encoderSequenceLength};
}

// Fits the configuration to the loaded version and runs the decoder. It is virtual, so a test can
// replace the decode and keep the model stages before it.
TdtHypothesis AsrManager::tdtDecodeWithTimings(const ml::MLMultiArrayPtr& encoderOutput,
                                               int64_t encoderSequenceLength, int64_t actualAudioFrames,
                                               TdtDecoderState& decoderState, const InferenceRequest& request) {
  if (!asrModels || !decoderModel || !jointModel) throw ASRError::notInitialized();
  const AsrModelVersion version = asrModels->version;
  // The version's blank id and encoder size are set on a copy, so config_ stays as the caller gave
  // it.
  ASRConfig cfg = config_;
  cfg.tdtConfig.blankId = blankId(version);
  cfg.encoderHiddenSize = encoderHiddenSize(version);
  TdtDecodeRequest r;
  r.encoderOutput = encoderOutput;
  r.encoderSequenceLength = encoderSequenceLength;
  r.actualAudioFrames = actualAudioFrames;
  r.contextFrameAdjustment = request.contextFrameAdjustment;
  r.isLastChunk = request.isLastChunk;
  r.globalFrameOffset = request.globalFrameOffset;
  // The request points at this manager's own set, and for v3 at its vocabulary, so neither may
  // change until the decode returns.
  r.punctuationTokenIds = &punctuationTokenIds;
  r.emitTokensAfterGlobalFrame = request.emitTokensAfterGlobalFrame;
  r.initialTimeIndexOverride = request.initialTimeIndexOverride;
  if (version == AsrModelVersion::v3) {
    r.language = request.language;
    r.vocabulary = &vocabulary;
  } else if (request.language) {
    if (version == AsrModelVersion::tdtJa)
      logger_.debug(
          "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; Japanese "
          "output is always kept.");
    else
      logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                    caseName(version) + ".");
  }
  // These two versions take their configuration from TdtDecoderV2, but the decoding itself goes
  // through TdtDecoderV3 like the others.
  if (version == AsrModelVersion::v2 || version == AsrModelVersion::tdtCtc110m) cfg = TdtDecoderV2(cfg).config;
  TdtDecoderV3 decoder(AppLogger("TDT"), cfg);
  return decoder.decodeWithTimings(r, *decoderModel, *jointModel, decoderState);
}

}  // namespace voxlet
