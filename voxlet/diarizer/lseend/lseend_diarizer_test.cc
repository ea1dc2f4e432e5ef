#include "voxlet/diarizer/lseend/lseend_diarizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "voxlet/diarizer/lseend/lseend_error.h"
#include "voxlet/diarizer/stream_resampler.h"
#include "voxlet/diarizer/testing/conversation_fixture.h"
#include "voxlet/diarizer/lseend/testing/lseend_test_support.h"
#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {
namespace lseend_diarizer_test {

using namespace voxlet::testing;

// The folder is static, so a model with a given chunk size and delay is written once per test
// process and found again by its file name. The LSEENDModel object is still new on each call,
// which keeps diarizers under comparison independent. Any further metadata parameter would have to
// go into the file name too, or a stale folder would be loaded.
std::shared_ptr<LSEENDModel> standInModel(int64_t chunkSize, int64_t convDelay = 2) {
  registerLSEENDKernels();
  static TempFolder folder;
  const LSEENDMetadata m = standInMetadata(chunkSize, convDelay);
  const fs::path path = folder / ("m" + std::to_string(chunkSize) + "-" + std::to_string(convDelay) + ".mlmodelc");
  if (!fs::exists(path)) writeLSEENDModelFolder(path, lseendModelDocument(m, snakeCaseConfig(m)));
  return std::make_shared<LSEENDModel>(path, ml::MLComputeUnits::cpuOnly);
}

// Gaps inside a turn (unvoiced sounds, word breaks) are bridged by the timeline.
DiarizerTimelineConfig bridgingConfig() {
  // At 0.1 s per frame, 4 frames let gaps of about 0.4 s be bridged; the default of no minimum
  // would split a spoken turn at its pauses, and the tests that count segments against turns would
  // fail.
  auto c = LSEENDDiarizer::defaultTimelineConfig();
  c.minFramesOff = 4;
  return c;
}

// The conversation at the stand-in's own rate.
const std::vector<float>& conversationAt8k() {
  // Static, so the conversion runs once and spans taken from the returned reference stay valid for
  // the rest of the process.
  static const std::vector<float> x =
      AudioConverter::withSampleRate(8000).resampleWithAVAudio(conversation().samples, 16000, 8000);
  return x;
}

// Both ends are clamped to the vector, so a range such as 12 to 40 simply stops at the end of a
// shorter recording. The rate must be that of x, and from must not exceed to, since b - a is
// unsigned. The span borrows x, which has to outlive it.
std::span<const float> seconds(const std::vector<float>& x, double rate, double from, double to) {
  const auto a = std::min(x.size(), static_cast<size_t>(from * rate));
  const auto b = std::min(x.size(), static_cast<size_t>(to * rate));
  return std::span<const float>(x).subspan(a, b - a);
}

// What two runs must agree on. Equality is exact, float for float, so even a last-bit difference
// in a probability counts. The names map holds unnamed speakers as well, with an empty optional,
// so an occupied slot without a name differs from a slot with no speaker.
struct Outcome {
  std::vector<float> predictions;
  std::vector<DiarizerSegment> segments;
  std::map<int64_t, std::optional<std::string>> names;
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, and prints it in
// place of raw bytes. Predictions are stored flat with four values per frame, hence the division.
// Names are not printed, so two outcomes that differ only in names look alike in the message.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.predictions.size() / 4 << " frames, segments";
  for (const auto& s : o.segments) *os << " " << s.speakerIndex << ":" << s.startFrame << "-" << s.endFrame;
}

// Tentative segments are taken along with the finalized ones, so a stream that has not been
// finalized can be compared as well.
Outcome outcomeOf(DiarizerTimeline& timeline) {
  Outcome o;
  o.predictions = timeline.finalizedPredictions();
  for (const auto& [slot, speaker] : timeline.speakers()) {
    o.names[slot] = speaker->name();
    for (const auto& s : speaker->finalizedSegments()) o.segments.push_back(s);
    for (const auto& s : speaker->tentativeSegments()) o.segments.push_back(s);
  }
  // Segments were gathered speaker by speaker; sorting gives the list one order that does not
  // depend on that walk.
  std::sort(o.segments.begin(), o.segments.end());
  return o;
}

std::vector<DiarizerSegment> segmentsOf(DiarizerTimeline& timeline, int64_t slot) {
  // Held in a local so that find and end refer to the same map. A slot without a speaker gives an
  // empty list, not an error.
  auto speakers = timeline.speakers();
  auto it = speakers.find(slot);
  return it == speakers.end() ? std::vector<DiarizerSegment>{} : it->second->finalizedSegments();
}

TEST(LSEENDDiarizerTest, WithoutAModelNothingRuns) {
  LSEENDDiarizer d;
  EXPECT_FALSE(d.isAvailable());
  EXPECT_FALSE(d.targetSampleRate());
  EXPECT_FALSE(d.numSpeakers());
  // An empty buffer is accepted without a model; only real samples raise the error, as the next
  // line shows.
  EXPECT_NO_THROW(d.addAudio(std::vector<float>{}, std::nullopt));
  EXPECT_THROW(d.addAudio(std::vector<float>(10, 0.1f), std::nullopt), LSEENDError);
  EXPECT_THROW(d.process(), LSEENDError);
  EXPECT_THROW(d.finalizeSession(), LSEENDError);
  EXPECT_THROW(d.enrollSpeaker(std::vector<float>(10), std::nullopt, "A", false), LSEENDError);
  EXPECT_THROW(d.processComplete(std::vector<float>(10), std::nullopt, std::nullopt, true, nullptr), LSEENDError);
}

TEST(LSEENDDiarizerTest, AttachingAModelTakesItsGeometry) {
  auto config = bridgingConfig();
  // Deliberately wrong geometry: the model's 4 slots and 0.1 s must replace these two values,
  // while minFramesOff survives.
  config.numSpeakers = 9;
  config.frameDurationSeconds = 1.0f;
  LSEENDDiarizer d(config);
  // Sharing ownership keeps the old timeline alive after initialize swaps it out, so it can still
  // be inspected below.
  std::shared_ptr<DiarizerTimeline> before = d.sharedTimeline();
  d.initialize(standInModel(5));
  EXPECT_TRUE(d.isAvailable());
  EXPECT_EQ(d.targetSampleRate(), 8000);
  // The frame duration is a float, and 0.1f widened to double is slightly more than 0.1, so the
  // rate is about 9.99999985 and not 10. The expected value has to be derived the same way.
  EXPECT_DOUBLE_EQ(*d.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
  EXPECT_EQ(d.numSpeakers(), 4);
  EXPECT_EQ(d.timelineConfig().numSpeakers, 4);
  EXPECT_EQ(d.timelineConfig().frameDurationSeconds, 0.1f);
  EXPECT_EQ(d.timelineConfig().minFramesOff, 4);  // the caller's settings stay

  // A new model means a new timeline: a caller holding the old one sees nothing new.
  ASSERT_NE(d.sharedTimeline(), before);
  d.process(seconds(conversationAt8k(), 8000, 0, 3), std::nullopt);
  EXPECT_EQ(before->numFinalizedFrames(), 0);
  EXPECT_GT(d.numFramesProcessed(), 0);
}

TEST(LSEENDDiarizerTest, WarmUpFramesNeverReachTheTimeline) {
  LSEENDDiarizer d(standInModel(5));
  // 4,048 samples make the first window: one audio chunk, its right context, less the padding in front.
  const auto& x = conversationAt8k();
  // One sample short of the first window, so no step runs at all; the single sample that follows
  // completes it.
  EXPECT_FALSE(d.process(std::span(x).first(4047), std::nullopt));
  EXPECT_EQ(d.numFramesProcessed(), 0);
  EXPECT_EQ(d.framesFedToModel(), 0);
  ASSERT_TRUE(d.process(std::span(x).subspan(4047, 1), std::nullopt));
  EXPECT_EQ(d.numFramesProcessed(), 3);  // chunkSize 5 less convDelay 2
  // Another 4,000 samples are 5 frames of 800, enough for one more chunk. Warm-up is dropped only
  // once, so the timeline grows from 3 to 3 + 5 = 8 frames while the model has been fed 10.
  d.process(std::span(x).subspan(4048, 4000), std::nullopt);
  EXPECT_EQ(d.numFramesProcessed(), 8);
  EXPECT_EQ(d.framesFedToModel(), 10);

  // The stream's end brings out the delayed frames: every 0.1 s of audio is a frame.
  d.process(std::span(x).subspan(8048, 8000 * 5 - 8048), std::nullopt);
  auto tail = d.finalizeSession();
  EXPECT_TRUE(d.isFinalized());
  const int64_t frames = d.numFramesProcessed();
  // Five seconds are 50 frames. The last chunk is filled up with silence, which may add up to one
  // chunk of 5 frames.
  EXPECT_GE(frames, 50);
  EXPECT_LE(frames, 55);
  const Outcome once = outcomeOf(d.timeline());
  // Finalizing twice is harmless: the second call returns no update and leaves the timeline as it
  // was.
  EXPECT_FALSE(d.finalizeSession());
  EXPECT_EQ(outcomeOf(d.timeline()), once);
}

TEST(LSEENDDiarizerTest, StreamingInCaptureBuffersGivesTheWholeRecordingsResult) {
  const auto& c = conversation();
  for (double rate : {16000.0, 48000.0}) {
    const std::vector<float> audio =
        rate == 16000 ? c.samples : AudioConverter::withSampleRate(rate).resampleWithAVAudio(c.samples, 16000, rate);
    LSEENDDiarizer whole(standInModel(5), bridgingConfig());
    // Computed afresh for each rate, since audio converted from 48 kHz need not match the 16 kHz
    // samples bit for bit. What must match is whole against streamed at one rate.
    const Outcome expected = outcomeOf(whole.processComplete(audio, rate, std::nullopt, true, nullptr));
    LSEENDDiarizer streamed(standInModel(5), bridgingConfig());
    // The 4,096-sample buffers do not line up with the model's chunks, so partial windows and
    // converter state must carry over between calls. The last buffer is cut to what is left.
    for (size_t at = 0; at < audio.size(); at += 4096)
      streamed.process(std::span(audio).subspan(at, std::min<size_t>(4096, audio.size() - at)), rate);
    streamed.finalizeSession();
    EXPECT_EQ(outcomeOf(streamed.timeline()), expected) << rate;
    EXPECT_EQ(expected.segments.size(), c.turns.size()) << rate;
  }
}

TEST(LSEENDDiarizerTest, SamplesAndAFileOfThemGiveTheSameTimeline) {
  TempFolder folder;
  const auto& x = conversationAt8k();
  {
    // The inner block closes the stream, which flushes the file before sox reads it.
    std::ofstream raw(folder / "c.f32", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  }
  ASSERT_TRUE(run("sox -t raw -r 8000 -e floating-point -b 32 -c 1 '" + (folder / "c.f32").string() + "' '" +
                  (folder / "c.wav").string() + "'"));
  // The file is written at the model's own 8 kHz, so neither route needs a rate conversion and the
  // results can be compared value by value.
  LSEENDDiarizer fromSamples(standInModel(3), bridgingConfig()), fromFile(standInModel(3), bridgingConfig());
  const Outcome a = outcomeOf(fromSamples.processComplete(x, std::nullopt, std::nullopt, true, nullptr));
  const Outcome b = outcomeOf(fromFile.processComplete(folder / "c.wav", std::nullopt, true, nullptr));
  // The file is decoded as floats: the same values, up to the last bits of the decoder's conversion.
  EXPECT_EQ(a.segments, b.segments);
  ASSERT_EQ(a.predictions.size(), b.predictions.size());
  float worst = 0;
  for (size_t i = 0; i < a.predictions.size(); ++i) worst = std::max(worst, std::abs(a.predictions[i] - b.predictions[i]));
  EXPECT_LT(worst, 1e-3f);
  EXPECT_THROW(fromFile.processComplete(folder / "missing.wav", std::nullopt, true, nullptr), std::exception);
}

TEST(LSEENDDiarizerTest, AWholeRecordingWithNoSpeakerToKeepStartsFromAFreshModel) {
  auto config = bridgingConfig();
  // At 0.1 s per frame this asks for turns of 100 s. With no segments, the comparison below rests
  // on the predictions.
  config.minFramesOn = 1000;  // no turn is long enough to make a segment
  const auto& c = conversation();
  LSEENDDiarizer used(standInModel(5), config), fresh(standInModel(5), config);
  // The model has heard the third voice, yet the timeline holds no speaker.
  used.process(seconds(c.samples, 16000, c.turns[2].start, c.turns[2].end), 16000.0);
  ASSERT_GT(used.numFramesProcessed(), 0);
  ASSERT_TRUE(used.timeline().speakers().empty());
  const Outcome expected = outcomeOf(fresh.processComplete(c.samples, 16000.0, std::nullopt, true, nullptr));
  EXPECT_EQ(outcomeOf(used.processComplete(c.samples, 16000.0, std::nullopt, true, nullptr)), expected);
}

TEST(LSEENDDiarizerTest, AFailingStepKeepsTheFramesOfTheChunksBeforeIt) {
  LSEENDDiarizer d(standInModel(5), bridgingConfig()), reference(standInModel(5), bridgingConfig());
  const auto clean = seconds(conversationAt8k(), 8000, 0, 12);
  std::vector<float> damaged(clean.begin(), clean.end());
  damaged[8000 * 9] = NAN;  // every step from the one that hears it answers NaN
  EXPECT_THROW(d.process(damaged, std::nullopt), LSEENDError);
  reference.process(clean, std::nullopt);
  // The damaged sample is number 72,000. Seventeen chunks need 4,048 + 16 x 4,000 = 68,048 samples
  // and give 17 x 5 - 2 = 83 frames, so at least 80 frames of four values must have been kept.
  const auto got = outcomeOf(d.timeline()).predictions, all = outcomeOf(reference.timeline()).predictions;
  // The frames before the damaged chunk, as an undamaged stream has them.
  EXPECT_GE(got.size(), 4u * 80);
  // Must be strictly shorter, which shows that the stream did stop early; it also keeps the
  // three-iterator std::equal below from reading past the end of all.
  ASSERT_LT(got.size(), all.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
  EXPECT_EQ(d.numFramesProcessed(), static_cast<int64_t>(got.size() / 4));
}

TEST(LSEENDDiarizerTest, ProgressIsReportedOncePerChunk) {
  LSEENDDiarizer d(standInModel(5));
  std::vector<std::array<int64_t, 3>> reports;
  // The callback only records its arguments. processComplete holds the diarizer's non-recursive
  // lock throughout, so a callback that called the diarizer would try to lock it twice.
  d.processComplete(seconds(conversationAt8k(), 8000, 0, 6), std::nullopt, std::nullopt, true,
                    [&](int64_t done, int64_t total, int64_t chunks) { reports.push_back({done, total, chunks}); });
  ASSERT_EQ(reports.size(), 13u);  // 6 s plus the end-of-stream silence, in 0.5 s steps
  for (size_t i = 0; i < reports.size(); ++i) {
    // Progress counts samples at the model's rate: 5 frames of 800 make 4,000 per step, and the
    // thirteenth report reaches 52,000, which is also the total.
    EXPECT_EQ(reports[i][0], static_cast<int64_t>(i + 1) * 4000);
    EXPECT_EQ(reports[i][1], reports[0][1]);
    EXPECT_EQ(reports[i][2], static_cast<int64_t>(i + 1));
  }
  EXPECT_EQ(reports.back()[1], reports.back()[0]);
}

TEST(LSEENDDiarizerTest, ResetAndCleanup) {
  LSEENDDiarizer d(standInModel(5), bridgingConfig());
  const auto& x = conversationAt8k();
  d.process(seconds(x, 8000, 0, 6), std::nullopt);
  const Outcome first = outcomeOf(d.timeline());
  ASSERT_FALSE(first.segments.empty());
  d.reset();
  EXPECT_EQ(d.numFramesProcessed(), 0);
  EXPECT_TRUE(d.timeline().speakers().empty());
  d.process(seconds(x, 8000, 0, 6), std::nullopt);
  // Exact equality after the same six seconds shows that reset also clears the model's memory and
  // the queued audio, not just the timeline.
  EXPECT_EQ(outcomeOf(d.timeline()), first);

  d.cleanup();
  EXPECT_FALSE(d.isAvailable());
  EXPECT_FALSE(d.modelFrameHz());
  EXPECT_EQ(outcomeOf(d.timeline()), first);  // the results stay readable
  EXPECT_NO_THROW(d.addAudio(std::vector<float>{}, std::nullopt));
  EXPECT_THROW(d.addAudio(std::vector<float>(5, 0.0f), std::nullopt), LSEENDError);
}

// Enrolment.

class LSEENDEnrolmentTest : public ::testing::Test {
 protected:
  // These clips and the conversation are 16 kHz while the model runs at 8 kHz, so the calls that
  // take them pass 16000.0 and go through the converter.
  std::span<const float> clip(int speaker) { return enrolmentClip(speaker); }
  const std::vector<float>& audio() { return conversation().samples; }
};

TEST_F(LSEENDEnrolmentTest, AnEnrolledVoiceKeepsItsSlotAndNameThroughTheConversation) {
  LSEENDDiarizer d(standInModel(5), bridgingConfig());
  auto carol = d.enrollSpeaker(clip(2), 16000.0, std::string("Carol"), false);
  ASSERT_TRUE(carol);
  EXPECT_EQ(carol->index(), 0);  // the first voice the model heard
  EXPECT_EQ(carol->name(), "Carol");
  EXPECT_FALSE(d.timeline().hasSegments());
  // The enrolment ran the clip through the model, but those steps do not count as part of the
  // stream.
  EXPECT_EQ(d.framesFedToModel(), 0);

  // The whole recording keeps speakers enrolled before any audio.
  auto& timeline = d.processComplete(audio(), 16000.0, std::nullopt, true, nullptr);
  ASSERT_EQ(timeline.speakers().at(0)->name(), "Carol");
  std::vector<DiarizerSegment> carolSegments = segmentsOf(timeline, 0);
  std::vector<ConversationTurn> expected;
  for (const auto& t : conversation().turns)
    if (t.speaker == 2) expected.push_back(t);
  // An assertion, not an expectation, because the loop below indexes both lists with one counter.
  ASSERT_EQ(carolSegments.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Three frames of tolerance at either end of a turn.
    EXPECT_NEAR(carolSegments[i].startTime(), expected[i].start, 0.3);
    EXPECT_NEAR(carolSegments[i].endTime(), expected[i].end, 0.3);
  }
  // Once the timeline has segments, a new whole recording starts without them.
  auto& again = d.processComplete(audio(), 16000.0, std::nullopt, true, nullptr);
  for (const auto& [slot, speaker] : again.speakers()) EXPECT_FALSE(speaker->name()) << slot;
}

TEST_F(LSEENDEnrolmentTest, AVoiceLandingOnANamedSlotIsRefusedAndChangesNothing) {
  LSEENDDiarizer d(standInModel(5), bridgingConfig()), reference(standInModel(5), bridgingConfig());
  // Both diarizers take the same steps up to here. Only d then sees the refused enrolment, so any
  // trace it left in the model or the queued audio would show in the rest of the stream, even if
  // the timeline looked untouched right afterwards.
  for (auto* x : {&d, &reference}) {
    ASSERT_TRUE(x->enrollSpeaker(clip(2), 16000.0, std::string("Carol"), false));
    x->process(seconds(audio(), 16000, 0, 12), 16000.0);
  }
  const auto before = outcomeOf(d.timeline());
  EXPECT_FALSE(d.enrollSpeaker(clip(2), 16000.0, std::string("Dana"), false));
  EXPECT_EQ(outcomeOf(d.timeline()), before);
  EXPECT_EQ(d.framesFedToModel(), reference.framesFedToModel());
  for (auto* x : {&d, &reference}) {
    x->process(seconds(audio(), 16000, 12, 40), 16000.0);
    x->finalizeSession();
  }
  EXPECT_EQ(outcomeOf(d.timeline()), outcomeOf(reference.timeline()));

  // Overwriting renames the slot's speaker.
  auto dana = d.enrollSpeaker(clip(2), 16000.0, std::string("Dana"), true);
  ASSERT_TRUE(dana);
  EXPECT_EQ(dana->index(), 0);
  EXPECT_EQ(d.timeline().speakers().at(0)->name(), "Dana");
}

TEST_F(LSEENDEnrolmentTest, MidStreamEnrolmentWarnsResetsTheTimelineAndKeepsSpeakers) {
  // Created before the enrolment so that the warning is captured.
  LogRecorder log;
  LSEENDDiarizer d(standInModel(5), bridgingConfig());
  d.process(seconds(audio(), 16000, 0, 12), 16000.0);
  ASSERT_TRUE(d.timeline().hasSegments());
  const size_t speakers = d.timeline().speakers().size();
  auto bob = d.enrollSpeaker(clip(1), 16000.0, std::string("Bob"), true);
  ASSERT_TRUE(bob);
  EXPECT_EQ(log.count("LSEENDDiarizer", "Enrolling speaker mid session. The timeline will be reset if successful."), 1);
  EXPECT_FALSE(d.timeline().hasSegments());
  EXPECT_EQ(d.timeline().speakers().size(), speakers);
  EXPECT_EQ(bob->index(), 1);  // the slot the model gave this voice in the conversation
  EXPECT_EQ(d.numFramesProcessed(), 0);
  // The next chunk again drops its warm-up frames.
  d.process(seconds(audio(), 16000, 12, 12.6), 16000.0);
  EXPECT_EQ(d.numFramesProcessed(), 3);
}

TEST_F(LSEENDEnrolmentTest, TheStreamAfterAnEnrolmentHoldsNoAudioFromBeforeIt) {
  // d converts its 16 kHz stream for the 8 kHz model; the reference is given,
  // at the model's rate, exactly what d's converter has let out so far, so the
  // two differ only by the converter's held-back tail.
  LSEENDDiarizer d(standInModel(5), bridgingConfig()), reference(standInModel(5), bridgingConfig());
  const auto before = seconds(audio(), 16000, 0, 12);
  d.process(before, 16000.0);
  // A separate converter fed the same audio in one push stands in for the one inside d, and is
  // never asked for its tail.
  StreamResampler converter(16000, 8000);
  std::vector<float> converted;
  converter.push(before, converted);
  reference.process(converted, 8000.0);
  // Confirms that both start equal, so a later difference can only come from what the enrolment
  // left behind.
  ASSERT_EQ(outcomeOf(d.timeline()), outcomeOf(reference.timeline()));
  // A successful enrolment must drop the audio still waiting. If d's held-back converter samples
  // went into the new stream, its chunks would shift against the reference and the final
  // comparison would fail.
  for (auto* x : {&d, &reference}) ASSERT_TRUE(x->enrollSpeaker(clip(1), 16000.0, std::string("Bob"), true));
  for (auto* x : {&d, &reference}) {
    x->process(seconds(audio(), 16000, 12, 40), 16000.0);
    x->finalizeSession();
  }
  ASSERT_TRUE(d.timeline().hasSegments());
  EXPECT_EQ(outcomeOf(d.timeline()), outcomeOf(reference.timeline()));
}

TEST_F(LSEENDEnrolmentTest, FreeSlotsWinOverOccupiedOnes) {
  LSEENDDiarizer d(standInModel(5), bridgingConfig());
  d.process(seconds(audio(), 16000, 0, 4.4), 16000.0);  // speaker 0's first turn: slot 0 taken
  ASSERT_EQ(d.timeline().speakers().size(), 1u);
  // A clip with speaker 0 talking long and speaker 1 briefly: slot 0 scores higher but is occupied.
  std::vector<float> mixed(audio().begin() + 8000, audio().begin() + 64000);
  const auto turn = seconds(audio(), 16000, 4.6, 6.0);
  mixed.insert(mixed.end(), turn.begin(), turn.end());
  mixed.insert(mixed.end(), 16000, 0.0f);
  // Slot 0 has no name, so the rule against renaming plays no part; being occupied is what turns
  // the choice to slot 1.
  auto speaker = d.enrollSpeaker(mixed, 16000.0, std::nullopt, false);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->index(), 1);
  EXPECT_FALSE(speaker->name());

  // Without a free slot among the scored ones, the occupied best one is taken.
  auto again = d.enrollSpeaker(clip(0), 16000.0, std::nullopt, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->index(), 0);
  // Silence lands in no slot at all.
  EXPECT_FALSE(d.enrollSpeaker(std::vector<float>(32000, 0.0f), 16000.0, std::string("Nobody"), false));
}

TEST_F(LSEENDEnrolmentTest, AFailedEnrolmentLeavesTheDiarizerExactlyAsItWas) {
  LSEENDDiarizer d(standInModel(5), bridgingConfig()), reference(standInModel(5), bridgingConfig());
  // 10.3 s is about 82,400 samples at 8 kHz, and 20 chunks use 80,048, so part of a chunk is still
  // waiting. That remainder has to survive the failed enrolment too.
  for (auto* x : {&d, &reference}) x->process(seconds(audio(), 16000, 0, 10.3), 16000.0);
  const Outcome before = outcomeOf(d.timeline());
  // A clip with corrupt samples: the model answers with NaN and the step fails.
  std::vector<float> corrupt(clip(1).begin(), clip(1).end());
  // Placed in the middle so that steps can succeed before one fails: the model has moved on by
  // then and has to be put back, or the rest of the stream would differ from the reference.
  corrupt[corrupt.size() / 2] = NAN;
  // Caught by hand because EXPECT_THROW would check only the type, and the kind matters here;
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    d.enrollSpeaker(corrupt, 16000.0, std::string("Bob"), true);
    ADD_FAILURE();
  } catch (const LSEENDError& e) {
    EXPECT_EQ(e.kind(), LSEENDError::Kind::inferenceFailed);
  }
  EXPECT_EQ(outcomeOf(d.timeline()), before);
  EXPECT_EQ(d.framesFedToModel(), reference.framesFedToModel());
  for (auto* x : {&d, &reference}) {
    x->process(seconds(audio(), 16000, 10.3, 40), 16000.0);
    x->finalizeSession();
  }
  EXPECT_EQ(outcomeOf(d.timeline()), outcomeOf(reference.timeline()));
}

}  // namespace lseend_diarizer_test
}  // namespace voxlet
