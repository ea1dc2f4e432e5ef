// The stateless speaker helpers: distances with their guards, validation, the
// assignment decision table, closest-speaker search, creation, blended
// updates and the plain-array history operations.
#include "voxlet/diarizer/clustering/speaker_utilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"

namespace voxlet {
namespace speaker_utilities_test {

using namespace SpeakerUtilities;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;
using testing::LogRecorder;

constexpr float kUtilitiesInf = std::numeric_limits<float>::infinity();

// A vector of `n` zeros with `scale` at index `i`, which must be below `n`. Distinct axes are
// orthogonal, so their expected distance is exactly 1.
std::vector<float> unitAxis(size_t i, size_t n = 3, float scale = 1.0f) {
  std::vector<float> v(n, 0.0f);
  v[i] = scale;
  return v;
}

// Builds entries in ascending time, one unit apart, so the oldest sits at index 0. The directions
// cycle through the three axes and the ids are random, so tests identify entries by the ids they
// read back.
std::vector<RawEmbedding> history(int count, double firstTime = 0) {
  std::vector<RawEmbedding> h;
  for (int i = 0; i < count; ++i) h.emplace_back(DiarizerUUID::random(), unitAxis(static_cast<size_t>(i % 3)), timeFromReferenceDate(firstTime + i));
  return h;
}

TEST(CosineDistance, RangeShortcutAndGuards) {
  LogRecorder log;
  const std::vector<float> v{0.3f, -1.2f, 2.0f};
  // The squared norm of `v` is 5.53, far outside the unit tolerance, so this pair takes the branch
  // that divides by both norms.
  EXPECT_NEAR(cosineDistance(v, v), 0.0f, 1e-6);
  EXPECT_NEAR(cosineDistance(v, {-0.3f, 1.2f, -2.0f}), 2.0f, 1e-6);
  EXPECT_FLOAT_EQ(cosineDistance(unitAxis(0), unitAxis(1)), 1.0f);
  // A similarity one rounding step above 1 is clamped to distance 0.
  const std::vector<float> unit{1.0000001f, 0, 0};
  EXPECT_EQ(cosineDistance(unit, unit), 0.0f);
  // Squared norms 1.0005 and 0.9995 count as unit length: the plain dot product.
  const std::vector<float> a{std::sqrt(1.0005f), 0}, b{std::sqrt(0.9995f), 0};
  EXPECT_FLOAT_EQ(cosineDistance(a, b), 1.0f - a[0] * b[0]);
  // The product of the lengths is about 0.99999987, leaving a tiny distance. Dividing by the norms
  // would have given 0, so a nonzero result shows that the shortcut was taken.
  EXPECT_NE(cosineDistance(a, b), 0.0f);

  // Equal sizes alone must not let an empty pair through.
  EXPECT_EQ(cosineDistance({}, {}), kUtilitiesInf);
  EXPECT_EQ(cosineDistance({1, 2, 3}, {1, 2, 3, 4}), kUtilitiesInf);
  EXPECT_EQ(log.count("SpeakerUtilities", "Invalid embeddings: a.count=0, b.count=0"), 1);
  EXPECT_EQ(log.count("SpeakerUtilities", "Invalid embeddings: a.count=3, b.count=4"), 1);
  EXPECT_EQ(cosineDistance({0, 0, 0}, v), kUtilitiesInf);
  EXPECT_EQ(cosineDistance(v, {0, 0, 0}), kUtilitiesInf);
  // One warning for each operand position: the guard covers the query and the other vector.
  EXPECT_EQ(log.count("SpeakerUtilities", "Zero magnitude embedding detected"), 2);
}

TEST(ValidateEmbedding, MagnitudeAndFiniteness) {
  LogRecorder log;
  EXPECT_FALSE(validateEmbedding({}));
  EXPECT_EQ(log.count("SpeakerUtilities", "Empty embedding"), 1);
  EXPECT_FALSE(validateEmbedding({0.1f}, 0.1f));  // equal magnitude fails
  EXPECT_EQ(log.count("SpeakerUtilities", "Low magnitude embedding: 0.1"), 1);
  EXPECT_FALSE(validateEmbedding({1, std::nanf("")}));  // its magnitude is not a number
  EXPECT_EQ(log.count("SpeakerUtilities", "Low magnitude embedding: nan"), 1);
  // Unlike NaN, infinity clears the magnitude threshold and reaches the element scan, hence the
  // different message.
  EXPECT_FALSE(validateEmbedding({1, kUtilitiesInf}));
  EXPECT_EQ(log.count("SpeakerUtilities", "Embedding contains NaN or Inf"), 1);
  // Relies on the default minimum of 0.1.
  EXPECT_TRUE(validateEmbedding({0.2f}));
}

TEST(ShouldAssignSpeaker, DesktopPresetTable) {
  EXPECT_EQ(AssignmentConfig::current, AssignmentConfig::macOS);
  struct Case {
    float distance, duration;
    bool assign, update;
    const char* reason;
  };
  // The rows sit on both sides of the macOS limits: 0.65 to assign, 0.45 to update, 4.0 for a
  // speaker and 1.0 for a segment. Exactly 0.65 is too far, while a duration of exactly 1.0 is
  // long enough to assign but too short to update.
  const Case cases[] = {
      {0.1f, 0.5f, true, false, "Very high confidence match"},
      {0.1f, 5.0f, true, true, "Very high confidence match"},
      {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
      {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
      {0.4f, 2.0f, true, false, "Sufficient confidence and duration"},
      {0.5f, 0.5f, false, false, "Duration too short"},
      {0.7f, 10.0f, false, false, "Distance too far"},
      {0.65f, 10.0f, false, false, "Distance too far"},
      {0.2f, 0.5f, false, false, "Duration too short"},  // exactly 0.2 goes to the second rule
      {0.3f, 1.0f, true, false, "Sufficient confidence and duration"},
  };
  for (const auto& c : cases) {
    const auto d = shouldAssignSpeaker(c.distance, c.duration, AssignmentConfig::macOS);
    EXPECT_EQ(d.shouldAssign, c.assign) << c.distance << " " << c.duration;
    EXPECT_EQ(d.shouldUpdate, c.update) << c.distance << " " << c.duration;
    EXPECT_EQ(d.reason, c.reason) << c.distance << " " << c.duration;
    EXPECT_FLOAT_EQ(d.confidence, 1.0f - c.distance);
  }
  // A distance of 0.6 would pass the macOS limit of 0.65 but exceeds the iOS limit of 0.55.
  EXPECT_FALSE(shouldAssignSpeaker(0.6f, 5.0f, AssignmentConfig::iOS).shouldAssign);
}

TEST(FindClosestSpeaker, FirstOfEqualsAndNeverAnUnusableCandidate) {
  // Both candidates make the same 45-degree angle with the first axis, so their distances tie at
  // about 0.293 and list order decides.
  const std::vector<Speaker> equal{Speaker("a", std::nullopt, {1, 1, 0}), Speaker("b", std::nullopt, {1, 0, 1})};
  auto found = findClosestSpeaker(unitAxis(0), equal);
  ASSERT_TRUE(found.speaker);
  EXPECT_EQ(found.speaker->id, "a");
  EXPECT_NEAR(found.distance, 1 - std::sqrt(0.5f), 1e-6);

  LogRecorder log;
  // The two-element candidate can't be compared with a three-element query; its infinite distance
  // must not make it the winner.
  auto none = findClosestSpeaker(unitAxis(0), {Speaker("c", std::nullopt, {1, 0})});
  EXPECT_FALSE(none.speaker);
  EXPECT_EQ(none.distance, kUtilitiesInf);
  EXPECT_FALSE(findClosestSpeaker(unitAxis(0), {}).speaker);
}

TEST(CreateSpeaker, ValidatesDurationAndEmbedding) {
  LogRecorder log;
  // The preset is passed explicitly because the expected message contains its minimum of 4.0.
  auto failure = validateSpeakerCreation("4", std::nullopt, 3.5f, unitAxis(0), AssignmentConfig::macOS);
  ASSERT_TRUE(std::holds_alternative<SpeakerCreationFailure>(failure));
  EXPECT_EQ(std::get<SpeakerCreationFailure>(failure).reason, "Duration 3.5 < minimum 4.0");
  EXPECT_EQ(log.count("SpeakerUtilities", "Failed to create speaker"), 0);  // validation itself only returns
  EXPECT_FALSE(createSpeaker("4", std::nullopt, 3.5f, unitAxis(0), AssignmentConfig::macOS));
  EXPECT_EQ(log.count("SpeakerUtilities", "Failed to create speaker: Duration 3.5 < minimum 4.0"), 1);
  // The duration passes this time, so the failure comes from the magnitude 0.01, below the
  // required 0.1.
  EXPECT_FALSE(createSpeaker("4", std::nullopt, 5.0f, {0.01f, 0, 0}));
  EXPECT_EQ(log.count("SpeakerUtilities", "Failed to create speaker: Invalid embedding: failed quality checks"), 1);

  auto speaker = createSpeaker("4", std::nullopt, 5.0f, {0, 3, 4});
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->name, "Speaker 4");
  // The input {0,3,4} has length 5, so the stored embedding is each element divided by 5.
  EXPECT_THAT(speaker->currentEmbedding, ElementsAre(0, 0.6f, 0.8f));
  EXPECT_EQ(speaker->duration, 5.0f);
  EXPECT_EQ(speaker->updateCount, 1);
  EXPECT_TRUE(speaker->rawEmbeddings.empty());
  EXPECT_FALSE(speaker->isPermanent);
  // A duration exactly at the minimum of 4.0 is accepted, and a given name replaces the default
  // one.
  EXPECT_EQ(createSpeaker("5", std::string("Ada"), 4.0f, unitAxis(1))->name, "Ada");
}

TEST(UpdateEmbedding, AlphaWeighsTheOldDirection) {
  // The inputs have lengths 2 and 5 on different axes, so a blend that forgot to normalise them
  // first would miss the even split expected at 0.5 below.
  EXPECT_THAT(*updateEmbedding({2, 0, 0}, {0, 5, 0}, 1.0f), Pointwise(FloatNear(1e-6), unitAxis(0)));
  EXPECT_THAT(*updateEmbedding({2, 0, 0}, {0, 5, 0}, 0.0f), Pointwise(FloatNear(1e-6), unitAxis(1)));
  EXPECT_THAT(*updateEmbedding({2, 0, 0}, {0, 5, 0}, 0.5f),
              Pointwise(FloatNear(1e-6), std::vector<float>{std::sqrt(0.5f), std::sqrt(0.5f), 0}));
  LogRecorder log;
  EXPECT_FALSE(updateEmbedding({}, unitAxis(0), 0.5f));
  EXPECT_FALSE(updateEmbedding({1, 0}, unitAxis(0), 0.5f));
  EXPECT_FALSE(updateEmbedding(unitAxis(0), {0.01f, 0, 0}, 0.5f));
  // One line for each rejected call: empty current embedding, mismatched lengths, and a new
  // embedding that is too weak.
  EXPECT_EQ(log.count("SpeakerUtilities", "Invalid embeddings for update"), 3);
}

TEST(HistoryArrays, AddRemoveAndCapacity) {
  const auto id = DiarizerUUID::random();
  const auto now = std::chrono::system_clock::now();
  auto one = addRawEmbedding({}, id, {0, 0, 2}, now, 50);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->updated.size(), 1u);
  EXPECT_FALSE(one->shouldRecalculate);
  // `addRawEmbedding` hands the vector over unscaled, so the unit length seen here comes from
  // `RawEmbedding` itself.
  EXPECT_THAT(one->updated[0].embedding, ElementsAre(0, 0, 1));
  // The flag depends on the entries already present: one gives false, two give true.
  EXPECT_FALSE(addRawEmbedding(history(1), id, unitAxis(0), now, 50)->shouldRecalculate);
  EXPECT_TRUE(addRawEmbedding(history(2), id, unitAxis(0), now, 50)->shouldRecalculate);
  const auto full = history(50);
  auto capped = addRawEmbedding(full, id, unitAxis(0), now, 50);
  EXPECT_EQ(capped->updated.size(), 50u);
  // Adding to a full history drops index 0, so the former second entry moves to the front and the
  // size stays at 50.
  EXPECT_EQ(capped->updated.front().segmentId, full[1].segmentId);
  EXPECT_EQ(capped->updated.back().segmentId, id);
  // The source history must be untouched, since the function edits a copy.
  EXPECT_EQ(full.size(), 50u);

  LogRecorder log;
  EXPECT_FALSE(addRawEmbedding(full, id, {0.01f, 0, 0}, now, 50));
  EXPECT_EQ(log.count("SpeakerUtilities", "Invalid embedding for segment " + id.uuidString()), 1);

  const auto single = history(1);
  auto removedOnly = removeRawEmbedding(single, single[0].segmentId);
  EXPECT_TRUE(removedOnly.updated.empty());
  ASSERT_TRUE(removedOnly.removed);
  // Nothing is left to recalculate from once the single entry is gone, even though the removal
  // succeeded.
  EXPECT_FALSE(removedOnly.shouldRecalculate);
  // An unknown id returns the history as it was, with no removed entry.
  auto absent = removeRawEmbedding(single, DiarizerUUID::random());
  EXPECT_EQ(absent.updated.size(), 1u);
  EXPECT_FALSE(absent.removed);
  EXPECT_FALSE(absent.shouldRecalculate);
}

TEST(UpdateSpeakerWithSegment, GatesAndPartialResults) {
  LogRecorder log;
  EXPECT_FALSE(updateSpeakerWithSegment(unitAxis(0), {}, 3.0f, 0.5f, unitAxis(1), DiarizerUUID::random(), 0.9f, 1.0f));
  // A segment that is too short is refused before validation, so it leaves no log line.
  EXPECT_TRUE(log.entries().empty());

  // An empty main embedding makes the blend fail, but the rest of the update still goes through: 2
  // + 1 entries and a duration of 3 + 2.
  auto result = updateSpeakerWithSegment({}, history(2), 3.0f, 2.0f, {0, 4, 0}, DiarizerUUID::random(), 0.9f, 1.0f);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->updatedMainEmbedding);
  EXPECT_EQ(log.count("SpeakerUtilities", "Invalid embeddings for update"), 1);
  EXPECT_EQ(result->updatedRawEmbeddings.size(), 3u);
  EXPECT_EQ(result->updatedDuration, 5.0f);
  EXPECT_TRUE(result->shouldRecalculate);

  // The segment is scaled to unit length before blending, so its length of 4 doesn't outweigh the
  // main embedding.
  auto blended = updateSpeakerWithSegment(unitAxis(0), {}, 0, 2.0f, {0, 4, 0}, DiarizerUUID::random(), 0.5f, 1.0f);
  EXPECT_THAT(*blended->updatedMainEmbedding,
              Pointwise(FloatNear(1e-6), std::vector<float>{std::sqrt(0.5f), std::sqrt(0.5f), 0}));
}

TEST(MergeSpeakers, CapacityOrderAndMean) {
  // The times run from 0 to 29 and from 100 to 129. The newest 50 are all of `second` plus times
  // 29 down to 10 of `first`, which puts `first[10]` last.
  auto first = history(30, 0), second = history(30, 100);
  auto merged = mergeSpeakers(first, 1.0f, second, 2.0f, 50);
  ASSERT_EQ(merged.mergedRaw.size(), 50u);
  EXPECT_EQ(merged.mergedRaw.front().segmentId, second.back().segmentId);  // newest first
  EXPECT_EQ(merged.mergedRaw.back().segmentId, first[10].segmentId);
  // Durations add up in full, although ten entries were dropped.
  EXPECT_EQ(merged.mergedDuration, 3.0f);
  EXPECT_TRUE(merged.newMainEmbedding);

  // Forty entries fit under the cap, so no sorting takes place: the first history keeps its
  // ascending order from time 50, and the second follows at index 20.
  auto kept = mergeSpeakers(history(20, 50), 0, history(20, 0), 0, 50);
  ASSERT_EQ(kept.mergedRaw.size(), 40u);
  EXPECT_EQ(kept.mergedRaw[0].timestamp, timeFromReferenceDate(50));
  EXPECT_EQ(kept.mergedRaw[20].timestamp, timeFromReferenceDate(0));

  // With a capacity of 0 no entry survives, so there is no mean to return.
  auto empty = mergeSpeakers(first, 1.0f, second, 1.0f, 0);
  EXPECT_TRUE(empty.mergedRaw.empty());
  EXPECT_FALSE(empty.newMainEmbedding);
}

TEST(AverageEmbeddings, MeanOfTheFirstLength) {
  EXPECT_THAT(*averageEmbeddings({{1, 0}, {0, 1}}), Pointwise(FloatNear(1e-6), std::vector<float>{0.70710677f, 0.70710677f}));
  // The three-element vector differs in length from the first one and is left out, so the mean is
  // the first vector alone.
  EXPECT_THAT(*averageEmbeddings({{1, 0}, {0, 1, 0}}), ElementsAre(1, 0));
  EXPECT_FALSE(averageEmbeddings({}));
  // The first vector sets the expected length; when it is empty the result is nothing, even with a
  // usable vector after it.
  EXPECT_FALSE(averageEmbeddings({{}, {1}}));
}

}  // namespace speaker_utilities_test
}  // namespace voxlet
