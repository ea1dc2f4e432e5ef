// The FSMN detector: the segment decision on probability tracks, and the
// chunk walk over preprocessor and scorer models scripted in code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/vad/fsmn/fsmn_vad_manager.h"
#include "voxlet/vad/testing/vad_test_support.h"

namespace voxlet {
namespace fsmn_vad_manager_test {

using namespace voxlet::testing;
using ::testing::ElementsAre;
using Segments = std::vector<FsmnVadSegment>;

// Lays runs of (frame count, silence probability) end to end: {{100, 0.1f}, {200, 0.9f}} is one
// second of speech followed by two of silence.
std::vector<float> track(std::initializer_list<std::pair<int, float>> runs) {
  std::vector<float> out;
  for (auto [n, v] : runs) out.insert(out.end(), static_cast<size_t>(n), v);
  return out;
}

// Expected times follow from the frame counts. In "silence, speech, silence" speech begins at
// frame 50, the 15th speech frame is 64, and 64 - 35 = 29 gives 290 ms. The last speech frame is
// 149; the window count falls to 15 at frame 154, the 80th silent frame is 233, and 233 - 70 = 163
// gives 1630 ms. Where speech starts at frame 0, the lead is clamped to 0.
TEST(FsmnVadDecision, SegmentsFromSilenceProbabilities) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<float> silence;
    Segments expected;
  } cases[] = {
      {"empty", {}, {}},
      {"shorter than the trigger", track({{14, 0.1f}}), {}},
      {"speech then silence", track({{100, 0.1f}, {200, 0.9f}}), {{0, 1130}}},
      {"silence, speech, silence", track({{50, 0.9f}, {100, 0.1f}, {200, 0.9f}}), {{290, 1630}}},
      {"speech to the end", track({{100, 0.1f}}), {{0, 1000}}},
      {"exactly the threshold", track({{15, 0.2f}}), {{0, 150}}},
      {"not a number is not speech", track({{15, nan}}), {}},
      {"cut at 60 s: the next segment starts at the cut", track({{7000, 0.1f}}), {{0, 60000}, {60000, 70000}}},
      {"silence after the cut closes the tail as usual",
       track({{6100, 0.1f}, {200, 0.9f}}),
       {{0, 60000}, {60000, 61130}}},
  };
  for (const auto& c : cases) EXPECT_EQ(FsmnVadManager::decide(c.silence), c.expected) << c.name;
}

// Scripted models: the preprocessor gives one frame per `hop` samples whose
// value 0 is the frame's mean absolute sample (before scaling); the scorer's
// silence is 0.05 for loud frames and 0.95 for quiet ones.
struct ScriptedFsmn {
  // Samples per scripted frame. 160 agrees with the manager's `frameHop`; a smaller value yields
  // more frames than the manager expects from a chunk.
  int64_t hop = 160;
  // Both hooks run last, on the finished output map, so a test can remove or replace an entry. An
  // empty function leaves the output as it is.
  std::function<void(std::map<std::string, ml::MLFeatureValue>&)> editFeatures;
  std::function<void(std::map<std::string, ml::MLFeatureValue>&)> editScores;
  // One entry per preprocessor call, in call order; entries pile up over calls until a test clears
  // them.
  std::vector<int64_t> waveformLengths;
  // One entry per scorer call, holding the full input shape, so both the bucket choice and the
  // number of pieces can be checked.
  std::vector<std::vector<int64_t>> featsShapes;

  // The scripts capture `this`, so the object must outlive the models and stay at the same
  // address; the tests declare it before the manager.
  FsmnVadModels models() {
    ml::MLModelDescription pre, score;
    pre.inputDescriptionsByName["waveform"] = arrayFeature("waveform", {1, 488320});
    // The last chunk is passed at its own length without padding, so the description admits
    // lengths from 1 to 488320.
    pre.inputDescriptionsByName["waveform"].multiArrayConstraint->shapeConstraint = {
        ml::MLMultiArrayShapeConstraint::Kind::range, {}, {{1, 1}, {1, 488320}}};
    score.inputDescriptionsByName["feats"] = arrayFeature("feats", {1, 512, 400});
    score.inputDescriptionsByName["feats"].multiArrayConstraint->shapeConstraint = {
        ml::MLMultiArrayShapeConstraint::Kind::range, {}, {{1, 1}, {1, 4096}, {400, 400}}};
    auto preScript = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
      const auto w = in.featureValue("waveform")->multiArrayValue();
      waveformLengths.push_back(w->shape()[1]);
      // Integer division drops a partial frame: 321 samples at hop 160 give 2 frames.
      const int64_t frames = w->shape()[1] / hop;
      auto f = ml::MLMultiArray::make({1, frames, 400}, ml::MLMultiArrayDataType::float32);
      for (int64_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (int64_t k = 0; k < hop; ++k) sum += std::fabs(w->data<float>()[i * hop + k]);
        // Dividing by 32768 undoes the manager's scaling, so a level of 0.5 comes back as 0.5.
        // Only value 0 of each 400-wide row is set, the one the scorer script reads.
        f->data<float>()[i * 400] = static_cast<float>(sum / hop / 32768.0);
      }
      std::map<std::string, ml::MLFeatureValue> out{{"features", ml::MLFeatureValue::multiArray(f)}};
      if (editFeatures) editFeatures(out);
      return out;
    };
    auto scoreScript = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
      const auto feats = in.featureValue("feats")->multiArrayValue();
      featsShapes.push_back(feats->shape());
      const int64_t t = feats->shape()[1];
      auto s = ml::MLMultiArray::make({1, t, 2}, ml::MLMultiArrayDataType::float32);
      for (int64_t i = 0; i < t; ++i) {
        // The two results lie on either side of the detector's 0.2 threshold, so each frame's
        // decision is unambiguous.
        const float silence = feats->data<float>()[i * 400] > 0.05f ? 0.05f : 0.95f;
        s->data<float>()[i * 2] = silence;
        s->data<float>()[i * 2 + 1] = 1 - silence;
      }
      std::map<std::string, ml::MLFeatureValue> out{{"scores", ml::MLFeatureValue::multiArray(s)}};
      if (editScores) editScores(out);
      return out;
    };
    // The order matters: the aggregate takes the preprocessor first, then the scorer.
    return {std::make_shared<ml::MLModel>(pre, ml::MLModelConfiguration{},
                                          std::make_unique<ml::ScriptedBackend>(preScript)),
            std::make_shared<ml::MLModel>(score, ml::MLModelConfiguration{},
                                          std::make_unique<ml::ScriptedBackend>(scoreScript))};
  }
};

// Seconds of silence and of a loud level, in turn.
std::vector<float> audio(std::initializer_list<std::pair<double, float>> runs) {
  std::vector<float> out;
  for (auto [seconds, level] : runs) out.insert(out.end(), static_cast<size_t>(seconds * 16000), level);
  return out;
}

// The second stretch of speech, from 28 s to 35 s, spans the chunk seam near 30.5 s, so a lost or
// doubled frame there would shift its end.
TEST(FsmnVadManager, DetectsSpeechAcrossChunks) {
  ScriptedFsmn scripted;
  FsmnVadManager vad(scripted.models());
  EXPECT_TRUE(vad.detect(std::vector<float>{}).empty());
  EXPECT_TRUE(scripted.waveformLengths.empty());

  // 40 s: speech from 5 s to 10 s and from 28 s to 35 s; the second chunk
  // starts two frames before the end of the first one's frames. Each segment
  // opens at its 15th speech frame less 35, and ends 80 frames after the
  // window falls silent (4 frames past the speech) less 70.
  const auto samples = audio({{5, 0.0f}, {5, 0.5f}, {18, 0.0f}, {7, 0.5f}, {5, 0.0f}});
  // First segment: speech starts at frame 500, so 514 - 35 = 479. It last sounds at frame 999, the
  // window falls silent at 1004, and 1083 - 70 = 1013.
  EXPECT_THAT(vad.detect(samples), ElementsAre(FsmnVadSegment{4790, 10130}, FsmnVadSegment{27790, 35130}));
  // Checked before the next call, which would add two more lengths.
  EXPECT_THAT(scripted.waveformLengths, ElementsAre(488320, 640000 - 488000));
  // 3052 frames from the first chunk and 950 from the second, less the 2 repeated ones.
  EXPECT_EQ(vad.silenceProbabilities(samples).size(), 4000u);
  // Every scorer input is one of the four sizes.
  for (const auto& shape : scripted.featsShapes) EXPECT_THAT(shape[1], ::testing::AnyOf(512, 1024, 2048, 3072));
}

// A recording of exactly one chunk must not start a second. One extra sample does start one, at
// 488000 with 321 samples; its 2 whole frames are both overlap, so the total stays at 3052.
TEST(FsmnVadManager, ChunkBoundaries) {
  ScriptedFsmn scripted;
  FsmnVadManager vad(scripted.models());
  vad.detect(std::vector<float>(488320, 0.0f));
  EXPECT_THAT(scripted.waveformLengths, ElementsAre(488320));
  scripted.waveformLengths.clear();
  EXPECT_EQ(vad.silenceProbabilities(std::vector<float>(488321, 0.0f)).size(), 3052u);
  EXPECT_THAT(scripted.waveformLengths, ElementsAre(488320, 488321 - 3050 * 160));
}

TEST(FsmnVadManager, MoreFramesThanTheLargestScorerInputAreScoredInPieces) {
  ScriptedFsmn scripted;
  scripted.hop = 40;  // 12,208 frames for a whole chunk
  FsmnVadManager vad(scripted.models());
  auto samples = audio({{10, 0.0f}, {10, 0.5f}, {10.52, 0.0f}});
  const auto silence = vad.silenceProbabilities(samples);
  EXPECT_EQ(silence.size(), 488320u / 40);
  // 12208 frames are three pieces of 3072 and a rest of 2992, which also needs the 3072 input.
  EXPECT_THAT(scripted.featsShapes, ElementsAre(ElementsAre(1, 3072, 400), ElementsAre(1, 3072, 400),
                                                ElementsAre(1, 3072, 400), ElementsAre(1, 3072, 400)));
  // Frames keep their places: loud exactly from 10 s to 20 s.
  EXPECT_EQ(silence[4000 - 1], 0.95f);
  // At 40 samples per frame, 10 s is frame 4000, inside the second piece, and 20 s is frame 8000,
  // inside the third. A wrong offset between pieces would move these edges.
  EXPECT_EQ(silence[4000], 0.05f);
  EXPECT_EQ(silence[8000 - 1], 0.05f);
  EXPECT_EQ(silence[8000], 0.95f);
}

// One frame per chunk makes the next start (1 - 2) * 160 = -160, which is not past 0, so the walk
// stops after one call and keeps that frame.
TEST(FsmnVadManager, APreprocessorThatDoesNotAdvanceEndsTheWalk) {
  ScriptedFsmn scripted;
  scripted.editFeatures = [](auto& out) {
    out["features"] = floatArray({1, 1, 400}, std::vector<float>(400, 0.5f));
  };
  FsmnVadManager vad(scripted.models());
  EXPECT_EQ(vad.silenceProbabilities(std::vector<float>(1'000'000, 0.0f)).size(), 1u);
  EXPECT_EQ(scripted.waveformLengths.size(), 1u);
}

// Each case alters one model's output and leaves the other hook null. The audio gives 100 frames,
// so the scorer input is 512, the size named in the messages; 10 score rows are refused because
// they are fewer than 100.
TEST(FsmnVadManager, MissingOrMisshapenOutputsAreErrors) {
  const struct {
    const char* name;
    std::function<void(std::map<std::string, ml::MLFeatureValue>&)> features, scores;
    std::string description;
  } cases[] = {
      {"no features", [](auto& o) { o.clear(); }, nullptr,
       "ASR processing failed: FSMN-VAD preprocessor produced no `features`"},
      {"features not an array", [](auto& o) { o["features"] = ml::MLFeatureValue::string("x"); }, nullptr,
       "ASR processing failed: FSMN-VAD preprocessor produced no `features`"},
      {"features of rank two", [](auto& o) { o["features"] = floatArray({1, 400}, {}); }, nullptr,
       "ASR processing failed: FSMN-VAD preprocessor produced `features` of shape [1, 400], expected [1, frames, "
       "400]"},
      {"features too narrow", [](auto& o) { o["features"] = floatArray({1, 10, 80}, {}); }, nullptr,
       "ASR processing failed: FSMN-VAD preprocessor produced `features` of shape [1, 10, 80], expected [1, frames, "
       "400]"},
      {"no scores", nullptr, [](auto& o) { o.clear(); }, "ASR processing failed: FSMN-VAD scorer produced no `scores`"},
      {"scores of rank two", nullptr, [](auto& o) { o["scores"] = floatArray({1, 512}, {}); },
       "ASR processing failed: FSMN-VAD scorer produced `scores` of shape [1, 512], expected [1, 512, classes]"},
      {"too few score frames", nullptr, [](auto& o) { o["scores"] = floatArray({1, 10, 2}, {}); },
       "ASR processing failed: FSMN-VAD scorer produced `scores` of shape [1, 10, 2], expected [1, 512, classes]"},
  };
  for (const auto& c : cases) {
    ScriptedFsmn scripted;
    scripted.editFeatures = c.features;
    scripted.editScores = c.scores;
    FsmnVadManager vad(scripted.models());
    try {
      vad.detect(std::vector<float>(16000, 0.5f));
      // Reached only when `detect` did not throw; it records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << c.name;
    } catch (const ASRError& e) {
      EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed) << c.name;
      EXPECT_EQ(std::string(e.what()), c.description) << c.name;
    }
  }
  // No frames: nothing to score, no segments.
  ScriptedFsmn none;
  // A shape of [1, 0, 400] passes the shape check, so this is an empty result rather than an
  // error, and the scorer is not called.
  none.editFeatures = [](auto& o) { o["features"] = floatArray({1, 0, 400}, {}); };
  FsmnVadManager vad(none.models());
  EXPECT_TRUE(vad.detect(std::vector<float>(16000, 0.5f)).empty());
  EXPECT_TRUE(none.featsShapes.empty());
}

}  // namespace fsmn_vad_manager_test
}  // namespace voxlet
