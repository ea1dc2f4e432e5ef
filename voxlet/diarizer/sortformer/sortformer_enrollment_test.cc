// Speaker enrollment and whole-recording processing of the streaming diarizer.
#include <gtest/gtest.h>

#include <fstream>

#include "voxlet/diarizer/sortformer/sortformer_diarizer.h"
#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace sortformer_enrollment_test {

using namespace voxlet::testing;

struct Seg {
  int64_t slot, start, end;
  bool operator==(const Seg&) const = default;
};
// The operator sits in the same namespace as Seg so that GoogleTest finds it by argument-dependent
// lookup and prints readable frames when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Seg& s) {
  return os << "{" << s.slot << ", [" << s.start << ", " << s.end << ")}";
}

// Whole frame numbers instead of seconds allow exact comparison. The order is slot by slot, so two
// timelines compare equal only if each slot holds the same segments in the same order.
std::vector<Seg> enrolledFinalSegments(DiarizerTimeline& timeline) {
  std::vector<Seg> out;
  for (const auto& [slot, speaker] : timeline.speakers())
    for (const auto& s : speaker->finalizedSegments()) out.push_back({s.speakerIndex, s.startFrame, s.endFrame});
  return out;
}

class SortformerEnrollmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerBandEnergyKernels();
    auto folder = writeModelFolder(temp / "Model.mlmodelc", streamingModelDocument(config, "sortformer-band-energy",
                                                                                  toneKernelSettings().toJson()));
    diarizer.initialize(SortformerModels(config, ml::MLModel::load(folder), 0.0));
  }

  // One tone from the first sample to the last. The model puts speaker n in slot n, which is why
  // the tests know the index to expect.
  static std::vector<float> voice(int speaker, double seconds) {
    return toneRecording({{speaker, 0.0, seconds}}, seconds, 16000);
  }

  TempFolder temp;
  const SortformerConfig config = SortformerConfig::balancedV2_1();
  // Declared after config because its initializer reads it, and members are initialized in
  // declaration order. Destruction runs the other way, so the diarizer is gone before temp is
  // destroyed.
  SortformerDiarizer diarizer{config, DiarizerTimelineConfig::sortformerDefault()};
};

TEST_F(SortformerEnrollmentTest, AClipOfOneVoiceNamesTheSlotItLandsIn) {
  LogRecorder log;
  auto speaker = diarizer.enrollSpeaker(voice(2, 3.0), std::nullopt, "Alice", false);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->index(), 2);
  EXPECT_EQ(speaker->name(), "Alice");
  // The clip served only to find the slot: its segments are dropped, while the name and the
  // model's memory remain.
  EXPECT_FALSE(speaker->hasSegments());
  auto speakers = diarizer.timeline().speakers();
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers.at(2), speaker);
  // The stream starts over while the memory keeps the clip.
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  EXPECT_GT(diarizer.state().fifoLength, 0);
  // The 3 s clip gives at most 37 output frames, fewer than the FIFO's 188, so nothing has moved
  // on to the speaker cache yet. The text stops at "fifo=", which leaves the exact FIFO length
  // open.
  EXPECT_EQ(log.count("SortformerDiarizerPipeline", "Enrolled speaker named 'Alice' with 48000 samples (3.0s), spkcache=0, fifo="), 1);

  // Streaming afterwards starts at frame 0 and speaks as Alice.
  auto update = diarizer.process(voice(2, 2.0), std::nullopt);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->chunkResult.startFrame, 0);
  diarizer.finalizeSession();
  EXPECT_EQ(diarizer.timeline().speakers().at(2)->name(), "Alice");
  EXPECT_GT(diarizer.timeline().speakers().at(2)->finalizedSegmentCount(), 0);
}

TEST_F(SortformerEnrollmentTest, ClipsThatCannotEnrollSayWhy) {
  struct Case {
    const char* name;
    std::vector<float> clip;
    std::vector<std::string> warnings;
    bool infoLine;
  };
  // The cases fail at three different stages. An empty clip holds nothing to run; 1.0 s is under
  // the 13 frames × 0.08 s = 1.04 s of a first chunk; 2 s of silence is long enough to run through
  // the model, so the information line is logged, but no slot shows speech.
  const std::vector<Case> cases = {
      {"empty", {}, {"Failed to enroll speaker named 'Alice' because no speech detected"}, false},
      {"shorter than a chunk",
       voice(1, 1.0),
       {"Failed to enroll speaker named 'Alice': not enough audio was provided. Please provide at least 1.04 seconds "
        "of speech."},
       false},
      {"silence", std::vector<float>(32000, 0.0f), {"Failed to enroll speaker named 'Alice' because no speech detected"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    EXPECT_EQ(diarizer.enrollSpeaker(c.clip, std::nullopt, "Alice", false), nullptr);
    for (const auto& w : c.warnings) EXPECT_EQ(log.count("SortformerDiarizerPipeline", w), 1);
    EXPECT_EQ(log.count("SortformerDiarizerPipeline", "Enrolled speaker named 'Alice'"), c.infoLine ? 1 : 0);
    EXPECT_TRUE(diarizer.timeline().speakers().empty());
  }
  SortformerDiarizer bare(config, DiarizerTimelineConfig::sortformerDefault());
  EXPECT_THROW(bare.enrollSpeaker(voice(1, 2.0), std::nullopt, "Alice", false), SortformerError);
}

TEST_F(SortformerEnrollmentTest, ASlotAlreadyNamedIsOverwrittenOnlyWhenAllowed) {
  ASSERT_TRUE(diarizer.enrollSpeaker(voice(1, 2.5), std::nullopt, "Bob", false));
  LogRecorder log;
  // The same voice lands in slot 1 again. Without permission to overwrite, the call returns null
  // and Bob keeps the name; nothing is thrown, so a caller has to check the result.
  EXPECT_EQ(diarizer.enrollSpeaker(voice(1, 2.5), 16000.0, "Alice", false), nullptr);
  EXPECT_EQ(diarizer.timeline().speakers().at(1)->name(), "Bob");
  EXPECT_EQ(log.count("SortformerDiarizerPipeline",
                      "Failed to enroll speaker named 'Alice': diarizer matched existing speaker 'Bob' at index 1 and "
                      "overwritingAssignedSpeakerName=false"),
            1);
  auto alice = diarizer.enrollSpeaker(voice(1, 2.5), std::nullopt, "Alice", true);
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->name(), "Alice");
  EXPECT_EQ(log.count("SortformerDiarizerPipeline",
                      "Newly-enrolled speaker named 'Alice' will overwrite the old one named Bob at index 1"),
            1);
  // A second person lands in another slot and both names stay.
  auto carol = diarizer.enrollSpeaker(voice(3, 2.5), std::nullopt, "Carol", false);
  ASSERT_TRUE(carol);
  EXPECT_EQ(carol->index(), 3);
  // Two and not three: Alice took over Bob's slot instead of adding one.
  EXPECT_EQ(diarizer.timeline().speakers().size(), 2u);
}

TEST_F(SortformerEnrollmentTest, EnrollingAfterFinalizeLetsTheNextStreamFinishItsTail) {
  diarizer.process(voice(0, 3.0), std::nullopt);
  ASSERT_TRUE(diarizer.finalizeSession());
  // finalizeSession() ended the stream, and enrolling has to reopen it both for its own clip and
  // for the stream that follows. If the ended state lasted, the audio below would be dropped and
  // the second finalizeSession() would return nothing.
  ASSERT_TRUE(diarizer.enrollSpeaker(voice(2, 2.5), std::nullopt, "Alice", false));
  auto audio = toneRecording({{2, 0.2, 2.6}}, 3.0, 16000);
  diarizer.process(audio, std::nullopt);
  const int64_t streamed = diarizer.numFramesProcessed();
  auto tail = diarizer.finalizeSession();
  ASSERT_TRUE(tail);
  EXPECT_GT(diarizer.numFramesProcessed(), streamed);
  EXPECT_EQ(diarizer.timeline().numTentativeFrames(), 0);
  auto alice = diarizer.timeline().speakers().at(2);
  EXPECT_EQ(alice->tentativeSegmentCount(), 0);
  ASSERT_EQ(alice->finalizedSegmentCount(), 1);
  EXPECT_NEAR(alice->finalizedSegments()[0].endTime(), 2.6f, 0.2f);
}

TEST_F(SortformerEnrollmentTest, WholeRecordingsGiveTheSegmentsOfTheStream) {
  auto audio = toneRecording({{0, 0.2, 1.5}, {1, 1.8, 3.0}, {3, 2.7, 4.4}}, 5.0, 16000);
  SortformerDiarizer streaming(config, DiarizerTimelineConfig::sortformerDefault());
  auto folder = writeModelFolder(temp / "Stream.mlmodelc", streamingModelDocument(config, "sortformer-band-energy",
                                                                                 toneKernelSettings().toJson()));
  streaming.initialize(SortformerModels(config, ml::MLModel::load(folder), 0.0));
  for (size_t at = 0; at < audio.size(); at += 1000)
    streaming.process(std::span(audio).subspan(at, std::min<size_t>(1000, audio.size() - at)), std::nullopt);
  streaming.finalizeSession();

  std::vector<std::array<int64_t, 3>> progress;
  auto& timeline = diarizer.processComplete(audio, std::nullopt, std::nullopt, true,
                                            [&](int64_t done, int64_t total, int64_t chunks) {
                                              progress.push_back({done, total, chunks});
                                            });
  // The timeline is made once and reset in place, so the returned reference is the diarizer's own,
  // and a later run changes what it shows.
  EXPECT_EQ(&timeline, &diarizer.timeline());
  EXPECT_EQ(enrolledFinalSegments(timeline), enrolledFinalSegments(streaming.timeline()));
  // 80,000 samples make 501 mel frames, hence nine chunks and 9 × 6 + 7 = 61 output frames on both
  // roads, whatever the piece size.
  EXPECT_EQ(diarizer.numFramesProcessed(), streaming.numFramesProcessed());
  ASSERT_FALSE(progress.empty());
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_LE(progress[i][0], progress[i][1]);
    EXPECT_EQ(progress[i][1], static_cast<int64_t>(audio.size()));
    // The third value numbers the reports from 1 without gaps, while the first is a sample
    // position that may not pass the length of the recording.
    EXPECT_EQ(progress[i][2], static_cast<int64_t>(i) + 1);
  }

  // Without finalizing, the last right context stays tentative.
  diarizer.processComplete(audio, std::nullopt, false, false, nullptr);
  EXPECT_EQ(diarizer.timeline().numTentativeFrames(), 7);

  // The file form reads and converts the recording first (here from 48 kHz).
  auto audio48 = toneRecording({{0, 0.2, 1.5}, {1, 1.8, 3.0}, {3, 2.7, 4.4}}, 5.0, 48000);
  auto bytes = AudioWAV::data(audio48, 48000, false);
  // The temporary stream is destroyed at the end of this statement, which closes the file, so the
  // bytes are written out before the diarizer opens it.
  std::ofstream(temp / "take.wav", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
  auto& fromFile = diarizer.processComplete(temp / "take.wav", false, true, nullptr);
  auto fileSegments = enrolledFinalSegments(fromFile), expected = enrolledFinalSegments(streaming.timeline());
  ASSERT_EQ(fileSegments.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fileSegments[i].slot, expected[i].slot);
    // Conversion from 48 kHz changes the samples slightly, so a boundary may move by one frame of
    // 0.08 s; the slots must still match exactly.
    EXPECT_NEAR(fileSegments[i].start, expected[i].start, 1);
    EXPECT_NEAR(fileSegments[i].end, expected[i].end, 1);
  }
  EXPECT_THROW(diarizer.processComplete(temp / "missing.wav", false, true, nullptr), std::exception);
}

TEST_F(SortformerEnrollmentTest, WholeRecordingsKeepEnrolledSpeakersOnlyAfterAnEnrollment) {
  auto audio = toneRecording({{1, 0.2, 2.0}}, 3.0, 16000);
  ASSERT_TRUE(diarizer.enrollSpeaker(voice(1, 2.5), std::nullopt, "Alice", false));
  const auto memory = diarizer.state();
  diarizer.processComplete(audio, std::nullopt, std::nullopt, true, nullptr);
  EXPECT_EQ(diarizer.timeline().speakers().at(1)->name(), "Alice");
  // The kept memory grows: clip and recording together give fewer than 188 frames, so the FIFO
  // only gains and has no need to pass any on to the speaker cache.
  EXPECT_GT(diarizer.state().fifoLength, memory.fifoLength);

  // After streaming since the last reset, a run starts from a fresh memory and no names.
  diarizer.reset();
  ASSERT_TRUE(diarizer.enrollSpeaker(voice(1, 2.5), std::nullopt, "Alice", false));
  // 4,000 samples are silent and too few for a chunk, yet they count as streaming since the
  // enrollment. That alone turns the default from keeping the enrolled speaker to starting afresh.
  diarizer.process(std::vector<float>(4000, 0.0f), std::nullopt);
  diarizer.processComplete(audio, std::nullopt, std::nullopt, true, nullptr);
  EXPECT_FALSE(diarizer.timeline().speakers().at(1)->name());
  SortformerDiarizer fresh(config, DiarizerTimelineConfig::sortformerDefault());
  auto folder = writeModelFolder(temp / "Fresh.mlmodelc", streamingModelDocument(config, "sortformer-band-energy",
                                                                                toneKernelSettings().toJson()));
  fresh.initialize(SortformerModels(config, ml::MLModel::load(folder), 0.0));
  fresh.processComplete(audio, std::nullopt, std::nullopt, true, nullptr);
  EXPECT_EQ(fresh.state().fifoLength, diarizer.state().fifoLength);
  // Comparing the FIFO's contents, not just its length, shows that no trace of the enrollment clip
  // was left in it.
  EXPECT_EQ(fresh.state().fifo, diarizer.state().fifo);

  SortformerDiarizer bare(config, DiarizerTimelineConfig::sortformerDefault());
  EXPECT_THROW(bare.processComplete(audio, std::nullopt, std::nullopt, true, nullptr), SortformerError);
}

}  // namespace sortformer_enrollment_test
}  // namespace voxlet
