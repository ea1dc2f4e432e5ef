// The speaker record: creation, the energy gate, the bounded history, the
// blended update, removal, merging, the snapshot and the JSON form.
#include "voxlet/diarizer/clustering/speaker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

// i must be below n. The scale is also the vector's length, which the energy tests use to place a
// vector below the gate.
std::vector<float> axis(size_t i, size_t n = 4, float scale = 1.0f) {
  std::vector<float> v(n, 0.0f);
  v[i] = scale;
  return v;
}

SpeakerTime at(double seconds) { return timeFromReferenceDate(seconds); }

// Each call draws a new random segment id, so a test that needs to find an entry again has to keep
// the returned value.
RawEmbedding entry(std::vector<float> e, double time = 0) { return RawEmbedding(DiarizerUUID::random(), e, at(time)); }

TEST(SpeakerRecord, CreationNormalisesAndFillsDefaults) {
  const auto before = std::chrono::system_clock::now();
  // {3, 4} has length 5, so the stored embedding is {0.6, 0.8}.
  Speaker anonymous(std::nullopt, std::nullopt, {3, 4});
  EXPECT_EQ(anonymous.id.size(), 36u);
  EXPECT_TRUE(DiarizerUUID::fromString(anonymous.id));
  EXPECT_EQ(anonymous.id, DiarizerUUID::fromString(anonymous.id)->uuidString());  // upper case
  EXPECT_EQ(anonymous.name, anonymous.id);
  EXPECT_THAT(anonymous.currentEmbedding, ElementsAre(0.6f, 0.8f));
  EXPECT_EQ(anonymous.duration, 0);
  EXPECT_EQ(anonymous.updateCount, 1);
  EXPECT_TRUE(anonymous.rawEmbeddings.empty());
  EXPECT_FALSE(anonymous.isPermanent);
  EXPECT_GE(anonymous.createdAt, before);
  EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);

  // A zero vector has no direction to scale to, and must stay zero instead of turning into NaN
  // through a division by 0.
  Speaker named("7", std::nullopt, {0, 0}, 2.5f, at(10), std::nullopt, true);
  EXPECT_EQ(named.name, "7");
  EXPECT_THAT(named.currentEmbedding, ElementsAre(0, 0));
  EXPECT_EQ(named.createdAt, at(10));
  // The omitted update time becomes the current time, not the creation time passed beside it.
  EXPECT_GE(named.updatedAt, before);
  EXPECT_TRUE(named.isPermanent);
  // Equality and hashing are the id's alone.
  Speaker other("7", "Someone", {1, 0});
  EXPECT_EQ(named, other);
  EXPECT_EQ(std::hash<Speaker>()(named), std::hash<Speaker>()(other));
}

TEST(SpeakerRecord, LowEnergyEmbeddingsChangeNothing) {
  Speaker s("1", "A", {1, 0, 0, 0}, 1.0f, at(0), at(0));
  s.addRawEmbedding(entry(axis(1)));
  const auto snapshot = s;
  // The weak inputs are empty, all zero, and two short vectors. The longest has a sum of squares
  // of 0.0999² ≈ 0.00998, just under 0.01.
  for (const auto& weak : {std::vector<float>{}, std::vector<float>(4, 0.0f), axis(2, 4, 0.0999f), axis(2, 4, 0.05f)}) {
    s.updateMainEmbedding(3.0f, weak, DiarizerUUID::random(), 0.9f);
    // stored() keeps the values unscaled, so the small length is what the gate gets to see.
    s.addRawEmbedding(RawEmbedding::stored(DiarizerUUID::random(), weak, at(5)));
    EXPECT_EQ(s.rawEmbeddings.size(), 1u);
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_EQ(s.duration, 1.0f);
    EXPECT_EQ(s.updatedAt, snapshot.updatedAt);
    EXPECT_EQ(s.currentEmbedding, snapshot.currentEmbedding);
  }
}

TEST(SpeakerRecord, HistoryIsCappedOneEntryAtATime) {
  Speaker s("1", "A", axis(0));
  // Fills the history exactly to its cap of 50, so the next add is the first one that has to drop
  // an entry.
  for (int i = 0; i < 50; ++i) s.addRawEmbedding(entry(axis(i % 4), i));
  ASSERT_EQ(s.rawEmbeddings.size(), 50u);
  const auto second = s.rawEmbeddings[1].segmentId;
  const auto added = entry(axis(3), 99);
  s.addRawEmbedding(added);
  EXPECT_EQ(s.rawEmbeddings.size(), 50u);
  // The entry at the front goes, so the former second one moves up.
  EXPECT_EQ(s.rawEmbeddings.front().segmentId, second);
  EXPECT_EQ(s.rawEmbeddings.back().segmentId, added.segmentId);

  // A longer history set directly loses only its first entry per add.
  std::vector<RawEmbedding> long_(60, entry(axis(0)));
  s.rawEmbeddings = long_;
  s.addRawEmbedding(entry(axis(1)));
  // 60 plus the new entry minus one dropped is 60: an overlong history is not cut down to 50.
  EXPECT_EQ(s.rawEmbeddings.size(), 60u);
}

TEST(SpeakerRecord, MeanUsesOnlyEntriesOfTheFirstEntrysLength) {
  Speaker s("1", "A", {1, 0});
  // The first entry has three values, so the two-value one is left out. The mean of the others is
  // (0, 0.5, 0.5), which normalises to (0, 0.707, 0.707).
  s.rawEmbeddings = {RawEmbedding::stored(DiarizerUUID::random(), {0, 1, 0}, at(0)),
                     RawEmbedding::stored(DiarizerUUID::random(), {1, 0}, at(0)),
                     RawEmbedding::stored(DiarizerUUID::random(), {0, 0, 1}, at(0))};
  s.recalculateMainEmbedding();
  EXPECT_THAT(s.currentEmbedding, Pointwise(FloatNear(1e-6), std::vector<float>{0, std::sqrt(0.5f), std::sqrt(0.5f)}));
  // The entry left out of the mean is still kept in the history.
  EXPECT_EQ(s.rawEmbeddings.size(), 3u);
}

TEST(SpeakerRecord, UpdateBlendsHistoryMeanWithTheNewSegment) {
  // First update of a fresh record: the creation embedding does not count.
  Speaker fresh("1", "A", axis(0));
  // The history holds just the new segment, so mean and segment are the same direction and the
  // blend gives axis 1, with nothing left of axis 0.
  fresh.updateMainEmbedding(2.0f, axis(1, 4, 5.0f), DiarizerUUID::random(), 0.9f);
  EXPECT_THAT(fresh.currentEmbedding, Pointwise(FloatNear(1e-6), axis(1)));
  EXPECT_EQ(fresh.updateCount, 2);
  EXPECT_EQ(fresh.duration, 2.0f);
  ASSERT_EQ(fresh.rawEmbeddings.size(), 1u);
  EXPECT_THAT(fresh.rawEmbeddings[0].embedding, Pointwise(FloatNear(1e-6), axis(1)));

  // Second: mean of (e1, e0) is (1,1)/√2; blended 0.9 × that + 0.1 × e0.
  fresh.updateMainEmbedding(1.0f, axis(0, 4, 3.0f), DiarizerUUID::random(), 0.9f);
  // In numbers, h is about 0.636 and the blend (0.736, 0.636). Its length is 0.973, so the result
  // is about (0.757, 0.654). The new segment counts twice: within the mean and as the 0.1 share.
  const float h = 0.9f / std::sqrt(2.0f);
  const float norm = std::sqrt((h + 0.1f) * (h + 0.1f) + h * h);
  EXPECT_THAT(fresh.currentEmbedding,
              Pointwise(FloatNear(1e-5), std::vector<float>{(h + 0.1f) / norm, h / norm, 0, 0}));
  EXPECT_EQ(fresh.updateCount, 3);
  EXPECT_EQ(fresh.duration, 3.0f);

  // A history whose first entry has another length: appended, mean of the
  // first length kept, blend skipped, counters still move.
  Speaker mixed("2", "B", {1, 0});
  mixed.rawEmbeddings = {RawEmbedding::stored(DiarizerUUID::random(), {0, 1}, at(0))};
  mixed.updateMainEmbedding(1.5f, axis(2), DiarizerUUID::random(), 0.5f);
  // The new segment has four values against the first entry's two, so the mean rests on {0, 1}
  // alone.
  EXPECT_THAT(mixed.currentEmbedding, ElementsAre(0, 1));
  EXPECT_EQ(mixed.rawEmbeddings.size(), 2u);
  EXPECT_EQ(mixed.updateCount, 2);
  EXPECT_EQ(mixed.duration, 1.5f);
}

TEST(SpeakerRecord, RemovingEntries) {
  Speaker s("1", "A", axis(3));
  const auto only = entry(axis(0));
  s.addRawEmbedding(only);
  EXPECT_FALSE(s.removeRawEmbedding(DiarizerUUID::random()));
  EXPECT_EQ(s.rawEmbeddings.size(), 1u);
  auto removed = s.removeRawEmbedding(only.segmentId);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->segmentId, only.segmentId);
  EXPECT_TRUE(s.rawEmbeddings.empty());
  // Adding the entry had replaced the original axis 3 by axis 0. Removing it leaves no history to
  // average, so the embedding does not go back.
  EXPECT_THAT(s.currentEmbedding, Pointwise(FloatNear(1e-6), axis(0)));  // kept from before

  s.addRawEmbedding(entry(axis(1)));
  const auto second = entry(axis(2));
  s.addRawEmbedding(second);
  s.removeRawEmbedding(second.segmentId);
  // With one entry left, the mean is recomputed from it and the removed axis 2 leaves no trace.
  EXPECT_THAT(s.currentEmbedding, Pointwise(FloatNear(1e-6), axis(1)));
}

TEST(SpeakerRecord, MergeKeepsTheNewestFiftyOrBothInOrder) {
  Speaker a("1", "A", axis(0)), b("2", "B", axis(1));
  for (int i = 0; i < 30; ++i) {
    // Filled directly, without addRawEmbedding, so the embedding is not recomputed and the times
    // interleave as 0, 2, 4 and 1, 3, 5.
    a.rawEmbeddings.push_back(entry(axis(0), i * 2));      // even times
    b.rawEmbeddings.push_back(entry(axis(1), i * 2 + 1));  // odd times
  }
  a.duration = 1;
  b.duration = 2;
  b.updateCount = 4;
  auto merged = a;
  merged.mergeWith(b);
  // 30 + 30 entries exceed the cap, so they are sorted newest first and times 59 down to 10
  // remain.
  ASSERT_EQ(merged.rawEmbeddings.size(), 50u);
  // Writing i + 1 < size avoids subtracting from an unsigned size, which would wrap if the history
  // were empty.
  for (size_t i = 0; i + 1 < merged.rawEmbeddings.size(); ++i)
    EXPECT_GT(merged.rawEmbeddings[i].timestamp, merged.rawEmbeddings[i + 1].timestamp);
  EXPECT_EQ(merged.rawEmbeddings.front().timestamp, at(59));
  EXPECT_EQ(merged.name, "A");
  EXPECT_EQ(merged.id, "1");
  EXPECT_EQ(merged.duration, 3);
  EXPECT_EQ(merged.updateCount, 5);
  EXPECT_EQ(b.rawEmbeddings.size(), 30u);  // the other record is untouched
  // The next add drops the front entry, which is now the newest kept.
  const auto newest = merged.rawEmbeddings.front().segmentId;
  merged.addRawEmbedding(entry(axis(2), 100));
  EXPECT_NE(merged.rawEmbeddings.front().segmentId, newest);

  Speaker c("3", "C", axis(0)), d("4", "D", axis(1));
  // Together 40 entries fit under the cap, so nothing is sorted: c's times 100 down to 81 come
  // first, then d's 0 up to 19, which puts time 0 at index 20.
  for (int i = 0; i < 20; ++i) {
    c.rawEmbeddings.push_back(entry(axis(0), 100 - i));
    d.rawEmbeddings.push_back(entry(axis(1), i));
  }
  c.mergeWith(d, "Renamed");
  ASSERT_EQ(c.rawEmbeddings.size(), 40u);
  EXPECT_EQ(c.rawEmbeddings[0].timestamp, at(100));
  EXPECT_EQ(c.rawEmbeddings[20].timestamp, at(0));
  EXPECT_EQ(c.name, "Renamed");
  EXPECT_EQ(c.updateCount, 2);
  // Twenty entries on each axis average to (0.5, 0.5), which normalises to 0.707 each.
  EXPECT_THAT(c.currentEmbedding, Pointwise(FloatNear(1e-6), std::vector<float>{std::sqrt(0.5f), std::sqrt(0.5f), 0, 0}));
}

TEST(SendableSpeakerSnapshot, IdsAndLabels) {
  const std::pair<const char*, std::optional<int64_t>> ids[] = {
      {"12", 12}, {"+5", 5}, {"-3", -3}, {"12a", std::nullopt}, {"", std::nullopt}, {" 1", std::nullopt},
      {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt}, {"+", std::nullopt},
      {"-", std::nullopt}, {"+-1", std::nullopt}};
  for (const auto& [text, number] : ids) {
    // The whole text must be a number that fits 64 signed bits. One sign is allowed, while blanks,
    // trailing letters and a lone or doubled sign give no number.
    EXPECT_EQ(numericSpeakerId(text), number) << text;
    Speaker s(std::string(text), "name", {1});
    const auto snapshot = s.toSendable();
    if (number) {
      EXPECT_EQ(snapshot.id, *number) << text;
    } else {
      // A text id without a number still gets a numeric one. Its value is not fixed here, just
      // that it is not negative.
      EXPECT_GE(snapshot.id, 0) << text;
    }
  }
  Speaker uuid;
  EXPECT_GE(SendableSpeaker(uuid).id, 0);
  SendableSpeaker unnamed(7, "", 1.5f, {1, 0}, at(0), at(1));
  EXPECT_EQ(unnamed.label(), "Speaker #7");
  EXPECT_EQ(SendableSpeaker(7, "Ada", 0, {}, at(0), at(0)).label(), "Ada");
  EXPECT_NE(unnamed, SendableSpeaker(7, "Ada", 0, {}, at(0), at(0)));
  // Length, embedding and times differ, yet the two are equal, whereas a different name above made
  // them unequal. Snapshots compare by id and name, unlike Speaker, which compares by id.
  EXPECT_EQ(unnamed, SendableSpeaker(7, "", 9, {}, at(5), at(5)));
}

TEST(SpeakerJson, RoundTripsAndReadsValuesAsStored) {
  Speaker s("4", "Dora", {3, 4}, 2.5f, at(100.5), at(200.25), true);
  s.updateCount = 6;
  s.rawEmbeddings.push_back(RawEmbedding::stored(*DiarizerUUID::fromString("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"),
                                                 {2, 0}, at(150)));
  const nlohmann::json j = s;
  // Times are written as seconds from the reference date. 100.5 and 200.25 are exact in binary, so
  // they can be compared without a tolerance.
  EXPECT_EQ(j["createdAt"], 100.5);
  EXPECT_EQ(j["rawEmbeddings"][0]["segmentId"], "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
  EXPECT_EQ(j["updateCount"], 6);
  const auto back = j.get<Speaker>();
  EXPECT_EQ(back.id, "4");
  EXPECT_EQ(back.name, "Dora");
  EXPECT_THAT(back.currentEmbedding, ElementsAre(0.6f, 0.8f));
  EXPECT_EQ(back.duration, 2.5f);
  EXPECT_EQ(back.createdAt, s.createdAt);
  EXPECT_EQ(back.updatedAt, s.updatedAt);
  EXPECT_EQ(back.updateCount, 6);
  EXPECT_TRUE(back.isPermanent);
  ASSERT_EQ(back.rawEmbeddings.size(), 1u);
  EXPECT_THAT(back.rawEmbeddings[0].embedding, ElementsAre(2, 0));  // not normalised on reading

  auto lowerCase = j;
  lowerCase["rawEmbeddings"][0]["segmentId"] = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";
  // {5, 5} is not of unit length and has to come back unchanged: reading does not normalise as the
  // constructor does.
  lowerCase["currentEmbedding"] = {5, 5};
  const auto read = lowerCase.get<Speaker>();
  EXPECT_EQ(read.rawEmbeddings[0].segmentId, back.rawEmbeddings[0].segmentId);
  EXPECT_THAT(read.currentEmbedding, ElementsAre(5, 5));

  // Every field is required; leaving out any one of the nine makes reading fail instead of filling
  // in a default.
  for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                          "rawEmbeddings", "isPermanent"}) {
    auto missing = j;
    missing.erase(key);
    EXPECT_ANY_THROW(missing.get<Speaker>()) << key;
  }
  const std::pair<const char*, nlohmann::json> wrong[] = {
      {"updateCount", 1.5}, {"isPermanent", 1}, {"duration", "long"}, {"rawEmbeddings", nlohmann::json::object()}};
  for (const auto& [key, value] : wrong) {
    auto bad = j;
    bad[key] = value;
    EXPECT_ANY_THROW(bad.get<Speaker>()) << key;
  }
  // Numbers a record's fields cannot hold are refused, not wrapped.
  const std::pair<const char*, nlohmann::json> outOfRange[] = {{"duration", 1e300},
                                                               {"createdAt", 1e12},
                                                               {"updatedAt", -1e300},
                                                               {"updateCount", 18446744073709551615ull},
                                                               {"currentEmbedding", {1.0, 1e39}}};
  // 1e300 and 1e39 exceed the largest float, about 3.4e38, and the update count is the unsigned
  // 64-bit maximum, which a signed one cannot hold.
  for (const auto& [key, value] : outOfRange) {
    auto bad = j;
    bad[key] = value;
    EXPECT_THROW(bad.get<Speaker>(), nlohmann::json::out_of_range) << key;
  }
  auto huge = j;
  // The largest count that still fits is accepted, so the limit itself is in range.
  huge["updateCount"] = INT64_MAX;
  auto a = huge.get<Speaker>(), b = huge.get<Speaker>();
  a.mergeWith(b);
  // Adding the two counts would overflow a signed integer, which is undefined in C++, so the sum
  // has to stop at the maximum.
  EXPECT_EQ(a.updateCount, INT64_MAX);
  auto badEntry = j;
  badEntry["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
  EXPECT_ANY_THROW(badEntry.get<Speaker>());
  badEntry = j;
  // The required fields apply inside each history entry too, not just at the top level.
  badEntry["rawEmbeddings"][0].erase("timestamp");
  EXPECT_ANY_THROW(badEntry.get<Speaker>());
}

}  // namespace
}  // namespace voxlet
