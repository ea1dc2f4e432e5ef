/*
 * Unit tests that pin the arithmetic and edge cases of the timeline's value types, calling them
 * directly with no timeline behind them. Each test builds its own values, so they share no state
 * and can run in any order. Frame numbers are picked to sit on boundaries: halves that must round,
 * spans that just touch, indices one past a block. The speaker test bodies are sequences, where
 * each expectation depends on the appends and pops before it.
 */
#include "voxlet/diarizer/diarizer_timeline_types.h"

#include <gtest/gtest.h>

#include <cmath>

namespace voxlet {
namespace {

TEST(DiarizerTimelineConfigTest, InitializersResolveDefaultsAndRoundSecondsToFrames) {
  auto frames = DiarizerTimelineConfig::withFrames(std::nullopt, std::nullopt, 0.6f, 0.4f, 1, 2, 3, 4,
                                                   DiarizerActivityType::logits);
  EXPECT_EQ(frames.numSpeakers, 1);
  EXPECT_FLOAT_EQ(frames.frameDurationSeconds, 0.08f);
  EXPECT_EQ(frames.minFramesOff, 4);
  EXPECT_EQ(frames.maxStoredFrames, std::nullopt);

  auto seconds = DiarizerTimelineConfig::withSeconds(4, 0.08f, 0.5f, 0.5f, 0.2f, 0.0f, 0.1f, 0.0f,
                                                     DiarizerActivityType::sigmoids);
  EXPECT_EQ(seconds.onsetPadFrames, 3);  // 2.5 rounds away from zero
  EXPECT_EQ(seconds.minFramesOn, 1);     // 1.25 rounds down

  // Writing converts with the frame duration of the moment; reading gives frames × duration.
  auto c = DiarizerTimelineConfig::sortformerDefault();
  // Set before the setter runs, because the conversion uses the current duration: 0.34 / 0.1 = 3.4
  // gives 3 frames, while the preset's 0.08 would give 4. The seconds read back are 0.3, not the
  // 0.34 written, since only whole frames are kept.
  c.frameDurationSeconds = 0.1f;
  c.setMinDurationOff(0.34f);
  EXPECT_EQ(c.minFramesOff, 3);
  EXPECT_FLOAT_EQ(c.minDurationOff(), 0.3f);
}

TEST(DiarizerTimelineConfigTest, PresetsHoldTheDocumentedValues) {
  auto s = DiarizerTimelineConfig::sortformerDefault();
  // Equality compares every field but would still hold if a default shared by both factories
  // changed, so the values are also checked one by one below.
  EXPECT_EQ(s, DiarizerTimelineConfig::defaultConfig(4, 0.08f));
  EXPECT_EQ(s.numSpeakers, 4);
  EXPECT_FLOAT_EQ(s.onsetThreshold, 0.5f);
  EXPECT_FLOAT_EQ(s.offsetThreshold, 0.5f);
  EXPECT_EQ(s.onsetPadFrames + s.offsetPadFrames + s.minFramesOn + s.minFramesOff, 0);
  EXPECT_EQ(s.activityType, DiarizerActivityType::sigmoids);
  EXPECT_TRUE(s.storeSegments);
  EXPECT_EQ(s.maxStoredFrames, std::nullopt);
}

TEST(DiarizerActivityTypeTest, LogitsAreClampedBeforeTheLogarithm) {
  const float extreme = std::log(0.999999f / (1 - 0.999999f));
  EXPECT_NEAR(evaluateActivity(DiarizerActivityType::logits, 1.0f), extreme, 1e-3);
  EXPECT_NEAR(evaluateActivity(DiarizerActivityType::logits, 1.0f), 13.8f, 0.05f);
  EXPECT_NEAR(evaluateActivity(DiarizerActivityType::logits, 0.0f), -13.8f, 0.05f);
  EXPECT_FLOAT_EQ(evaluateActivity(DiarizerActivityType::logits, 0.5f), 0.0f);
  // NaN has to come through the clamp as NaN, not turn into one of the bounds.
  EXPECT_TRUE(std::isnan(evaluateActivity(DiarizerActivityType::logits, std::nanf(""))));
  EXPECT_FLOAT_EQ(evaluateActivity(DiarizerActivityType::sigmoids, 0.3f), 0.3f);
}

TEST(DiarizerSegmentTest, OverlapOrderingAndEqualityFollowTheFrames) {
  DiarizerSegment a(0, 10, 20, true, 0.08f, 0.5f), b(0, 20, 30, false, 0.08f), c(0, 21, 30, true, 0.08f);
  // End frames are exclusive, so a and b share no frame, yet touching at 20 counts as overlap.
  // Starting at 21 leaves frame 20 uncovered, which is enough to separate c.
  EXPECT_TRUE(a.overlaps(b));
  EXPECT_FALSE(a.overlaps(c));
  DiarizerSegment twin(0, 10, 20, false, 0.1f, 0.9f);
  EXPECT_EQ(a, twin);
  EXPECT_NE(a.id, twin.id);
  EXPECT_LT(a, b);
  EXPECT_LT(DiarizerSegment(1, 10, 20, true, 0.08f), DiarizerSegment(2, 10, 20, true, 0.08f));
  // The end frame is compared before the slot: 19 < 20 decides, although slot 3 is above slot 0.
  EXPECT_LT(DiarizerSegment(3, 10, 19, true, 0.08f), a);
  EXPECT_EQ(a.speakerLabel(), "Speaker 0");
  EXPECT_EQ(a.length(), 10);
  EXPECT_FLOAT_EQ(a.duration(), 0.8f);
  // Both times land on a half: 0.2 / 0.08 = 2.5 becomes 3 and 1.0 / 0.08 = 12.5 becomes 13.
  auto timed = DiarizerSegment::fromTimes(2, 0.2f, 1.0f, true, 0.08f);
  EXPECT_EQ(timed.startFrame, 3);
  EXPECT_EQ(timed.endFrame, 13);
}

TEST(DiarizerSegmentTest, AbsorbWeighsActivitiesByLength) {
  DiarizerSegment a(0, 0, 10, true, 0.08f, 1.0f);
  a.absorb(DiarizerSegment(0, 20, 50, true, 0.08f, 0.2f));
  // (10 + 6) / 40 = 0.4. The gap from 20 back to 10 joins the span but carries no weight, so the
  // divisor is 40 and not the merged length of 50.
  EXPECT_NEAR(a.activity, (10 * 1.0f + 30 * 0.2f) / 40, 1e-6);
  EXPECT_EQ(a.startFrame, 0);
  EXPECT_EQ(a.endFrame, 50);
  // Two empty segments have a total weight of zero; the activity must become 0 instead of the NaN
  // of 0 / 0, while the span still grows to 5..8.
  DiarizerSegment z(1, 5, 5, true, 0.08f, 0.7f);
  z.absorb(DiarizerSegment(1, 8, 8, true, 0.08f, 0.3f));
  EXPECT_EQ(z.activity, 0.0f);
  EXPECT_EQ(z.startFrame, 5);
  EXPECT_EQ(z.endFrame, 8);
}

TEST(DiarizerSpeakerTest, LastAndPopPreferTheTentativeList) {
  DiarizerSpeaker speaker(DiarizerUUID::random(), 2);
  int calls = 0;
  EXPECT_EQ(speaker.lastSegment(), std::nullopt);
  EXPECT_EQ(speaker.popLast(), std::nullopt);
  EXPECT_EQ(speaker.popLastIf([&](const DiarizerSegment&) { return ++calls, true; }), std::nullopt);
  // With both lists empty the predicate must not run at all.
  EXPECT_EQ(calls, 0);

  speaker.append(DiarizerSegment(2, 0, 5, true, 0.08f));
  speaker.append(DiarizerSegment(2, 6, 9, false, 0.08f));
  EXPECT_EQ(speaker.lastSegment()->startFrame, 6);
  // A rejected segment stays in place, and the older final one is not tried instead.
  EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame > 100; }), std::nullopt);
  EXPECT_EQ(speaker.segmentCount(), 2);
  EXPECT_EQ(speaker.popLast()->startFrame, 6);
  EXPECT_EQ(speaker.popLast()->startFrame, 0);
  EXPECT_FALSE(speaker.hasSegments());
  speaker.append(DiarizerSegment(2, 10, 12, true, 0.08f));
  EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  // The throw must leave the segment stored and the speaker's lock released; this count takes the
  // same lock and would hang otherwise.
  EXPECT_EQ(speaker.finalizedSegmentCount(), 1);
}

TEST(DiarizerSpeakerTest, FinalizeMovesSegmentsWithoutMarkingThemFinal) {
  DiarizerSpeaker speaker(DiarizerUUID::random(), 2);
  EXPECT_EQ(speaker.description(), "Speaker 2");
  speaker.rename("Ada");
  EXPECT_EQ(speaker.description(), "Ada");
  speaker.rename(std::nullopt);
  EXPECT_EQ(speaker.description(), "Speaker 2");

  speaker.appendFinalized(DiarizerSegment(2, 0, 4, true, 0.08f));
  speaker.append(DiarizerSegment(2, 5, 7, false, 0.08f));
  speaker.finalize();
  auto list = speaker.finalizedSegments();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[1].isFinalized);
  EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
  // The moved segment still has isFinalized false, so append files this copy as tentative. Its two
  // frames now count in both lists: 4 + 2 final plus 2 tentative make 8, or 0.64 s.
  speaker.append(list[1]);
  EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
  EXPECT_EQ(speaker.numSpeechFrames(), 8);
  EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 6);
  EXPECT_NEAR(speaker.speechDuration(), 0.64f, 1e-6);

  auto snapshot = speaker.takeSnapshot();
  DiarizerSpeaker copy(snapshot);
  EXPECT_NE(copy.id(), speaker.id());
  EXPECT_EQ(copy.index(), 2);
  EXPECT_EQ(copy.finalizedSegments().size(), 2u);
  EXPECT_EQ(copy.tentativeSegmentCount(), 1);
}

TEST(DiarizerChunkResultTest, ProbabilitiesOutsideTheirBlockAreZero) {
  DiarizerChunkResult chunk(10, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1);
  EXPECT_EQ(chunk.tentativeStartFrame(), 12);
  // Slot 1 of frame 1 is element 1 × 2 + 1 = 3.
  EXPECT_FLOAT_EQ(chunk.probability(1, 1, 2), 0.4f);
  EXPECT_EQ(chunk.probability(0, 2, 2), 0.0f);
  // Slot 2 of frame 0 would compute element 2, which exists and holds 0.3 for frame 1, so the slot
  // needs its own bound besides the array size.
  EXPECT_EQ(chunk.probability(2, 0, 2), 0.0f);
  EXPECT_FLOAT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);
  EXPECT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0f);
}

TEST(DiarizerUUIDTest, IdentifiersAreRandomVersionFour) {
  auto a = DiarizerUUID::random(), b = DiarizerUUID::random();
  EXPECT_NE(a, b);
  std::string text = a.uuidString();
  // 32 hex digits and four hyphens. The version digit opens the third group, at 8 + 1 + 4 + 1 =
  // 14; the assertion stops the test before that index could run past a shorter text.
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
}

}  // namespace
}  // namespace voxlet
