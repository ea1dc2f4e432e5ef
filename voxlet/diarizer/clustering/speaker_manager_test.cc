// The speaker database: assignment with its thresholds, lookups, inserts and
// updates, and its maintenance (seeding, reset, permanence, merging, removal,
// moving a sample, totals), with the log lines callers and operators see.
#include "voxlet/diarizer/clustering/speaker_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"

namespace voxlet {
namespace speaker_manager_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::LogRecorder;

// The distance a lookup reports together with an empty id when no stored speaker qualifies.
constexpr float kInf = std::numeric_limits<float>::infinity();

// A 256-value direction: mostly axis k, tilted towards axis k + 1 by `tilt`
// radians, so the cosine distance between two of them is known.
std::vector<float> voice(size_t k, float tilt = 0, float scale = 3.0f) {
  // The tilt part is written to v[k + 1], so k may be at most 254. The default scale of 3 makes
  // the input longer than a unit vector, which lets a test see whether the manager normalised it.
  // Voices two or more axes apart are orthogonal, at cosine distance 1.
  std::vector<float> v(256, 0.0f);
  v[k] = scale * std::cos(tilt);
  v[k + 1] = scale * std::sin(tilt);
  return v;
}

// Tilt whose cosine distance from voice(k) is d.
float tiltFor(float d) { return std::acos(1.0f - d); }

// The tests lean on three of these values: a match needs a distance below 0.84, a match refines
// the stored embedding below 0.56, and a new speaker needs at least 1.0 s of speech. Orthogonal
// voices, at distance 1, therefore count as different speakers.
SpeakerManager manager() { return SpeakerManager(0.84f, 0.56f, 1.0f, 2.0f); }

// Gives a record 5 s of speech, one history sample and an update count of 1, so merging two of
// them should yield 10 s, two samples and a count of 2.
Speaker known(const std::string& id, std::vector<float> embedding, bool permanent = false) {
  Speaker s(id, "Known " + id, embedding, 5.0f, std::nullopt, std::nullopt, permanent);
  s.addRawEmbedding(RawEmbedding(DiarizerUUID::random(), embedding, std::chrono::system_clock::now()));
  return s;
}

// Follows one database through the outcomes of assignSpeaker in turn. The steps build on each
// other: ids, counts and durations carry over from the earlier calls.
TEST(SpeakerManagerAssign, CreatesRefinesOrOnlyCounts) {
  LogRecorder log;
  auto m = manager();
  auto first = m.assignSpeaker(voice(0), 1.0f);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "1");
  EXPECT_EQ(first->name, "Speaker 1");
  EXPECT_EQ(first->rawEmbeddings.size(), 1u);
  // The input has 3.0 on this axis, so reading back 1.0 shows the scaling to unit length.
  EXPECT_NEAR(first->currentEmbedding[0], 1.0f, 1e-6);  // stored normalised
  EXPECT_EQ(m.nextSpeakerId(), 2);
  EXPECT_EQ(m.highestSpeakerId(), 1);
  // With an empty database there is no closest speaker, hence the distance "inf" in the message.
  EXPECT_EQ(log.count("SpeakerManager", "Created new speaker 1 (distance to closest: inf)"), 1);

  // The same voice at distance 0: refined.
  auto again = m.assignSpeaker(voice(0), 0.1f);
  // 0.1 s is far below the 1.0 s minimum, yet the call succeeds: the minimum speech length guards
  // the creation of speakers, not matches with existing ones.
  EXPECT_EQ(again->id, "1");
  EXPECT_EQ(again->updateCount, 2);
  EXPECT_EQ(again->rawEmbeddings.size(), 2u);
  EXPECT_FLOAT_EQ(again->duration, 1.1f);

  // Between embeddingThreshold and speakerThreshold: only time and talk grow.
  const auto before = *m.getSpeaker("1");
  // 0.7 lies between 0.56 and 0.84: close enough to be speaker 1, too far to alter the embedding,
  // its history or the update count.
  auto farther = m.assignSpeaker(voice(0, tiltFor(0.7f)), 2.0f);
  EXPECT_EQ(farther->id, "1");
  EXPECT_EQ(farther->updateCount, before.updateCount);
  EXPECT_EQ(farther->currentEmbedding, before.currentEmbedding);
  EXPECT_EQ(farther->rawEmbeddings.size(), before.rawEmbeddings.size());
  EXPECT_FLOAT_EQ(farther->duration, before.duration + 2.0f);
  // Greater-or-equal, because the clock may not have advanced between two calls this close
  // together.
  EXPECT_GE(farther->updatedAt, before.updatedAt);

  // Too far and too short: refused with a debug line; long enough: speaker 2.
  EXPECT_FALSE(m.assignSpeaker(voice(10), 0.5f));
  EXPECT_EQ(log.count("SpeakerManager", "Audio segment too short (0.5s) to create new speaker"), 1);
  // Exactly 1.0 s is enough, so the minimum is inclusive. The refused call before it used up no
  // id, which is why this speaker gets 2.
  EXPECT_EQ(m.assignSpeaker(voice(10), 1.0f)->id, "2");
  EXPECT_EQ(m.speakerCount(), 2);

  // Wrong length, whatever the speech.
  EXPECT_FALSE(m.assignSpeaker(std::vector<float>(255, 1.0f), 100.0f));
  EXPECT_EQ(log.count("SpeakerManager", "Invalid embedding size: 255"), 1);
  // A threshold of 0 for one call makes every embedding a non-match.
  EXPECT_EQ(m.assignSpeaker(voice(0), 5.0f, 1.0f, 0.0f)->id, "3");
  // The 0 given for the single call must not be written back to the manager's own setting.
  EXPECT_FLOAT_EQ(m.speakerThreshold, 0.84f);
}

// The same distance and threshold are given to both kinds of call, so the results differ just by
// how each treats equality.
TEST(SpeakerManagerAssign, ThresholdsAreStrictForAssignmentInclusiveForLookup) {
  auto m = manager();
  m.assignSpeaker(voice(0), 2.0f);
  m.speakerThreshold = 0.5f;
  // Exactly at the threshold, measured with the manager's own distance.
  const auto query = voice(0, tiltFor(0.5f));
  // Going through acos and cos in float may not give back exactly 0.5. The distance is therefore
  // measured first, with the limit at 2.0, the largest cosine distance, and then used as the
  // threshold, so the comparison below is a true equality.
  const float d = m.findSpeaker(query, 2.0f).distance;
  m.speakerThreshold = d;
  EXPECT_EQ(m.findSpeaker(query).id, "1");
  EXPECT_THAT(m.findMatchingSpeakers(query), ElementsAre(SpeakerManager::MatchingSpeaker{"1", d}));
  // Assignment needs a distance strictly below the threshold, so d against d is no match, and 2.0
  // s of speech suffices to create speaker 2.
  EXPECT_EQ(m.assignSpeaker(query, 2.0f)->id, "2");  // no match: a new speaker
  // Nothing within reach, and a length mismatch, are (none, +inf).
  LogRecorder log;
  auto none = m.findSpeaker(std::vector<float>(10, 1.0f));
  EXPECT_FALSE(none.id);
  EXPECT_EQ(none.distance, kInf);
  // Two speakers are stored by now and the 10-value query is compared with each, which gives one
  // line per speaker.
  EXPECT_EQ(log.count("SpeakerUtilities", "Invalid embeddings: a.count=10, b.count=256"), 2);
  EXPECT_THAT(m.findMatchingSpeakers(voice(50)), IsEmpty());
}

TEST(SpeakerManagerLookup, MatchesSortedAndPredicates) {
  auto m = manager();
  // The farther of the two matches is inserted first, so a result in insertion order would fail
  // the sorting check below.
  m.upsertSpeaker("near", std::nullopt, voice(0, tiltFor(0.1f)), 1, {}, 1, std::nullopt, std::nullopt, false);
  m.upsertSpeaker("nearest", std::nullopt, voice(0, tiltFor(0.05f)), 1, {}, 1, std::nullopt, std::nullopt, false);
  m.upsertSpeaker("far", std::nullopt, voice(100), 8, {}, 1, std::nullopt, std::nullopt, false);
  // The limit of 0.5 admits distances 0.05 and 0.1 and shuts out "far", which is orthogonal to the
  // query at distance 1.
  auto matches = m.findMatchingSpeakers(voice(0), 0.5f);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].id, "nearest");
  EXPECT_EQ(matches[1].id, "near");
  EXPECT_THAT(m.findSpeakers([](const Speaker& s) { return s.duration > 5; }), ElementsAre("far"));
  EXPECT_EQ(m.getSpeakerList().size(), 3u);
  EXPECT_EQ(m.getAllSpeakers().size(), 3u);
  EXPECT_FALSE(m.getSpeaker("absent"));
  EXPECT_TRUE(m.hasSpeaker("far"));
}

// One call serves as insert or update depending on whether the id is stored, and the two paths
// treat the embedding, the permanence flag and the creation time differently.
TEST(SpeakerManagerUpsert, InsertsCountNumericIdsUpdatesKeepWhatTheyMust) {
  LogRecorder log;
  auto m = manager();
  m.assignSpeaker(voice(0), 2.0f);
  m.assignSpeaker(voice(10), 2.0f);
  ASSERT_EQ(m.nextSpeakerId(), 3);
  // Three values are accepted here although assignSpeaker insists on 256. The vector has length 5,
  // so the insert stores {0, 0.6, 0.8}.
  m.upsertSpeaker("7", std::nullopt, {0, 3, 4}, 2, {}, 4, std::nullopt, std::nullopt, false);
  EXPECT_EQ(log.count("SpeakerManager", "Inserted new speaker: 7"), 1);
  auto seven = *m.getSpeaker("7");
  // Without a name, a new record takes its id as the name.
  EXPECT_EQ(seven.name, "7");
  EXPECT_THAT(seven.currentEmbedding, ElementsAre(0, 0.6f, 0.8f));
  EXPECT_EQ(seven.updateCount, 4);
  // Inserting "7" moved the counter past it, so the next created speaker is 8 and not 3.
  EXPECT_EQ(m.assignSpeaker(voice(20), 2.0f)->id, "8");

  m.upsertSpeaker("guest", std::nullopt, voice(30), 1, {}, 1, std::nullopt, std::nullopt, false);
  EXPECT_EQ(m.getSpeaker("guest")->name, "guest");
  // An id that is not a number leaves the counter where speaker 8 put it.
  EXPECT_EQ(m.nextSpeakerId(), 9);

  m.makeSpeakerPermanent("7");
  const auto created = m.getSpeaker("7")->createdAt;
  // The record exists, so the later creation time and the false permanence flag are expected to be
  // ignored, while embedding and duration are replaced: 2 s becomes 9 s, not 11.
  m.upsertSpeaker("7", std::nullopt, {3, 4}, 9, {}, 2, created + std::chrono::hours(1), std::nullopt, false);
  EXPECT_EQ(log.count("SpeakerManager", "Updated existing speaker: 7"), 1);
  auto updated = *m.getSpeaker("7");
  EXPECT_TRUE(updated.isPermanent);
  EXPECT_EQ(updated.name, "7");
  EXPECT_EQ(updated.createdAt, created);
  EXPECT_THAT(updated.currentEmbedding, ElementsAre(3, 4));  // as passed, not normalised
  EXPECT_EQ(updated.duration, 9);
  EXPECT_EQ(m.nextSpeakerId(), 9);

  m.upsertSpeaker(Speaker("10", "Ten", voice(40)));
  // Ids come back ordered as text, which puts "10" before "2".
  EXPECT_THAT(m.speakerIds(), ElementsAre("1", "10", "2", "7", "8", "guest"));
  // The names call returns ids: speaker 10 is called "Ten", yet the two lists are equal.
  EXPECT_EQ(m.getCurrentSpeakerNames(), m.speakerIds());
}

// Seeds one database repeatedly to see what each mode does with an id that is already stored. The
// last argument tells whether permanent records are protected.
TEST(SpeakerManagerSeeding, ModesAndTheirLogs) {
  LogRecorder log;
  auto m = manager();
  Speaker wrongSize("9", "Nine", std::vector<float>(192, 1.0f));
  m.initializeKnownSpeakers({known("1", voice(0)), known("5", voice(10)), known("guest", voice(20)), wrongSize},
                            SpeakerInitializationMode::skip, true);
  EXPECT_EQ(m.speakerCount(), 3);
  // Counting by the shared beginning of the message covers all three accepted records; the next
  // check pins one full line.
  EXPECT_EQ(log.count("SpeakerManager", "Initialized known speaker: "), 3);
  EXPECT_EQ(log.count("SpeakerManager", "Initialized known speaker: 1 with 1 raw embeddings"), 1);
  EXPECT_EQ(log.count("SpeakerManager", "Skipping speaker 9 - invalid embedding size: 192"), 1);
  // The refused record "9" must not influence the counter. The highest accepted number is 5, so
  // the next id is 6, and "guest" plays no part.
  EXPECT_EQ(log.count("SpeakerManager", "Initialized with 3 known speakers, next ID will be: 6"), 1);
  EXPECT_EQ(m.highestSpeakerId(), 5);
  EXPECT_FALSE(m.hasSpeaker("9"));

  // Skip leaves the stored record alone.
  Speaker renamed = known("1", voice(30));
  renamed.name = "Other";
  m.initializeKnownSpeakers({renamed}, SpeakerInitializationMode::skip, true);
  EXPECT_EQ(m.getSpeaker("1")->name, "Known 1");
  EXPECT_EQ(log.count("SpeakerManager", "Speaker 1 is already initialized. Skipping new speaker."), 1);

  // Merge: name taken, durations added, histories joined, counts summed.
  m.initializeKnownSpeakers({renamed}, SpeakerInitializationMode::merge, true);
  auto merged = *m.getSpeaker("1");
  EXPECT_EQ(merged.name, "Other");
  // Each side brings 5 s, one sample and one update, so the sums are 10 s, two samples and a count
  // of 2.
  EXPECT_EQ(merged.duration, 10.0f);
  EXPECT_EQ(merged.rawEmbeddings.size(), 2u);
  EXPECT_EQ(merged.updateCount, 2);
  EXPECT_EQ(log.count("SpeakerManager", "Speaker 1 is already initialized. Merging with old speaker."), 1);

  // A permanent record is kept from merge and overwrite unless told otherwise.
  m.makeSpeakerPermanent("5");
  Speaker incoming = known("5", voice(40));
  m.initializeKnownSpeakers({incoming}, SpeakerInitializationMode::merge, true);
  EXPECT_EQ(log.count("SpeakerManager",
                      "Failed to merge Speaker 5 into Speaker 5 because the existing speaker is permanent. Skipping"),
            1);
  m.initializeKnownSpeakers({incoming}, SpeakerInitializationMode::overwrite, true);
  EXPECT_EQ(log.count("SpeakerManager", "Failed to overwrite Speaker 5 because it is permanent. Skipping"), 1);
  EXPECT_TRUE(m.getSpeaker("5")->isPermanent);
  // With protection off the stored record is replaced whole, including its permanence, because the
  // incoming one is not permanent.
  m.initializeKnownSpeakers({incoming}, SpeakerInitializationMode::overwrite, false);
  EXPECT_EQ(log.count("SpeakerManager", "Speaker 5 is already initialized. Overwriting old speaker."), 1);
  EXPECT_FALSE(m.getSpeaker("5")->isPermanent);
  EXPECT_EQ(m.getSpeaker("5")->currentEmbedding, incoming.currentEmbedding);

  // Reset mode with permanent speakers preserved: kept ids refuse, others join.
  m.makeSpeakerPermanent("guest");
  // Speakers 1 and 5 are not permanent and disappear. "guest" stays, and "3" is added beside it.
  m.initializeKnownSpeakers({known("guest", voice(50)), known("3", voice(60))}, SpeakerInitializationMode::reset,
                            true);
  EXPECT_THAT(m.speakerIds(), ElementsAre("3", "guest"));
  EXPECT_EQ(m.getSpeaker("guest")->name, "Known guest");
}

// Seeding from an incoming list must not set the counters from that list
// alone: the next speaker created would take the id of one already stored
// and replace it.
TEST(SpeakerManagerSeeding, NeverHandsOutAStoredIdOrMovesTheCountersBack) {
  LogRecorder log;
  auto m = manager();
  // Axes 0, 10 and 20 are orthogonal, so each call creates a speaker instead of matching an
  // earlier one.
  for (int k = 0; k < 3; ++k) m.assignSpeaker(voice(static_cast<size_t>(10 * k)), 2.0f);  // ids 1, 2, 3
  const auto stored = *m.getSpeaker("1");

  // An empty list is the sharpest case: a counter worked out from the list alone would start again
  // at 1, although ids 1 to 3 are taken.
  m.initializeKnownSpeakers({}, SpeakerInitializationMode::skip, true);
  EXPECT_EQ(log.count("SpeakerManager", "Initialized with 3 known speakers, next ID will be: 4"), 1);
  m.initializeKnownSpeakers({known("2", voice(100))}, SpeakerInitializationMode::skip, true);
  EXPECT_EQ(m.nextSpeakerId(), 4);

  auto fresh = m.assignSpeaker(voice(120), 2.0f);
  EXPECT_EQ(fresh->id, "4");
  EXPECT_EQ(m.speakerCount(), 4);
  // Had the new speaker been given id 1, this record would now hold its voice.
  EXPECT_EQ(m.getSpeaker("1")->currentEmbedding, stored.currentEmbedding);
  EXPECT_EQ(m.getSpeaker("1")->updateCount, stored.updateCount);

  // Removed numbers are not handed out again by a later seeding either.
  m.removeSpeaker("4", true);
  m.initializeKnownSpeakers({}, SpeakerInitializationMode::merge, true);
  // Speaker 4 is gone, but its number stays used, so the next one is 5.
  EXPECT_EQ(m.assignSpeaker(voice(140), 2.0f)->id, "5");

  // Reset mode may lower them, but only down to what it keeps and seeds.
  m.makeSpeakerPermanent("3");
  m.initializeKnownSpeakers({known("2", voice(100))}, SpeakerInitializationMode::reset, true);
  EXPECT_THAT(m.speakerIds(), ElementsAre("2", "3"));
  // The counter stood at 6. Reset keeps 3 and seeds 2, so the highest remaining number is 3 and
  // the next is 4.
  EXPECT_EQ(m.nextSpeakerId(), 4);
  m.initializeKnownSpeakers({}, SpeakerInitializationMode::reset, false);
  EXPECT_EQ(m.nextSpeakerId(), 1);
  EXPECT_EQ(m.speakerCount(), 0);

  // The largest id leaves no room above it: creation still finds a free id.
  auto top = manager();
  // This id is the maximum of a signed 64-bit integer, so adding one to it would overflow. The
  // seeded id just below it is taken as well.
  top.upsertSpeaker("9223372036854775807", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, false);
  top.initializeKnownSpeakers({known("9223372036854775806", voice(10))}, SpeakerInitializationMode::skip, true);
  auto next = top.assignSpeaker(voice(20), 2.0f);
  ASSERT_TRUE(next);
  // Three records mean that neither of the two large ids was overwritten. Which id the new speaker
  // got is left open.
  EXPECT_EQ(top.speakerCount(), 3);
}

TEST(SpeakerManagerMaintenance, ResetAndPermanence) {
  LogRecorder log;
  auto m = manager();
  // The permanence flag of a seeded record is stored with it, so "3" and "guest" survive the reset
  // and "7" does not.
  m.initializeKnownSpeakers({known("3", voice(0), true), known("guest", voice(10), true), known("7", voice(20))});
  m.reset(true);
  EXPECT_THAT(m.speakerIds(), ElementsAre("3", "guest"));
  // Unlike a removal, a reset lowers the counters: with 7 dropped, the highest kept number is 3.
  EXPECT_EQ(m.nextSpeakerId(), 4);
  EXPECT_EQ(m.highestSpeakerId(), 3);
  EXPECT_EQ(log.count("SpeakerManager", "Speaker database reset"), 1);
  EXPECT_THAT(m.permanentSpeakerIds(), ElementsAre("3", "guest"));
  m.revokePermanence("3");
  EXPECT_THAT(m.permanentSpeakerIds(), ElementsAre("guest"));
  m.makeSpeakerPermanent("nobody");
  m.revokePermanence("nobody");
  EXPECT_EQ(log.count("SpeakerManager", "Failed to mark speaker nobody as permanent (speaker not found)."), 1);
  EXPECT_EQ(log.count("SpeakerManager", "Failed to revoke permanence from speaker nobody (speaker not found)."), 1);
  // Speaker 3 became permanent through seeding, not through makeSpeakerPermanent, so this line
  // must not have been logged.
  EXPECT_EQ(log.count("SpeakerManager", "Marking speaker 3 as permanent."), 0);
  m.resetPermanentFlags();
  EXPECT_THAT(m.permanentSpeakerIds(), IsEmpty());
}

TEST(SpeakerManagerMaintenance, MergeablePairsAndMerges) {
  LogRecorder log;
  auto m = manager();
  // Three identical voices are at distance 0 from one another, which makes 3 × 2 / 2 = 3 pairs.
  m.initializeKnownSpeakers({known("a", voice(0)), known("b", voice(0)), known("c", voice(0))});
  auto pairs = m.findMergeablePairs(0.1f, true);
  ASSERT_EQ(pairs.size(), 3u);
  // The destination is always the speaker met earlier in the database's order.
  const auto order = m.getSpeakerList();
  // A pair names the source first and the destination second. Pairs come out as (0,1), (0,2),
  // (1,2) in database order, so the last one merges order[2] into order[1]. The ids are read from
  // the list because that order is not assumed here.
  EXPECT_EQ(pairs[0], (SpeakerManager::MergeablePair{order[1].id, order[0].id}));
  EXPECT_EQ(pairs[2], (SpeakerManager::MergeablePair{order[2].id, order[1].id}));

  m.makeSpeakerPermanent(order[1].id);
  m.makeSpeakerPermanent(order[2].id);
  pairs = m.findMergeablePairs(0.1f, true);
  // Of the three pairs, the one between the two permanent speakers is dropped. The other two each
  // have one permanent member.
  ASSERT_EQ(pairs.size(), 2u);
  // A permanent second speaker becomes the destination.
  EXPECT_EQ(pairs[0], (SpeakerManager::MergeablePair{order[0].id, order[1].id}));
  EXPECT_EQ(log.count("SpeakerManager", "findMergeablePairs: Skipping " + order[1].id + " and " + order[2].id +
                                            " as both are permanent"),
            1);
  // A distance equal to the threshold is no pair.
  EXPECT_THAT(m.findMergeablePairs(0.0f, false), IsEmpty());

  auto before = m.speakerCount();
  // The log size is kept to show that the three refused merges below are silent as well as without
  // effect.
  const size_t logged = log.entries().size();
  m.mergeSpeaker("a", "a");
  m.mergeSpeaker("a", "nobody");
  m.mergeSpeaker(order[1].id, order[0].id, std::nullopt, true);  // permanent source stops it
  EXPECT_EQ(m.speakerCount(), before);
  EXPECT_EQ(log.entries().size(), logged);

  // Any of a, b and c may have been made permanent above, depending on the database's order, and a
  // permanent source could block the merges that follow.
  m.resetPermanentFlags();
  m.mergeSpeaker("b", "a", std::string("Both"));
  auto a = *m.getSpeaker("a");
  EXPECT_FALSE(m.hasSpeaker("b"));
  EXPECT_EQ(a.name, "Both");
  EXPECT_EQ(a.duration, 10.0f);
  EXPECT_EQ(a.rawEmbeddings.size(), 2u);
  EXPECT_EQ(a.updateCount, 2);
  m.mergeSpeaker("c", "a");
  // Without a new name the destination keeps its own, not that of the source, "Known c".
  EXPECT_EQ(m.getSpeaker("a")->name, "Both");
}

TEST(SpeakerManagerMaintenance, Removals) {
  LogRecorder log;
  auto m = manager();
  m.initializeKnownSpeakers({known("1", voice(0), true), known("2", voice(10)), known("3", voice(20))});
  m.removeSpeaker("1", true);
  EXPECT_EQ(log.count("SpeakerManager", "Failed to remove speaker: 1 (Speaker is permanent)"), 1);
  m.removeSpeaker("9", true);
  EXPECT_EQ(log.count("SpeakerManager", "Failed to remove speaker: 9 (Speaker not found)"), 1);
  m.removeSpeaker("2", true);
  EXPECT_EQ(log.count("SpeakerManager", "Removing speaker: 2"), 1);

  // Speakers 1 and 3 are left, and the predicate says yes to both. Speaker 1 stays through its
  // permanence alone.
  std::atomic<int> calls = 0;
  m.removeSpeakers([&](const Speaker&) {
    ++calls;
    return true;
  });
  EXPECT_EQ(calls, 2);  // asked about the permanent one too
  EXPECT_THAT(m.speakerIds(), ElementsAre("1"));
  EXPECT_EQ(log.count("SpeakerManager", "Removing speaker 3 based on predicate"), 1);

  // The last update is set two hours back, 7200 s, which exceeds the 3600 s limit below.
  m.upsertSpeaker("old", std::nullopt, voice(30), 1, {}, 1, std::nullopt,
                  std::chrono::system_clock::now() - std::chrono::hours(2), false);
  m.removeSpeakersInactive(3600.0, true);
  EXPECT_THAT(m.speakerIds(), ElementsAre("1"));
  EXPECT_EQ(log.count("SpeakerManager", "Removing speaker old due to inactivity"), 1);
  // This overload takes a point in time. A cut-off in the future makes every record inactive, so
  // here it is the permanence flag that saves speaker 1.
  m.removeSpeakersInactive(std::chrono::system_clock::now() + std::chrono::seconds(1), true);
  EXPECT_THAT(m.speakerIds(), ElementsAre("1"));
  m.removeSpeakersInactive(0.0, false);
  EXPECT_EQ(m.speakerCount(), 0);
  // Speaker 3 was the highest number ever stored, so the next id stays 4 even with the database
  // empty.
  EXPECT_EQ(m.nextSpeakerId(), 4);  // removals never lower the counters
}

// The three refusals come first and must leave the sample in place, since the successful move
// afterwards uses the same one.
TEST(SpeakerManagerMaintenance, ReassignSegmentMovesOneSampleOnly) {
  LogRecorder log;
  auto m = manager();
  m.initializeKnownSpeakers({known("1", voice(0)), known("2", voice(10))});
  const auto from = *m.getSpeaker("1");
  const auto sample = from.rawEmbeddings[0].segmentId;

  EXPECT_FALSE(m.reassignSegment(sample, "1", "9"));
  EXPECT_EQ(log.count("SpeakerManager", "One or both speakers not found: from=1, to=9"), 1);
  const auto stranger = DiarizerUUID::random();
  EXPECT_FALSE(m.reassignSegment(stranger, "1", "2"));
  EXPECT_EQ(log.count("SpeakerManager", "Segment " + stranger.uuidString() + " not found in speaker 1"), 1);
  EXPECT_FALSE(m.reassignSegment(sample, "1", "1"));
  EXPECT_EQ(m.getSpeaker("1")->rawEmbeddings.size(), 1u);

  EXPECT_TRUE(m.reassignSegment(sample, "1", "2"));
  EXPECT_EQ(log.count("SpeakerManager", "Reassigned segment " + sample.uuidString() + " from 1 to 2"), 1);
  auto a = *m.getSpeaker("1"), b = *m.getSpeaker("2");
  // The source loses its sole sample. With no history to average, its embedding stays as it was,
  // and its duration and update time do not follow the sample either.
  EXPECT_TRUE(a.rawEmbeddings.empty());
  ASSERT_EQ(b.rawEmbeddings.size(), 2u);
  EXPECT_EQ(b.rawEmbeddings.back().segmentId, sample);
  EXPECT_EQ(a.currentEmbedding, from.currentEmbedding);
  EXPECT_EQ(a.duration, from.duration);
  EXPECT_EQ(a.updatedAt, from.updatedAt);
}

TEST(SpeakerManagerMaintenance, GlobalStats) {
  LogRecorder log;
  auto m = manager();
  EXPECT_EQ(m.getGlobalSpeakerStats(), SpeakerManager::GlobalStats{});
  // An empty database returns the default totals without writing the statistics line.
  EXPECT_TRUE(log.messages("SpeakerManager").empty());
  Speaker a = known("1", voice(0));
  // 30 and 10 updates average 20 per speaker. The log line reports this as 2.00, while the
  // returned confidence is limited to 1.0.
  a.updateCount = 30;
  Speaker b("2", "B", voice(10), 2.5f);
  b.updateCount = 10;
  m.initializeKnownSpeakers({a, b});
  const auto stats = m.getGlobalSpeakerStats();
  EXPECT_EQ(stats.totalSpeakers, 2);
  EXPECT_FLOAT_EQ(stats.totalDuration, 7.5f);
  EXPECT_EQ(stats.averageConfidence, 1.0f);
  // Speaker b was built without any sample, so one of the two counts as having history.
  EXPECT_EQ(stats.speakersWithHistory, 1);
  EXPECT_EQ(log.count("SpeakerManager", "Global stats - Speakers: 2, Duration: 7.5s, Avg confidence: 2.00, With history: 1"),
            1);
}

// Maintenance keeps the totals and histories consistent: nothing is lost or
// counted twice across merges, prunes and renames.
TEST(SpeakerManagerMaintenance, CountsAndHistoriesStayConsistent) {
  auto m = manager();
  std::mt19937 rng(3);
  // Noise of 0.05 on 256 values has a length of about 0.05 × 16 = 0.8 against a voice of length 3.
  // Two samples of one voice are thus roughly 0.07 apart, well below 0.56, and each call refines
  // its speaker.
  std::normal_distribution<float> jitter(0, 0.05f);
  for (int i = 0; i < 40; ++i) {
    // i % 4 selects axis 0, 20, 40 or 60, which become speakers 1 to 4 with ten segments each.
    auto e = voice(static_cast<size_t>(20 * (i % 4)));
    for (auto& v : e) v += jitter(rng);
    m.assignSpeaker(e, 1.5f);
  }
  auto totals = [&] {
    float duration = 0;
    size_t history = 0;
    int64_t updates = 0;
    for (const auto& s : m.getSpeakerList()) {
      duration += s.duration;
      history += s.rawEmbeddings.size();
      updates += s.updateCount;
    }
    return std::tuple(duration, history, updates);
  };
  ASSERT_EQ(m.speakerCount(), 4);
  const auto [duration, history, updates] = totals();
  // 40 segments of 1.5 s.
  EXPECT_FLOAT_EQ(duration, 60.0f);

  m.mergeSpeaker("2", "1", std::string("Host"));
  // Writes speaker 1's own values back under another name. As an update replaces and does not add,
  // the totals must stay as they were after the merge.
  m.upsertSpeaker("1", std::string("Renamed host"), m.getSpeaker("1")->currentEmbedding, m.getSpeaker("1")->duration,
                  m.getSpeaker("1")->rawEmbeddings, m.getSpeaker("1")->updateCount, std::nullopt, std::nullopt, false);
  const auto [d2, h2, u2] = totals();
  EXPECT_FLOAT_EQ(d2, duration);
  EXPECT_EQ(h2, history);
  EXPECT_EQ(u2, updates);
  EXPECT_EQ(m.getSpeaker("1")->name, "Renamed host");

  // Read before the removal, since the record cannot be looked up afterwards.
  const auto prunedDuration = m.getSpeaker("4")->duration;
  m.removeSpeakers([](const Speaker& s) { return s.id == "4"; });
  EXPECT_FLOAT_EQ(std::get<0>(totals()), duration - prunedDuration);
  EXPECT_EQ(m.getGlobalSpeakerStats().totalSpeakers, 2);
  EXPECT_EQ(m.assignSpeaker(voice(200), 2.0f)->id, "5");
}

// The owner changes its database on one thread while others read snapshots
// it handed out; the copies share nothing mutable (run under TSan).
TEST(SpeakerManagerConcurrency, SnapshotsAreIndependentOfTheOwner) {
  auto owner = manager();
  std::mutex latestMutex;
  // Readers share an immutable copy through a pointer. The mutex guards that pointer, not the
  // database, which belongs to this thread alone.
  auto latest = std::make_shared<const SpeakerManager>(owner);
  std::atomic<bool> done = false;
  std::vector<std::thread> readers;
  std::atomic<int64_t> reads = 0;
  for (int r = 0; r < 3; ++r) {
    // r is captured by value because the loop variable changes and ends while the thread is still
    // running.
    readers.emplace_back([&, r] {
      while (!done.load()) {
        std::shared_ptr<const SpeakerManager> snapshot;
        {
          // The lock lasts just long enough to copy the pointer. The reference taken here keeps
          // the snapshot alive after the owner publishes a newer one.
          std::lock_guard lock(latestMutex);
          snapshot = latest;
        }
        auto copy = *snapshot;  // a reader may also mutate its own copy
        copy.assignSpeaker(voice(static_cast<size_t>(r)), 2.0f);
        // Several readers may call these on the same snapshot at once without a lock, so the const
        // methods must not write to shared state.
        snapshot->findMatchingSpeakers(voice(0), 1.0f);
        snapshot->getGlobalSpeakerStats();
        snapshot->findSpeakers([](const Speaker& s) { return s.duration > 1; });
        ++reads;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The first 50 rounds use distinct orthogonal axes and at least 1.0 s, so they create
    // speakers; later rounds mostly match those again.
    owner.assignSpeaker(voice(static_cast<size_t>(i % 50)), 1.0f + static_cast<float>(i % 3));
    // In round 0 speaker 2 does not exist yet, and later it has already been merged. Such calls do
    // nothing.
    if (i % 7 == 0) owner.mergeSpeaker("2", "1");
    if (i % 11 == 0) owner.removeSpeakersInactive(3600.0, true);
    std::lock_guard lock(latestMutex);
    latest = std::make_shared<const SpeakerManager>(owner);
  }
  while (reads.load() < 30) std::this_thread::yield();
  // Set after at least 30 reads, so the readers have done real work even if the owner's loop
  // finishes first.
  done = true;
  // The threads use local variables by reference, so they must end before this function returns.
  for (auto& t : readers) t.join();
  // Each round publishes after its last change, so the final snapshot matches the owner.
  EXPECT_EQ(latest->speakerCount(), owner.speakerCount());
}

}  // namespace speaker_manager_test
}  // namespace voxlet
