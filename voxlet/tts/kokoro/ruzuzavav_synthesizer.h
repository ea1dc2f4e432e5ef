// RuzuzaVavSynthesizer: one encoded phoneme sequence and one voice-pack row to
// 24 kHz mono audio, through the seven Kokoro stage models in chain order
// (Albert, PostAlbert, Alignment, Prosody, Noise, Vocoder, Tail). Between the
// stages it builds the inputs, turns PostAlbert's durations into frame counts
// under the 2,000-frame cap, and copies every intermediate output into a fresh
// contiguous array of the element type the next stage takes.
//
// Stateless. A synthesis runs on the table of models it is handed, which it
// holds until it returns: a store that is cleaned up meanwhile does not pull
// models out from under a running chain. Runs in the caller's thread; any
// number of chains may run at once over the same models. Cancellation is
// checked at seven points and ends the call with download::CancellationError.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/download/cancellation.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/kokoro/ruzuzavav_constants.h"

namespace voxlet::tts::kokoro {

struct RuzuzaVavStageTimings {
  double albert = 0, postAlbert = 0, alignment = 0, prosody = 0, noise = 0, vocoder = 0, tail = 0;
  double totalMs() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
  double& field(RuzuzaVavStage stage);
  bool operator==(const RuzuzaVavStageTimings&) const = default;
};

struct RuzuzaVavSynthesisResult {
  std::vector<float> samples;
  int sampleRate = RuzuzaVavConstants::sampleRate;
  int encoderTokens = 0;
  int acousticFrames = 0;
  std::vector<int32_t> inputIds;
  std::vector<int32_t> predictedDurations;
  std::optional<std::string> normalizedText;
  std::string phonemes;
  RuzuzaVavStageTimings timings;

  double durationSeconds() const { return double(samples.size()) / double(sampleRate); }
};

// The loaded stage models, shared by every chain that runs on them.
using RuzuzaVavModels = std::map<RuzuzaVavStage, ml::MLModelPtr>;
using RuzuzaVavModelsPtr = std::shared_ptr<const RuzuzaVavModels>;

namespace RuzuzaVavSynthesizer {

// Throws RuzuzaVavError (invalidVoicePack for a style half that is not 128
// floats, modelNotLoaded when the table lacks the stage about to run,
// predictionFailed, unexpectedOutputShape, nonFiniteModelOutput,
// acousticFramesExceedCap) and download::CancellationError.
RuzuzaVavSynthesisResult synthesize(const std::vector<int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, const RuzuzaVavModelsPtr& models,
                                    const download::CancellationToken& cancel = download::CancellationToken());

// Rounded half away from zero, clamped to 1…2000; throws nonFiniteModelOutput
// ("postAlbert", "duration") for any infinite or NaN value.
std::vector<int32_t> predictedDurations(const std::vector<float>& values);

}  // namespace RuzuzaVavSynthesizer
}  // namespace voxlet::tts::kokoro
