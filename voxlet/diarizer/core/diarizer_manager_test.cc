// The segment diarizer: chunking and its refused configurations, what each
// model is fed, which local speakers get database ids, the results with and
// without debug data, and speakers of synthetic tone recordings kept apart
// and recognised across calls.
#include "voxlet/diarizer/core/diarizer_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/diarizer/core/testing/segment_diarizer_test_support.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace diarizer_manager_test {

using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::IsEmpty;
using namespace voxlet::testing;

// Record of what the scripted models were given. The model callbacks and the test share it by
// pointer, so the test can read it after the run, and the length of audio tells how many chunks
// were segmented.
struct Fed {
  std::vector<std::vector<float>> audio;     // each segmentation input
  std::vector<std::vector<float>> waveform;  // each embedding input, row 0
  std::vector<std::vector<float>> mask;      // each embedding mask, row 0
};

// Scripted models: the segmentation answers `classes` for every window; the
// embedding answers with the direction of the first active mask frame's
// bucket (frame / 200), scaled to norm 5, so slots active in different parts
// of a window are different voices.
DiarizerModels scriptedModels(const std::vector<int>& classes, std::shared_ptr<Fed> fed = std::make_shared<Fed>(),
                              std::optional<size_t> failOnWindow = std::nullopt) {
  auto seg = scriptedModel({{"audio", {1, 1, kOfflineWindow}}}, {{"segments", {1, kSegmentFrames, 7}}},
                           [classes, fed, failOnWindow](const ml::MLFeatureProvider& in, ml::MLState*) {
                             // Recorded before the failure check below, which makes failOnWindow
                             // count from 1: a value of 2 lets the first window succeed and breaks
                             // the second.
                             fed->audio.push_back(in.featureValue("audio")->multiArrayValue()->toFloats());
                             if (failOnWindow && fed->audio.size() == *failOnWindow)
                               throw ml::MLModelError(ml::MLModelError::Kind::generic, "segmentation broke");
                             auto out = ml::MLMultiArray::make({1, kSegmentFrames, 7}, ml::MLMultiArrayDataType::float32);
                             // Sets a single 1 in each frame's row of seven class scores. Frame j
                             // starts at j * 7, so class 2 in frame 10 lands at index 72.
                             for (int64_t j = 0; j < kSegmentFrames; ++j) out->data<float>()[j * 7 + classes[static_cast<size_t>(j)]] = 1;
                             return std::map<std::string, ml::MLFeatureValue>{{"segments", ml::MLFeatureValue::multiArray(out)}};
                           });
  auto emb = scriptedModel({{"waveform", {3, kOfflineWindow}}, {"mask", {3, kSegmentFrames}}}, {},
                           [fed](const ml::MLFeatureProvider& in, ml::MLState*) {
                             // The input has three rows laid end to end, so the first
                             // kOfflineWindow values are row 0. The same holds for the mask.
                             auto w = in.featureValue("waveform")->multiArrayValue()->toFloats();
                             auto m = in.featureValue("mask")->multiArrayValue()->toFloats();
                             fed->waveform.emplace_back(w.begin(), w.begin() + kOfflineWindow);
                             fed->mask.emplace_back(m.begin(), m.begin() + kSegmentFrames);
                             // Finds where the slot starts to speak, which decides its voice
                             // below.
                             size_t first = 0;
                             while (first < static_cast<size_t>(kSegmentFrames) && m[first] == 0) ++first;
                             auto out = ml::MLMultiArray::make({3, 256}, ml::MLMultiArrayDataType::float32);
                             // A start at frame 0 writes index 0 and a start at frame 210 writes
                             // index 1. Such vectors are orthogonal, so they count as unlike
                             // voices, while equal buckets give identical ones. Rows 1 and 2 stay
                             // zero.
                             out->data<float>()[first / 200] = 5.0f;
                             return std::map<std::string, ml::MLFeatureValue>{{"embedding", ml::MLFeatureValue::multiArray(out)}};
                           });
  // The 0.25 is the compilation time that the debug test expects to find in the timings.
  return DiarizerModels{seg, emb, 0.25};
}

DiarizerConfig chunking(float duration, float overlap) {
  auto c = DiarizerConfig::defaultConfig();
  c.chunkDuration = duration;
  c.chunkOverlap = overlap;
  return c;
}

// Values run from 0.001 to 1.0 and repeat after 1000 samples. None is zero, so real audio can be
// told from the silence used as padding.
std::vector<float> ramp(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i % 1000) * 1e-3f + 1e-3f;
  return x;
}

// Chunks that would skip audio (a negative overlap, a chunk longer than the
// model's 10 s window) or never advance (an overlap as long as the chunk) used
// to be accepted; they are refused when the diarizer is made.
TEST(DiarizerManagerConfig, RefusesChunkingThatSkipsAudioOrNeverAdvances) {
  struct Case {
    float duration, overlap;
    bool accepted;
  };
  const float nan = std::nanf("");
  // The cases sit on both sides of the rounding limits: 9.4 rounds to 9 and is accepted under a 10
  // s chunk, 9.5 rounds to 10 and is not; -0.4 rounds to 0, -0.6 to -1; 10.4 rounds to 10, 10.5 to
  // 11.
  const Case cases[] = {{10, 0, true},    {10, 9.4f, true},  {10, 9.5f, false}, {10, 10, false},  {10, 12, false},
                        {10, -0.4f, true}, {10, -0.6f, false}, {0.4f, 0, false}, {0.5f, 0, true},   {1, 0.4f, true},
                        {1, 0.5f, false}, {10.4f, 0, true},  {10.5f, 0, false}, {nan, 0, false},  {10, nan, false},
                        {INFINITY, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.duration) + " / " + std::to_string(c.overlap));
    if (c.accepted) {
      EXPECT_NO_THROW(DiarizerManager{chunking(c.duration, c.overlap)});
      continue;
    }
    try {
      DiarizerManager diarizer(chunking(c.duration, c.overlap));
      // Reached when the constructor did not throw, so a wrongly accepted case fails instead of
      // passing silently.
      ADD_FAILURE() << "accepted";
    } catch (const DiarizerError& e) {
      EXPECT_EQ(e.kind(), DiarizerError::Kind::processingFailed);
    }
  }
  try {
    DiarizerManager diarizer(chunking(10, 10));
  } catch (const DiarizerError& e) {
    EXPECT_STREQ(e.what(), "Processing failed: chunkOverlap 10.0 must round to at least 0 and less than chunkDuration "
                           "10.0 seconds");
  }
  // The largest accepted overlap still covers every sample: one-second steps.
  auto fed = std::make_shared<Fed>();
  // The overlap rounds to 9 s, so the step is 16000 samples. The 48000 samples give starts at 0,
  // 16000 and 32000, hence three windows, the third beginning with sample 32000.
  DiarizerManager stepping(chunking(10, 9.4f));
  stepping.initialize(scriptedModels(classRuns({}), fed));
  stepping.performCompleteDiarization(ramp(3 * 16000));
  EXPECT_EQ(fed->audio.size(), 3u);
  EXPECT_EQ(fed->audio[2][0], ramp(3 * 16000)[32000]);

  DiarizerManager diarizer;
  diarizer.initialize(scriptedModels(classRuns({})));
  // A rate of 0 is below the minimum, and INT64_MAX / 2 times 10 s overflows. Both are refused
  // although the models are loaded.
  EXPECT_THROW(diarizer.performCompleteDiarization(ramp(100), 0), DiarizerError);
  EXPECT_THROW(diarizer.performCompleteDiarization(ramp(100), INT64_MAX / 2), DiarizerError);
}

TEST(DiarizerManagerLifecycle, NeedsModels) {
  DiarizerManager diarizer;
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_FALSE(diarizer.segmentationModel());
  // Runs a call that must fail and checks both the kind and the message, so that a different
  // DiarizerError does not pass.
  auto expectNotInitialized = [](const std::function<void()>& run) {
    try {
      run();
      ADD_FAILURE() << "ran";
    } catch (const DiarizerError& e) {
      EXPECT_EQ(e.kind(), DiarizerError::Kind::notInitialized);
      EXPECT_STREQ(e.what(), "Diarization system not initialized. Call initialize() first.");
    }
  };
  expectNotInitialized([&] { diarizer.performCompleteDiarization(ramp(16000)); });
  expectNotInitialized([&] { diarizer.extractSpeakerEmbedding(ramp(16000)); });
  // Class 1 for 100 frames is 1.6875 s of speech, above the 1 s needed to found a speaker, so the
  // run below leaves one in the database.
  diarizer.initialize(scriptedModels(classRuns({{1, 100}})));
  EXPECT_TRUE(diarizer.isAvailable());
  EXPECT_TRUE(diarizer.embeddingExtractor());
  diarizer.performCompleteDiarization(ramp(16000));
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 1);
  // Cleanup takes the models alone: the extractor and the speaker survive, yet diarization must
  // refuse to run again.
  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_TRUE(diarizer.embeddingExtractor());
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 1);
  expectNotInitialized([&] { diarizer.performCompleteDiarization(ramp(16000)); });
  // With models but no extractor, a chunk stops at the embedding step.
  diarizer.initialize(scriptedModels(classRuns({{1, 100}})));
  diarizer.setEmbeddingExtractor(std::nullopt);
  expectNotInitialized([&] { diarizer.performCompleteDiarization(ramp(16000)); });
}

TEST(DiarizerManagerChunking, TwentyFiveSecondsInThreeChunks) {
  auto fed = std::make_shared<Fed>();
  DiarizerManager diarizer;
  diarizer.initialize(scriptedModels(classRuns({{1, 100}}), fed));
  std::vector<double> progress;
  const auto audio = ramp(400000);
  diarizer.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
  // 400000 samples in steps of 160000 give 0.4, 0.8 and 1.0. The second 1.0 is the closing call
  // after the loop.
  EXPECT_THAT(progress, ElementsAre(0.4, 0.8, 1.0, 1.0));
  ASSERT_EQ(fed->audio.size(), 3u);
  EXPECT_EQ(fed->audio[1][0], audio[160000]);
  // The third chunk holds the remaining 80000 samples, so the last one sits at index 79999. The
  // zeros after it show that nothing of the second chunk remains in the reused buffer.
  EXPECT_EQ(fed->audio[2][79999], audio[399999]);
  EXPECT_THAT(std::vector<float>(fed->audio[2].begin() + 80000, fed->audio[2].end()), Each(0.0f));

  // Empty input: no chunk, only the closing 1.0.
  progress.clear();
  auto result = diarizer.performCompleteDiarization({}, 16000, 0, [&](double p) { progress.push_back(p); });
  EXPECT_THAT(progress, ElementsAre(1.0));
  EXPECT_THAT(result.segments, IsEmpty());
  EXPECT_EQ(fed->audio.size(), 3u);
}

TEST(DiarizerManagerChunking, OverlapAndShortChunks) {
  // 5 s overlap: steps of 80,000; speech in the overlap is reported by both chunks.
  auto fed = std::make_shared<Fed>();
  DiarizerManager overlapping(chunking(10, 5));
  // Speech fills frames 300 to 499 of each window. At 0.016875 s per frame it starts 5.0625 s into
  // the chunk, and the second chunk begins 5 s later, hence 10.0625.
  overlapping.initialize(scriptedModels(classRuns({{0, 300}, {1, 200}}), fed));
  auto result = overlapping.performCompleteDiarization(ramp(240000));
  EXPECT_EQ(fed->audio.size(), 3u);
  ASSERT_EQ(result.segments.size(), 3u);
  EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, 5.0625f);
  EXPECT_FLOAT_EQ(result.segments[1].startTimeSeconds, 10.0625f);
  // Both masks start at frame 300, so the scripted model answers with the same voice and the
  // database must reuse the id.
  EXPECT_EQ(result.segments[0].speakerId, result.segments[1].speakerId);

  // 5 s chunks: the segmentation hears them followed by silence, the
  // embedding model hears them twice, with the mask's first 295 frames
  // followed by its first 294.
  fed = std::make_shared<Fed>();
  DiarizerManager shortChunks(chunking(5, 0));
  shortChunks.initialize(scriptedModels(classRuns({{1, 295}}), fed));
  const auto audio = ramp(80000);
  shortChunks.performCompleteDiarization(audio);
  ASSERT_EQ(fed->audio.size(), 1u);
  EXPECT_THAT(std::vector<float>(fed->audio[0].begin() + 80000, fed->audio[0].end()), Each(0.0f));
  ASSERT_EQ(fed->waveform.size(), 1u);
  // The chunk buffer holds 80000 samples, so the second hearing begins at index 80000 with the
  // first sample and ends at 159999 with the last.
  EXPECT_EQ(fed->waveform[0][80000], audio[0]);
  EXPECT_EQ(fed->waveform[0][159999], audio[79999]);
  EXPECT_EQ(fed->mask[0][294], 1.0f);
  EXPECT_EQ(fed->mask[0][300], 1.0f);  // frame 5 again: the segmentation said silence here
  EXPECT_EQ(fed->mask[0][588], 1.0f);
}

TEST(DiarizerManagerChunking, TimesStartAtTheCallersTime) {
  DiarizerManager diarizer;
  diarizer.initialize(scriptedModels(classRuns({{1, 100}})));
  auto result = diarizer.performCompleteDiarization(ramp(400000), 16000, 100.0);
  ASSERT_EQ(result.segments.size(), 3u);
  EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, 100.0f);
  // The third chunk starts at sample 320000, or 20 s, which added to the caller's 100 gives 120.
  // Its 100 speech frames last 1.6875 s and end at 121.6875.
  EXPECT_FLOAT_EQ(result.segments[2].startTimeSeconds, 120.0f);
  EXPECT_FLOAT_EQ(result.segments[2].endTimeSeconds, 121.6875f);
}

TEST(DiarizerManagerSpeakers, WhichSlotsGetIds) {
  // Runs are pairs of class and frame count, followed by the segments and database speakers
  // expected from one window.
  struct Case {
    std::vector<std::pair<int, int>> runs;
    size_t segments;
    int64_t speakers;
  };
  const Case cases[] = {
      {{{1, 10}}, 0, 0},                    // activity equal to the threshold
      {{{1, 50}}, 0, 0},                    // 0.84375 s: too short to create a speaker
      {{{1, 60}}, 1, 1},                    // 1.0125 s: speaker 1
      {{{4, 51}, {1, 9}}, 0, 0},            // 60 active frames, only 9 of them clean
      {{{1, 60}, {0, 150}, {2, 70}}, 2, 2}, // two voices in one window
  };
  for (const auto& c : cases) {
    // A new diarizer per case keeps speakers of earlier cases out of the count and restarts the
    // ids at "1".
    DiarizerManager diarizer;
    diarizer.initialize(scriptedModels(classRuns(c.runs)));
    auto result = diarizer.performCompleteDiarization(ramp(160000));
    EXPECT_EQ(result.segments.size(), c.segments);
    EXPECT_EQ(diarizer.speakerManager().speakerCount(), c.speakers);
    if (c.speakers > 0) {
      EXPECT_EQ(diarizer.speakerManager().getSpeaker("1")->name, "Speaker 1");
      EXPECT_EQ(result.segments[0].speakerId, "1");
    }
  }
  // Without debug mode: segments only.
  DiarizerManager plain;
  // The same 60 frames that found a speaker above, so the optional fields are absent because debug
  // mode is off, not for want of speech.
  plain.initialize(scriptedModels(classRuns({{1, 60}})));
  auto result = plain.performCompleteDiarization(ramp(160000));
  EXPECT_FALSE(result.speakerDatabase);
  EXPECT_FALSE(result.chunkEmbeddings);
  EXPECT_FALSE(result.timings);
}

TEST(DiarizerManagerSpeakers, DebugModeReportsTheWholeDatabaseAndTimings) {
  auto config = DiarizerConfig::defaultConfig();
  config.debugMode = true;
  DiarizerManager diarizer(config);
  // An all-ones vector has a cosine similarity of only 1/16 = 0.0625 to a scripted voice, which
  // points along one axis. The voice therefore becomes a new speaker instead of matching 42.
  Speaker known("42", "Known", std::vector<float>(256, 1.0f));
  // Seeding before initialize() also checks that loading models keeps the database.
  diarizer.initializeKnownSpeakers({known});
  diarizer.initialize(scriptedModels(classRuns({{1, 60}})));
  // Two windows carry the same voice, so they add one speaker to the seeded one and the database
  // holds two.
  auto result = diarizer.performCompleteDiarization(ramp(320000));
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_EQ(result.speakerDatabase->size(), 2u);
  EXPECT_TRUE(result.speakerDatabase->count("42"));
  EXPECT_TRUE(result.speakerDatabase->count("43"));  // numbering continues after the seeded id
  ASSERT_TRUE(result.timings);
  EXPECT_EQ(result.timings->modelCompilationSeconds, 0.25);
  EXPECT_EQ(result.timings->audioLoadingSeconds, 0);
  EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds, result.timings->segmentationSeconds +
                                                              result.timings->embeddingExtractionSeconds +
                                                              result.timings->speakerClusteringSeconds);
  EXPECT_TRUE(result.chunkEmbeddings == std::nullopt || result.chunkEmbeddings->empty());
}

TEST(DiarizerManagerSpeakers, ErrorsMidCallKeepEarlierSpeakers) {
  DiarizerManager diarizer;
  // The final 2 breaks the second window. The first chunk has by then stored its speaker, which
  // must outlive the exception, and the model's own error type must come through unchanged.
  diarizer.initialize(scriptedModels(classRuns({{1, 100}}), std::make_shared<Fed>(), 2));
  EXPECT_THROW(diarizer.performCompleteDiarization(ramp(320000)), ml::MLModelError);
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 1);
}

TEST(DiarizerManagerEnrolment, OneEmbeddingForAStretchOfAudio) {
  auto fed = std::make_shared<Fed>();
  DiarizerManager diarizer;
  diarizer.initialize(scriptedModels(classRuns({}), fed));
  // The 40000 samples are repeated to fill the window, so the fourth copy starts at index 120000
  // with the first sample.
  auto embedding = diarizer.extractSpeakerEmbedding(ramp(40000));
  EXPECT_EQ(embedding.size(), 256u);
  EXPECT_EQ(embedding[0], 5.0f);  // as the model gave it, not normalised
  EXPECT_THAT(fed->mask[0], Each(1.0f));
  EXPECT_EQ(fed->waveform[0][120000], ramp(40000)[0]);

  // A segmentation model without a usable "segments" description.
  auto models = scriptedModels(classRuns({}));
  // A shape with one dimension has no second entry to read as the frame count. The model needs no
  // callback, because the error comes before it would run.
  models.segmentationModel = scriptedModel({{"audio", {1, 1, kOfflineWindow}}}, {{"segments", {589}}}, nullptr);
  diarizer.initialize(models);
  try {
    diarizer.extractSpeakerEmbedding(ramp(40000));
    ADD_FAILURE() << "extracted";
  } catch (const DiarizerError& e) {
    EXPECT_STREQ(e.what(), "Processing failed: Cannot determine segmentation frame count from model output shape");
  }
}

TEST(DiarizerManagerValidation, ForwardsToAudioValidation) {
  DiarizerManager diarizer;
  EXPECT_FALSE(diarizer.validateAudio({}).isValid);
  EXPECT_TRUE(diarizer.validateAudio(std::vector<float>(16000, 0.5f)).isValid);
  // An all-zero embedding must be refused; chunk processing relies on this check to keep such
  // vectors out of the database.
  EXPECT_FALSE(diarizer.validateEmbedding(std::vector<float>(256, 0.0f)));
}

// Speakers as tones through the tone kernels: three voices, several calls.
TEST(DiarizerManagerTones, KeepsSpeakersApartAndRecognisesThemAcrossCalls) {
  TempFolder dir;
  DiarizerManager diarizer;
  diarizer.initialize(toneDiarizerModels(dir.path()));
  // Entries are speaker, start and end in seconds. Speaker 1's turn crosses the chunk edge at 10
  // s, and speaker 0 returns in the third chunk, so keeping one id for each takes matching through
  // the database.
  const std::vector<Turn> turns = {{0, 0.5, 6.0}, {1, 6.5, 13.0}, {2, 13.5, 19.0}, {0, 20.5, 27.0}};
  auto audio = toneRecording(turns, 30.0, 16000);
  auto first = diarizer.performCompleteDiarization(audio);
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 3);
  std::map<int, std::set<std::string>> idsOf;
  for (const auto& s : first.segments) {
    // A segment belongs to the turn that contains its midpoint, so slightly shifted edges do no
    // harm. Segments centred in a gap are left out.
    const double mid = (s.startTimeSeconds + s.endTimeSeconds) / 2;
    for (const auto& t : turns)
      if (mid > t.start && mid < t.end) idsOf[t.speaker].insert(s.speakerId);
  }
  ASSERT_EQ(idsOf.size(), 3u);
  // Two ids here would mean that a voice was split, for instance at a chunk edge.
  for (const auto& [speaker, ids] : idsOf) EXPECT_EQ(ids.size(), 1u) << "speaker " << speaker;
  EXPECT_NE(*idsOf[0].begin(), *idsOf[1].begin());
  EXPECT_NE(*idsOf[1].begin(), *idsOf[2].begin());

  // The next part of the stream: the same voices keep their ids.
  auto next = diarizer.performCompleteDiarization(toneRecording({{2, 0.5, 4.0}, {0, 5.0, 9.0}}, 10.0, 16000), 16000, 30.0);
  ASSERT_EQ(next.segments.size(), 2u);
  // Speaker 2 now talks before speaker 0, so ids handed out by order of appearance would fail
  // here.
  EXPECT_EQ(next.segments[0].speakerId, *idsOf[2].begin());
  EXPECT_EQ(next.segments[1].speakerId, *idsOf[0].begin());
  // The turn begins 0.5 s into a buffer that starts at 30 s; the tolerance of 0.1 s covers several
  // frames.
  EXPECT_NEAR(next.segments[0].startTimeSeconds, 30.5, 0.1);
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 3);
}

}  // namespace diarizer_manager_test
}  // namespace voxlet
