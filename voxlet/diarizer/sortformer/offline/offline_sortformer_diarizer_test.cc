/*
 * Checks speaker matching on small arrays, then whole offline runs against model folders written
 * to a temporary directory. Most run tests use a model that answers from the tones in the audio
 * and records its inputs, so a test can compare both the window lengths sent in and the speaker
 * turns that come out. Two others describe their own model, one with fixed answers and one with a
 * wrongly named output. Sample counts are picked through the mel frame count, (N + 112) / 160 + 1,
 * and eight mel frames, or a last part of eight, give one output frame.
 */
#include "voxlet/diarizer/sortformer/offline/offline_sortformer_diarizer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "voxlet/diarizer/sortformer/offline/sortformer_speaker_stitcher.h"
#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace offline_sortformer_diarizer_test {

using namespace voxlet::testing;

TEST(SortformerSpeakerStitcherTest, PicksThePermutationWithTheLargestOverlap) {
  // Two speakers whose overlap scores are S[0][1] = S[1][0] = 5, S[0][0] = S[1][1] = 1.
  std::vector<float> global{1, 0, 0, 1, 1, 1};
  // With frames = 2 only the first two rows of each array are read. The third row is spare:
  // alignment asks for at least frames × speakers values, not for exactly that many.
  std::vector<float> window{1, 4, 4, 1, 0, 0};
  // S[0][0] = 1 + 0 = 1, S[0][1] = 4 + 1 = 5 ... from the rows above.
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 2, 2), (std::vector<int64_t>{1, 0}));

  // Four speakers shuffled by a known permutation come back.
  const std::vector<int64_t> shuffle{2, 0, 3, 1};  // window slot x holds global speaker shuffle[x]
  // Each speaker owns two of the eight frames, so every true pair scores 2 × 0.9 × 0.8 = 1.44 and
  // every other pair 0.
  std::vector<float> g(8 * 4, 0.0f), w(8 * 4, 0.0f);
  for (int64_t f = 0; f < 8; ++f) {
    const int64_t speaker = f % 4;
    g[static_cast<size_t>(f * 4 + speaker)] = 0.9f;
    for (int64_t x = 0; x < 4; ++x)
      if (shuffle[static_cast<size_t>(x)] == speaker) w[static_cast<size_t>(f * 4 + x)] = 0.8f;
  }
  // The shuffle is not its own inverse (that is {1, 3, 0, 2}), so this also fixes the direction of
  // the result: indexed by window slot, holding global slots.
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(g, w, 8, 4), shuffle);
}

// A silent global side scores every permutation 0, and two all-one sides score each one 16, so in
// both cases the first one visited, the identity, has to win. Zero frames return before any
// scoring, and zero speakers give an empty result.
TEST(SortformerSpeakerStitcherTest, NothingToCompareKeepsTheIdentity) {
  const std::vector<int64_t> identity{0, 1, 2, 3};
  std::vector<float> zeros(16, 0.0f), ones(16, 1.0f);
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(zeros, ones, 4, 4), identity);
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(ones, ones, 4, 4), identity);  // ties: first visited
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(ones, ones, 0, 4), identity);
  // Five frames of four speakers need 20 values and the arrays hold 16.
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(ones, ones, 5, 4), identity);  // arrays too short
  EXPECT_TRUE(SortformerSpeakerStitcher::alignment(ones, ones, 4, 0).empty());
}

class OfflineSortformerTest : public ::testing::Test {
 protected:
  // The model documents refer to their kernel by name, so the kernels are registered before a test
  // loads a model.
  void SetUp() override { registerBandEnergyKernels(); }

  // A band-energy offline model whose window inputs are recorded; with `swap`
  // it exchanges slots 0 and 1 in every second window, as a model may label
  // the same person differently from one window to the next.
  OfflineSortformerModels models(const OfflineSortformerConfig& config, bool swap = false) {
    json kernelConfig = toneKernelSettings().toJson();
    kernelConfig["swapFirstTwoInOddWindows"] = swap;
    // The recorder is looked up by name and shared by all tests of this fixture, so calls left
    // from an earlier model are dropped here.
    ml::InputRecorder::named(recorder)->clear();
    json recorded = {{"recorder", recorder}, {"kernel", "sortformer-offline-band-energy"}, {"kernelConfig", kernelConfig}};
    // The counter gives each model its own folder, so a test may build several, as the relabelling
    // test does.
    auto folder = writeModelFolder(temp / ("Offline" + std::to_string(count++) + ".mlmodelc"),
                                   offlineModelDocument("recorder", recorded));
    return OfflineSortformerModels::load(config, folder, ml::MLComputeUnits::cpuOnly);
  }

  // The mel_length value of each recorded call, in call order: the valid mel frames of a window,
  // which for a short last window is less than the 3,072 the input array holds.
  std::vector<int64_t> windowLengths() const {
    std::vector<int64_t> out;
    for (const auto& call : ml::InputRecorder::named(recorder)->calls())
      out.push_back(static_cast<int64_t>(call.at("mel_length").multiArrayValue()->number(0)));
    return out;
  }

  // A slot may be absent from the timeline's speaker map, which counts as no segments here, so
  // tests can ask for any slot.
  static std::vector<DiarizerSegment> segmentsOf(DiarizerTimeline& timeline, int64_t slot) {
    auto speakers = timeline.speakers();
    return speakers.count(slot) ? speakers.at(slot)->finalizedSegments() : std::vector<DiarizerSegment>{};
  }

  TempFolder temp;
  int count = 0;
  std::string recorder = "offline-windows";
};

TEST_F(OfflineSortformerTest, WindowsOverlapAndTheLastOneMayBeShort) {
  OfflineSortformerDiarizer diarizer;
  EXPECT_FALSE(diarizer.isAvailable());
  diarizer.initialize(models(diarizer.config()));
  EXPECT_TRUE(diarizer.isAvailable());
  struct Row {
    size_t samples;
    std::vector<int64_t> windows;
    int64_t frames;
  };
  // 3,072 mel frames: (N + 112) / 160 + 1 = 3072.
  const std::vector<Row> rows = {{16000, {101}, 13}, {491248, {3072, 800}, 384}, {491248 + 160 * 2272, {3072, 3072, 800}, 668}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.samples);
    // All rows share one diarizer and one recorder, so each row must start from an empty list.
    ml::InputRecorder::named(recorder)->clear();
    auto timeline = diarizer.processComplete(toneRecording({{0, 0.5, 3.0}}, static_cast<double>(r.samples) / 16000, 16000));
    EXPECT_EQ(windowLengths(), r.windows);
    EXPECT_EQ(timeline->numFinalizedFrames(), r.frames);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
  }
}

TEST_F(OfflineSortformerTest, OverlapsAreLimitedToTheWindow) {
  // An overlap of 400 is longer than the 384-frame window; taken as it is, the step between
  // windows would be negative.
  OfflineSortformerConfig config(ModelNames::Sortformer::ModelPrecision::fp16, 400);
  OfflineSortformerDiarizer diarizer(config);
  diarizer.initialize(models(config));
  // A stride of one output frame: windows at mel frames 0, 8 and 16 for 3,080 frames.
  diarizer.processComplete(std::vector<float>(3079 * 160 - 112, 0.01f));
  // The second window ends exactly at frame 3,080 and is still full, so a third follows with 3080
  // - 16 = 3,064 frames.
  EXPECT_EQ(windowLengths(), (std::vector<int64_t>{3072, 3072, 3064}));
}

TEST_F(OfflineSortformerTest, WindowSpeakersAreRelabelledToMatchTheOnesFound) {
  // Speaker 0 talks across the seam between the two windows, speaker 1 later.
  auto audio = toneRecording({{0, 20.0, 35.0}, {1, 36.0, 40.0}}, 41.0, 16000);
  for (int64_t overlap : {100, 0}) {
    SCOPED_TRACE(overlap);
    OfflineSortformerConfig config(ModelNames::Sortformer::ModelPrecision::fp16, overlap);
    OfflineSortformerDiarizer diarizer(config);
    // The swap makes the model exchange slots 0 and 1 in the second window, so only the matching
    // can bring the labels back.
    diarizer.initialize(models(config, true));
    auto timeline = diarizer.processComplete(audio);
    auto zero = segmentsOf(*timeline, 0), one = segmentsOf(*timeline, 1);
    // With an overlap of 100 the second window starts at output frame 284, or 22.72 s, and shares
    // the time up to 30.72 s with the first. Speaker 0 talks through all of it, which gives the
    // matching something to compare.
    if (overlap > 0) {
      ASSERT_EQ(zero.size(), 1u);
      EXPECT_NEAR(zero[0].startTime(), 20.0f, 0.2f);
      EXPECT_NEAR(zero[0].endTime(), 35.0f, 0.2f);
      ASSERT_EQ(one.size(), 1u);
      EXPECT_NEAR(one[0].startTime(), 36.0f, 0.2f);
    } else {
      // Without overlap the slots are taken as they come: the second window's
      // labels stay swapped, so speaker 0's turn breaks at the seam.
      ASSERT_EQ(zero.size(), 2u);
      EXPECT_NEAR(zero[0].endTime(), 30.72f, 0.1f);
      EXPECT_NEAR(zero[1].startTime(), 36.0f, 0.2f);
      ASSERT_EQ(one.size(), 1u);
      EXPECT_NEAR(one[0].startTime(), 30.72f, 0.1f);
    }
  }
}

TEST_F(OfflineSortformerTest, FramesCoveredByTwoOrThreeWindowsHoldRunningMeans) {
  // Three windows answering 0.2, 0.6 and 1.0 for slot 0, 84 output frames apart.
  json outputs = json::array();
  for (float v : {0.2f, 0.6f, 1.0f}) {
    std::vector<float> values(384 * 4, 0.0f);
    // Values are frame-major with four speakers to a frame, so f * 4 is slot 0 and the other slots
    // stay 0.
    for (size_t f = 0; f < 384; ++f) values[f * 4] = v;
    outputs.push_back({{"speaker_preds", {{"values", values}}}});
  }
  auto folder = writeModelFolder(temp / "Sequence.mlmodelc", offlineModelDocument("sequence", {{"outputs", outputs}}));
  OfflineSortformerConfig config(ModelNames::Sortformer::ModelPrecision::fp16, 300);
  OfflineSortformerDiarizer diarizer(config);
  diarizer.initialize(OfflineSortformerModels::load(config, folder, ml::MLComputeUnits::all));
  // These samples make 4,000 mel frames, or 500 output frames. The windows cover output frames 0
  // to 383, 84 to 467 and 168 to 499.
  auto timeline = diarizer.processComplete(std::vector<float>(3999 * 160 - 112, 0.01f));
  ASSERT_EQ(timeline->numFrames(), 500);
  EXPECT_FLOAT_EQ(timeline->probability(0, 50), 0.2f);
  EXPECT_FLOAT_EQ(timeline->probability(0, 100), 0.4f);
  // Each new window is averaged with the value already there, not with equal weight for all three:
  // (0.2 + 0.6) / 2 = 0.4, then (0.4 + 1.0) / 2 = 0.7, where a plain mean would be 0.6.
  EXPECT_FLOAT_EQ(timeline->probability(0, 200), 0.7f);
  // Frame 450 is past the first window, so it holds the mean of 0.6 and 1.0; frame 480 has the
  // third window alone.
  EXPECT_FLOAT_EQ(timeline->probability(0, 450), 0.8f);
  EXPECT_FLOAT_EQ(timeline->probability(0, 480), 1.0f);
  EXPECT_FLOAT_EQ(timeline->probability(1, 200), 0.0f);
}

TEST_F(OfflineSortformerTest, EmptyAudioRunsNoModelButNeedsOne) {
  OfflineSortformerDiarizer diarizer;
  // The missing model is reported even when there is nothing to run it on.
  EXPECT_THROW(diarizer.processComplete(std::vector<float>{}), SortformerError);
  diarizer.initialize(models(diarizer.config()));
  auto timeline = diarizer.processComplete(std::vector<float>{}, 48000.0);
  EXPECT_EQ(timeline->numFrames(), 0);
  EXPECT_TRUE(windowLengths().empty());
}

TEST_F(OfflineSortformerTest, OtherRatesAreConvertedAndTheFileFormReadsTheFile) {
  OfflineSortformerDiarizer diarizer;
  diarizer.initialize(models(diarizer.config()));
  auto audio48 = toneRecording({{2, 1.0, 2.0}}, 3.0, 48000);
  auto timeline = diarizer.processComplete(audio48, 48000.0);
  // Three seconds become 48,000 samples at 16 kHz and 301 mel frames. The expression is 301 / 8
  // rounded up, 38.
  EXPECT_EQ(timeline->numFrames(), (48000 + 112) / 160 / 8 + 1);
  auto two = segmentsOf(*timeline, 2);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_NEAR(two[0].startTime(), 1.0f, 0.1f);
  EXPECT_NEAR(two[0].endTime(), 2.0f, 0.1f);
  auto same = diarizer.processComplete(toneRecording({{2, 1.0, 2.0}}, 3.0, 16000), 16000.0);
  EXPECT_EQ(segmentsOf(*same, 2).size(), 1u);
  EXPECT_THROW(diarizer.processComplete(temp / "missing.wav"), std::exception);
}

TEST_F(OfflineSortformerTest, ADamagedFileIsDiarizedAsFarAsItReads) {
  OfflineSortformerDiarizer diarizer;
  diarizer.initialize(models(diarizer.config()));
  auto bytes = AudioWAV::data(toneRecording({{2, 1.0, 2.0}, {1, 4.5, 5.5}}, 6.0, 16000), 16000, false);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the shell command reads the file.
  std::ofstream(temp / "take.wav", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
  // Needs a shell with sox, head and a stat that takes -c. Half of the FLAC bytes are kept: the
  // tone at 1 to 2 s survives and the one at 4.5 s is lost.
  ASSERT_TRUE(run("cd " + temp.path().string() + " && sox take.wav take.flac && head -c $(( $(stat -c %s take.flac) / 2 )) take.flac > cut.flac"));
  LogRecorder log;
  auto timeline = diarizer.processComplete(temp / "cut.flac");
  EXPECT_EQ(segmentsOf(*timeline, 2).size(), 1u);
  EXPECT_TRUE(segmentsOf(*timeline, 1).empty());
  EXPECT_EQ(log.count("OfflineSortformerDiarizer", "cut.flac was cut short"), 1);
}

// The timeline has two speakers and the model four. Construction and initialize accept the pair;
// the error comes from the run.
TEST_F(OfflineSortformerTest, ATimelineOfAnotherSpeakerCountIsRefused) {
  OfflineSortformerDiarizer diarizer({}, DiarizerTimelineConfig::defaultConfig(2, 0.08f));
  diarizer.initialize(models(diarizer.config()));
  try {
    diarizer.processComplete(std::vector<float>(16000, 0.01f));
    FAIL() << "ran";
  } catch (const SortformerError& e) {
    EXPECT_EQ(e.kind(), SortformerError::Kind::configurationError);
  }
}

TEST_F(OfflineSortformerTest, AModelWithoutSpeakerPredictionsFails) {
  // The inputs and the output shape are the usual ones and only the output's name differs, so
  // loading succeeds and the error appears when a window is run.
  auto folder = writeModelFolder(
      temp / "Bad.mlmodelc",
      {{"backend", "kernel"},
       {"kernel", "zeros"},
       {"inputs", json::array({arrayFeature("mel", "float32", {1, 128, 3072}), arrayFeature("mel_length", "int32", {1})})},
       {"outputs", json::array({arrayFeature("preds", "float32", {1, 384, 4})})}});
  OfflineSortformerDiarizer diarizer;
  diarizer.initialize(OfflineSortformerModels::load(diarizer.config(), folder, ml::MLComputeUnits::all));
  try {
    diarizer.processComplete(std::vector<float>(16000, 0.01f));
    FAIL() << "ran";
  } catch (const SortformerError& e) {
    EXPECT_STREQ(e.what(), "Inference failed: Missing speaker_preds");
  }
}

}  // namespace offline_sortformer_diarizer_test
}  // namespace voxlet
