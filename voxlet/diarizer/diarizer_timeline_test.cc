/*
 * Feeds short hand-written probability blocks to DiarizerTimeline and compares the segments,
 * speakers, counts and stored predictions that come back. Values are laid out frame by frame with
 * one float per slot, so with a single slot each float is one frame and expected frame numbers can
 * be read off the array. A table of cases drives the onset/offset state machine, and the remaining
 * tests cover what surrounds it: storage limits, finalizing, rebuilding, speaker slots, snapshots,
 * resets and concurrent reading. Order matters within a test, because the timeline carries an open
 * run and its frame count from one call to the next.
 */
#include "voxlet/diarizer/diarizer_timeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace voxlet {
namespace diarizer_timeline_test {

// The part of a segment the tests can predict. The id is random for each constructed segment and
// the activity is a float, so both are left out, and expected lists can be compared exactly as
// plain integers. `end` is exclusive.
struct Seg {
  int64_t slot, start, end;
  bool operator==(const Seg&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print mismatching lists, so it
// has to stay in the same namespace as Seg.
std::ostream& operator<<(std::ostream& os, const Seg& s) {
  return os << "{" << s.slot << ", [" << s.start << ", " << s.end << ")}";
}
// Keeps the order of the list, so comparisons also check the order in which segments were
// reported.
std::vector<Seg> segs(const std::vector<DiarizerSegment>& list) {
  std::vector<Seg> out;
  for (const auto& s : list) out.push_back({s.speakerIndex, s.startFrame, s.endFrame});
  return out;
}

// Both thresholds are 0.5, with no pads and no minimum lengths, so a test changes just the setting
// it is about.
DiarizerTimelineConfig oneSlot() { return DiarizerTimelineConfig::defaultConfig(1, 0.08f); }

// The arguments of one addPredictions call: `f` goes in as the finalized block, `t` as the
// tentative one.
struct Call {
  std::vector<float> f, t;
};

// The onset/offset state machine over chosen values: what each call emits.
struct MachineCase {
  // Shown through SCOPED_TRACE, so a failure inside the shared loop tells which case it belongs
  // to.
  const char* name;
  DiarizerTimelineConfig config;
  // Fed in order to one timeline, so a later call sees the run left open by an earlier one.
  std::vector<Call> calls;
  // What the last call alone returned. Segments emitted by earlier calls are not compared.
  std::vector<Seg> lastFinalized, lastTentative;
};

// Applies `change` to a fresh one-slot config and returns it, which lets a case state its settings
// inline in the table.
DiarizerTimelineConfig with(std::function<void(DiarizerTimelineConfig&)> change) {
  auto c = oneSlot();
  change(c);
  return c;
}

// Expected frames are absolute and half-open. In the first case the values 0.2, 0.8, 0.9, 0.3 are
// active at frames 1 and 2, which gives [1, 3). A run still open, or still close enough to be
// joined by a later one, has to appear among the tentative segments and not the finalized ones.
TEST(DiarizerTimelineTest, StateMachineEmitsTheExpectedSegments) {
  // Ordered comparisons with NaN are false, so such a frame passes neither the onset nor the
  // offset test. The case expects it to end the run at frame 2.
  const float nan = std::nanf("");
  const std::vector<MachineCase> cases = {
      {"closed run in a finalized block", oneSlot(), {{{0.2f, 0.8f, 0.9f, 0.3f}, {}}}, {{0, 1, 3}}, {}},
      {"run continuing into the tentative frames", oneSlot(), {{{0.2f, 0.8f, 0.9f}, {0.7f, 0.1f}}}, {}, {{0, 1, 4}}},
      {"tentative run closed by the next finalized block",
       oneSlot(),
       {{{0.2f, 0.8f, 0.9f}, {0.7f, 0.1f}}, {{0.7f, 0.1f}, {}}},
       {{0, 1, 4}},
       {}},
      {"trailing tentative segment", oneSlot(), {{{0.2f, 0.8f}, {0.9f, 0.9f}}}, {}, {{0, 1, 4}}},
      {"exactly the threshold continues but does not start",
       oneSlot(),
       {{{0.5f, 0.9f, 0.5f, 0.4f, 0.5f}, {}}},
       {{0, 1, 3}},
       {}},
      {"NaN neither starts nor continues", oneSlot(), {{{nan, 0.9f, nan, 0.1f}, {}}}, {{0, 1, 2}}, {}},
      {"runs within minFramesOff join and wait",
       with([](auto& c) { c.minFramesOff = 2; }),
       {{{0.9f, 0.1f, 0.1f, 0.9f, 0.1f}, {}}},
       {},
       {{0, 0, 4}}},
      {"a run beyond minFramesOff emits the waiting segment",
       with([](auto& c) { c.minFramesOff = 2; }),
       {{{0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f}, {}}},
       {{0, 0, 1}},
       {{0, 4, 5}}},
      {"a single frame under minFramesOn is dropped", with([](auto& c) { c.minFramesOn = 2; }),
       {{{0.1f, 0.9f, 0.1f, 0.1f}, {}}}, {}, {}},
      {"a dropped run lets the segment it joined wait again",
       with([](auto& c) {
         // Frame 3 is a one-frame run after a one-frame gap, so it first joins [0, 2). It is then
         // dropped for being shorter than 2 frames, and the expected end is 2, not 4: the short
         // run must not stretch the segment it joined. The five quiet frames that follow exceed
         // minFramesOff, so [0, 2) is emitted as final.
         c.minFramesOn = 2;
         c.minFramesOff = 2;
       }),
       {{{0.9f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {}}},
       {{0, 0, 2}},
       {}},
      {"pads widen the run",
       with([](auto& c) {
         // The active frames are 5 to 7, a run of [5, 8). One frame of padding on each side makes
         // it start at 5 - 1 = 4 and end at 8 + 1 = 9.
         c.onsetPadFrames = 1;
         c.offsetPadFrames = 1;
       }),
       {{{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {}}},
       {{0, 4, 9}},
       {}},
      {"a held segment is finalized by a later block",
       with([](auto& c) { c.offsetPadFrames = 1; }),
       {{{0.9f, 0.1f}, {}}, {{0.1f, 0.1f, 0.1f}, {}}},
       {{0, 0, 2}},
       {}},
  };
  // Each case gets its own timeline, so no builder state leaks from one row to the next. `update`
  // is overwritten by each call and holds the last result when the loop ends.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiarizerTimeline timeline(c.config);
    DiarizerTimelineUpdate update;
    for (const auto& call : c.calls) update = timeline.addPredictions(call.f, call.t);
    EXPECT_EQ(segs(update.finalizedSegments), c.lastFinalized);
    EXPECT_EQ(segs(update.tentativeSegments), c.lastTentative);
  }
}

// Inactive frames must not pull the mean down: 0.8 and 0.9 give 0.85, although 0.2 and 0.3 stand
// beside them in the block. For the trailing segment the mean runs across the finalized and
// tentative frames together, (0.8 + 0.9 + 0.9) / 3. With logits each value is converted first and
// the converted values are averaged, which differs from converting the mean.
TEST(DiarizerTimelineTest, ActivityIsTheMeanOfTheActiveFramesEvaluations) {
  DiarizerTimeline timeline(oneSlot());
  auto update = timeline.addPredictions(std::vector<float>{0.2f, 0.8f, 0.9f, 0.3f}, {});
  ASSERT_EQ(update.finalizedSegments.size(), 1u);
  EXPECT_NEAR(update.finalizedSegments[0].activity, 0.85f, 1e-6);
  EXPECT_TRUE(update.finalizedSegments[0].isFinalized);

  DiarizerTimeline trailing(oneSlot());
  auto t = trailing.addPredictions(std::vector<float>{0.2f, 0.8f}, std::vector<float>{0.9f, 0.9f});
  ASSERT_EQ(t.tentativeSegments.size(), 1u);
  EXPECT_NEAR(t.tentativeSegments[0].activity, (0.8f + 0.9f + 0.9f) / 3, 1e-6);
  EXPECT_FALSE(t.tentativeSegments[0].isFinalized);

  auto logits = oneSlot();
  logits.activityType = DiarizerActivityType::logits;
  DiarizerTimeline lt(logits);
  auto l = lt.addPredictions(std::vector<float>{0.6f, 0.9f, 0.1f}, {});
  ASSERT_EQ(l.finalizedSegments.size(), 1u);
  float expected = (std::log(0.6f / 0.4f) + std::log(0.9f / 0.1f)) / 2;
  EXPECT_NEAR(l.finalizedSegments[0].activity, expected, 1e-5);
}

// The speaker pointer taken after the first call is checked again after the second, so the
// timeline must update the same object in place. The second block replaces the two tentative
// frames instead of following them: 3 + 2 gives 5 finalized frames, and the segment is counted
// once.
TEST(DiarizerTimelineTest, SpeakersCollectFinalAndCurrentTentativeSegments) {
  DiarizerTimeline timeline(oneSlot());
  timeline.addPredictions(std::vector<float>{0.2f, 0.8f, 0.9f}, std::vector<float>{0.7f, 0.1f});
  auto speaker = timeline.speakers().at(0);
  EXPECT_EQ(speaker->name(), std::nullopt);
  EXPECT_EQ(speaker->tentativeSegmentCount(), 1);
  EXPECT_EQ(speaker->finalizedSegmentCount(), 0);
  timeline.addPredictions(std::vector<float>{0.7f, 0.1f}, {});
  EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
  ASSERT_EQ(speaker->finalizedSegmentCount(), 1);
  EXPECT_EQ(speaker->finalizedSegments()[0].endFrame, 4);
  EXPECT_EQ(timeline.numFinalizedFrames(), 5);
  EXPECT_TRUE(timeline.hasSegments());
}

// With two slots the first call brings 6 / 2 = 3 frames, so the second starts at frame 3. There
// slot 0 is active in frames 3 and 4 and slot 1 in frames 4 and 5. The start time follows from the
// absolute frame: 3 * 0.08 = 0.24 seconds.
TEST(DiarizerTimelineTest, FramesAreAbsoluteAcrossCallsAndSlotsComeInOrder) {
  auto config = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
  DiarizerTimeline timeline(config);
  timeline.addPredictions(std::vector<float>{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
  auto update = timeline.addPredictions(std::vector<float>{0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f}, {});
  EXPECT_EQ(segs(update.finalizedSegments), (std::vector<Seg>{{0, 3, 5}, {1, 4, 6}}));
  EXPECT_FLOAT_EQ(update.finalizedSegments[0].startTime(), 0.24f);
}

// Snapshots taken before and after the failed calls are compared, including the builder state.
// That catches a check that runs too late, after part of the input was already taken in.
TEST(DiarizerTimelineTest, MisalignedPredictionsAreRejectedBeforeAnythingChanges) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
  timeline.addPredictions(std::vector<float>(8, 0.9f), {});
  auto before = timeline.takeSnapshot();
  try {
    timeline.addPredictions(std::vector<float>(6, 0.9f), {});
    FAIL() << "accepted";
  } catch (const DiarizerTimelineError& e) {
    EXPECT_EQ(e.kind(), DiarizerTimelineError::Kind::misalignedFinalizedPredictions);
    EXPECT_STREQ(e.what(), "The number of finalized predictions (6) isn't a multiple of the speaker count (4).");
  }
  try {
    // The finalized half is valid here, one frame of four slots. It must still not be applied when
    // the tentative half is refused.
    timeline.addPredictions(std::vector<float>(4, 0.1f), std::vector<float>(5, 0.1f));
    FAIL() << "accepted";
  } catch (const DiarizerTimelineError& e) {
    EXPECT_STREQ(e.what(), "The number of tentative predictions (5) isn't a multiple of the speaker count (4).");
  }
  // Rebuild replaces the old contents, so its size check has to come before it clears them. The
  // comparison below would show the loss.
  EXPECT_THROW(timeline.rebuild(std::vector<float>(3, 0.1f), {}, false, true), DiarizerTimelineError);
  auto after = timeline.takeSnapshot();
  EXPECT_EQ(after.numFinalizedFrames, before.numFinalizedFrames);
  EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
  EXPECT_EQ(after.scratches, before.scratches);
}

// Five finalized frames with a limit of 2 leave frames 3 and 4 stored, while the frame count stays
// 5. Lookups take absolute frames: frame 2 was trimmed and answers NaN, and frame 3 is the first
// stored value, 0.4. The tentative frames follow the count as frames 5 and 6, so 4 and 7 are
// outside.
TEST(DiarizerTimelineTest, StoredFramesAreBoundedAndProbabilitiesAnswerOnlyForStoredFrames) {
  auto config = oneSlot();
  config.maxStoredFrames = 2;
  DiarizerTimeline timeline(config);
  timeline.addPredictions(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, std::vector<float>{0.6f, 0.7f});
  EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0.4f, 0.5f}));
  EXPECT_EQ(timeline.numFinalizedFrames(), 5);
  EXPECT_TRUE(std::isnan(timeline.probability(0, 2)));
  EXPECT_FLOAT_EQ(timeline.probability(0, 3), 0.4f);
  EXPECT_TRUE(std::isnan(timeline.probability(1, 3)));
  EXPECT_FLOAT_EQ(timeline.tentativeProbability(0, 5), 0.6f);
  EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 4)));
  EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 7)));

  // A limit of zero stores no finalized predictions, yet the segment is still found, because
  // segment building works on the incoming block and its carried state.
  config.maxStoredFrames = 0;
  DiarizerTimeline none(config);
  auto update = none.addPredictions(std::vector<float>{0.9f, 0.9f, 0.1f}, {});
  EXPECT_TRUE(none.finalizedPredictions().empty());
  EXPECT_TRUE(std::isnan(none.probability(0, 1)));
  EXPECT_EQ(segs(update.finalizedSegments), (std::vector<Seg>{{0, 0, 2}}));
}

// An empty call still replaces the tentative frames, here with none. The earlier tentative result
// [1, 3) therefore shrinks to the finalized part [1, 2), while the builder state is unchanged.
TEST(DiarizerTimelineTest, EmptyBlocksKeepTheFinalStateButRebuildTentativeSegments) {
  DiarizerTimeline timeline(oneSlot());
  timeline.addPredictions(std::vector<float>{0.1f, 0.9f}, std::vector<float>{0.9f});
  auto before = timeline.takeSnapshot();
  auto update = timeline.addPredictions({}, {});
  EXPECT_EQ(timeline.numFinalizedFrames(), before.numFinalizedFrames);
  EXPECT_EQ(timeline.takeSnapshot().scratches, before.scratches);
  // The open run is still reported, ending at the finalized cursor.
  EXPECT_EQ(segs(update.tentativeSegments), (std::vector<Seg>{{0, 1, 2}}));
  EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);
}

TEST(DiarizerTimelineTest, FinalizeMovesTheTrailingSegmentIntoTheFinalList) {
  DiarizerTimeline timeline(oneSlot());
  timeline.addPredictions(std::vector<float>{0.2f, 0.8f}, std::vector<float>{0.9f, 0.9f});
  timeline.finalize();
  EXPECT_EQ(timeline.numTentativeFrames(), 0);
  EXPECT_EQ(timeline.numFinalizedFrames(), 4);
  auto list = timeline.speakers().at(0)->finalizedSegments();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].endFrame, 4);
  // Finalizing moves the segment to the final list as it is, so its own flag still says tentative.
  // Code that reads the flag must not take it for the list the segment is in.
  EXPECT_FALSE(list[0].isFinalized);
  EXPECT_EQ(timeline.finalizedPredictions().size(), 4u);
}

// The streamed input is split after frame 2, so the run of frames 1 and 2 is closed only by the
// second call. The last run, frames 4 and 5, has no closing frame and is missing from both final
// lists, because nothing declared the stream complete.
TEST(DiarizerTimelineTest, RebuildFromWholeArraysMatchesStreamingAndFinalizesWhenComplete) {
  std::vector<float> all{0.1f, 0.9f, 0.9f, 0.2f, 0.8f, 0.8f};
  DiarizerTimeline streamed(oneSlot());
  streamed.addPredictions(std::span(all).first(3), {});
  streamed.addPredictions(std::span(all).subspan(3), {});

  auto rebuilt = DiarizerTimeline::fromAllPredictions(all, oneSlot(), false);
  auto speaker = rebuilt->speakers().at(0);
  EXPECT_EQ(segs(speaker->finalizedSegments()), (std::vector<Seg>{{0, 1, 3}}));
  EXPECT_EQ(segs(streamed.speakers().at(0)->finalizedSegments()), (std::vector<Seg>{{0, 1, 3}}));

  // Passing true for completeness turns the one tentative frame into a final one: 2 + 1 = 3
  // frames, and the open run becomes [1, 3) in the final list.
  DiarizerTimeline withTentative(std::vector<float>{0.1f, 0.9f}, std::vector<float>{0.9f}, oneSlot(), true);
  EXPECT_EQ(withTentative.numTentativeFrames(), 0);
  EXPECT_EQ(withTentative.numFinalizedFrames(), 3);
  EXPECT_EQ(segs(withTentative.speakers().at(0)->finalizedSegments()), (std::vector<Seg>{{0, 1, 3}}));
}

// Four slots are filled from the lowest free one upward. After that a fifth name, slot 4 and slot
// -1 each yield null and leave the speakers as they are.
TEST(DiarizerTimelineTest, UpsertAndRemoveRespectTheSlotRange) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
  EXPECT_EQ(timeline.upsertSpeaker("a", std::nullopt)->index(), 0);
  EXPECT_EQ(timeline.upsertSpeaker("b", std::nullopt)->index(), 1);
  timeline.upsertSpeaker("c", std::nullopt);
  timeline.upsertSpeaker("d", std::nullopt);
  EXPECT_EQ(timeline.upsertSpeaker("e", std::nullopt), nullptr);
  EXPECT_EQ(timeline.upsertSpeaker("e", 4), nullptr);
  EXPECT_EQ(timeline.upsertSpeaker("e", -1), nullptr);
  // An absent name on a taken slot removes the name and keeps the speaker, whose description then
  // falls back to its index.
  auto cleared = timeline.upsertSpeaker(std::nullopt, 0);
  EXPECT_EQ(cleared->name(), std::nullopt);
  EXPECT_EQ(cleared->description(), "Speaker 0");
  EXPECT_EQ(timeline.removeSpeaker(4, true), nullptr);
  EXPECT_EQ(timeline.speakers().size(), 4u);
  EXPECT_EQ(timeline.removeSpeaker(2, false)->name(), "c");
  EXPECT_EQ(timeline.speakers().count(2), 0u);
}

TEST(DiarizerTimelineTest, ReplacingASpeakerMidRunCanCarryTheCurrentSegment) {
  DiarizerTimeline timeline(oneSlot());
  timeline.addPredictions(std::vector<float>{0.1f, 0.9f}, std::vector<float>{0.9f});
  auto old = timeline.speakers().at(0);
  // Built with index 3 on purpose: the timeline has to rewrite it to the slot the speaker is
  // placed in.
  auto fresh = std::make_shared<DiarizerSpeaker>(DiarizerUUID::random(), 3, "Ada");
  EXPECT_EQ(timeline.upsertSpeaker(fresh, 0, true), fresh);
  EXPECT_EQ(fresh->index(), 0);
  // The transfer moves the tentative segment, so the old speaker, still held here, must end up
  // without it.
  EXPECT_EQ(old->tentativeSegmentCount(), 0);
  EXPECT_EQ(fresh->tentativeSegmentCount(), 1);
  EXPECT_EQ(timeline.speakers().at(0), fresh);
  // The run continues under the new speaker.
  auto update = timeline.addPredictions(std::vector<float>{0.9f, 0.1f}, {});
  EXPECT_EQ(segs(update.finalizedSegments), (std::vector<Seg>{{0, 1, 3}}));
  EXPECT_EQ(fresh->finalizedSegmentCount(), 1);

  // Without the transfer the slot starts afresh: no segment from the old run.
  DiarizerTimeline other(oneSlot());
  other.addPredictions(std::vector<float>{0.1f, 0.9f}, {});
  other.upsertSpeaker(std::make_shared<DiarizerSpeaker>(DiarizerUUID::random(), 0), 0, false);
  auto next = other.addPredictions(std::vector<float>{0.9f, 0.1f}, {});
  // The old run began at frame 1. Its builder state was cleared with the replacement, so the next
  // active frame, 2, starts a new run.
  EXPECT_EQ(segs(next.finalizedSegments), (std::vector<Seg>{{0, 2, 3}}));
}

// Slot 1 first speaks after the snapshot, so its speaker survives only when speakers are kept.
// Slot 0 must stay the same object in both modes, since callers may hold a pointer to it. Keeping
// speakers also keeps the later name "Changed", while the frame count goes back to 2 either way.
TEST(DiarizerTimelineTest, RollbackReturnsToTheSnapshotWithOrWithoutLaterSpeakers) {
  for (bool keeping : {false, true}) {
    SCOPED_TRACE(keeping);
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    timeline.addPredictions(std::vector<float>{0.9f, 0.1f, 0.1f, 0.1f}, {});
    timeline.speakers().at(0)->rename("Ada");
    auto snapshot = timeline.takeSnapshot();
    timeline.speakers().at(0)->rename("Changed");
    timeline.addPredictions(std::vector<float>{0.1f, 0.9f, 0.1f, 0.1f}, {});
    ASSERT_EQ(timeline.speakers().size(), 2u);
    auto first = timeline.speakers().at(0);
    timeline.rollback(snapshot, keeping);
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(timeline.speakers().at(0), first);
    EXPECT_EQ(first->name(), keeping ? "Changed" : "Ada");
    EXPECT_EQ(timeline.speakers().count(1), keeping ? 1u : 0u);
  }
}

// The snapshot is taken in the middle of a run. Both timelines then get the same block and must
// close that run alike, which works only if the builder state was copied along with the
// predictions. The speaker ids differ because a restored speaker draws a new one.
TEST(DiarizerTimelineTest, SnapshotRecreatesATimelineThatContinuesTheSameWay) {
  DiarizerTimeline timeline(oneSlot());
  timeline.addPredictions(std::vector<float>{0.1f, 0.9f}, {});
  DiarizerTimeline copy(DiarizerTimeline::ConfiguredSnapshot{oneSlot(), timeline.takeSnapshot()});
  EXPECT_NE(copy.speakers().at(0)->id(), timeline.speakers().at(0)->id());
  auto a = timeline.addPredictions(std::vector<float>{0.9f, 0.1f}, {});
  auto b = copy.addPredictions(std::vector<float>{0.9f, 0.1f}, {});
  EXPECT_EQ(segs(a.finalizedSegments), segs(b.finalizedSegments));

  auto noStore = oneSlot();
  noStore.storeSegments = false;
  // The snapshot does contain a speaker, but a config that stores no segments leaves the new
  // timeline without any.
  DiarizerTimeline bare(timeline.takeSnapshot(), noStore);
  EXPECT_TRUE(bare.speakers().empty());
}

TEST(DiarizerTimelineTest, ResetsKeepTheSpeakersAskedFor) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
  timeline.addPredictions(std::vector<float>{0.9f, 0.9f, 0.1f, 0.1f}, {});
  auto named = timeline.upsertSpeaker("Ada", 0);
  auto id = named->id();
  timeline.reset(true);
  EXPECT_EQ(timeline.numFinalizedFrames(), 0);
  EXPECT_EQ(timeline.speakers().size(), 2u);
  EXPECT_EQ(timeline.speakers().at(0)->id(), id);
  EXPECT_FALSE(timeline.hasSegments());
  // The predicate runs under the timeline's lock and reads a speaker's name, which takes the
  // speaker's lock. That is the permitted order. Slot 1 was never named, so it is removed.
  timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name().has_value(); });
  EXPECT_EQ(timeline.speakers().size(), 1u);
  EXPECT_EQ(timeline.speakers().at(0)->name(), "Ada");
  timeline.reset(false);
  EXPECT_TRUE(timeline.speakers().empty());
}

// Turning storage off affects the speakers alone; the returned update is then the one place where
// the segments appear.
TEST(DiarizerTimelineTest, WithoutStoredSegmentsUpdatesStillReportThem) {
  auto config = oneSlot();
  config.storeSegments = false;
  DiarizerTimeline timeline(config);
  auto update = timeline.addPredictions(std::vector<float>{0.2f, 0.8f, 0.9f, 0.3f}, {});
  EXPECT_EQ(segs(update.finalizedSegments), (std::vector<Seg>{{0, 1, 3}}));
  EXPECT_TRUE(timeline.speakers().empty());
  EXPECT_FALSE(timeline.hasSegments());
}

TEST(DiarizerTimelineTest, ConfigurationsThatWouldReadOutOfBoundsAreRefused) {
  auto config = oneSlot();
  config.numSpeakers = 0;
  EXPECT_THROW(DiarizerTimeline{config}, std::invalid_argument);
  config = oneSlot();
  config.minFramesOff = -1;
  EXPECT_THROW(DiarizerTimeline{config}, std::invalid_argument);
  config = oneSlot();
  config.maxStoredFrames = -3;
  EXPECT_THROW(DiarizerTimeline{config}, std::invalid_argument);
}

// The reader copies the speaker map under the timeline's lock and then each list under the
// speaker's lock, while the main thread appends. The shared pointers in its copy keep the speakers
// alive during the loop.
TEST(DiarizerTimelineTest, ReadersMayRunWhileAnotherThreadFeeds) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      for (const auto& [slot, speaker] : timeline.speakers()) (void)speaker->finalizedSegments();
      (void)timeline.numFrames();
    }
  });
  std::vector<float> block(24);
  for (int i = 0; i < 500; ++i) {
    // Adding the block number shifts the pattern by one value per block, so runs open and close at
    // changing places.
    for (size_t k = 0; k < block.size(); ++k) block[k] = ((i + k) % 7) < 3 ? 0.9f : 0.1f;
    timeline.addPredictions(block, std::span(block).first(8));
  }
  done = true;
  reader.join();
  // Each block has 24 / 4 = 6 finalized frames, and 500 * 6 = 3000. The two tentative frames per
  // call are replaced by the next one and never counted.
  EXPECT_EQ(timeline.numFinalizedFrames(), 3000);
}

}  // namespace diarizer_timeline_test
}  // namespace voxlet
