/*
 * Tests the line-up record on one small set of delays: the queries, merging and applying, the
 * arrangement text, and the trip through a settings file. The store test runs in sequence on a
 * single file, so each step depends on what the earlier ones left there. The live sound delay is
 * checked last, on the same record.
 */
#include "src/core/timing/line_up.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvel::core {
namespace {

// Strip 2 has no delay and strip 3 a negative one, so the tests can reach both the absent and the
// clamped results. The arrangement text is only compared, so it need not be a real key.
LineUp record() { return LineUp{{{0, 0.12}, {1, 0.08}, {3, -0.02}}, 0x12345678, base::Date{700000000.5}, "cam|x"}; }

TEST(LineUp, DelaysAndLags) {
  const auto r = record();
  EXPECT_EQ(r.maxDelay({0, 1}), 0.12);
  EXPECT_EQ(r.maxDelay({2}), std::nullopt);
  EXPECT_EQ(r.maxDelay({3}), -0.02);
  EXPECT_EQ(r.maxDelay({1, 1, 0}), 0.12);
  EXPECT_EQ(r.liveDelay({3}), 0);
  EXPECT_EQ(r.liveDelay({2}), 0);
  EXPECT_DOUBLE_EQ(r.lag(1, {0, 1}), 0.04);
  // Three ways to a zero lag: a strip without a delay, a strip slower than the one listed, and a
  // list with no measured strip.
  EXPECT_EQ(r.lag(2, {0, 1}), 0);
  EXPECT_EQ(r.lag(0, {1}), 0);
  EXPECT_EQ(r.lag(0, {7}), 0);
}

TEST(LineUp, MergeAndApply) {
  const base::Date later{700000100};
  // Strip 1 is present without a value and strip 3 is not mentioned; both must keep their old
  // delays. Strip 4 is new.
  const auto m = record().merged({{0, 0.10}, {1, std::nullopt}, {4, 0.2}}, 42, later);
  EXPECT_EQ(m.cameraDelays, (std::map<int, double>{{0, 0.10}, {1, 0.08}, {3, -0.02}, {4, 0.2}}));
  EXPECT_EQ(m.upsi, 42u);
  EXPECT_EQ(m.measuredAt, later);
  EXPECT_EQ(m.arrangement, "cam|x");

  VideoSync v(SyncMap{{{0, 10}}}, 11, 0.05, 0.01);
  v.cook = CookMark{7, 1.5};
  const VideoSync before = v;
  // Strip 5 has no delay and strips 0, 3 and 4 are not asked for, so only strip 1 remains.
  m.apply(v, {1, 5});
  EXPECT_EQ(v.cameraDelays, (std::map<int, double>{{1, 0.08}}));
  EXPECT_FALSE(v.cook);
  EXPECT_EQ(v.map, before.map);
  EXPECT_EQ(v.firstFrameHost, before.firstFrameHost);
  EXPECT_EQ(v.measuredDelay, before.measuredDelay);
  EXPECT_EQ(v.trim, before.trim);
  // With no strip left, the delays set by the call before must be removed, not kept or replaced by
  // an empty map.
  m.apply(v, {5});
  EXPECT_FALSE(v.cameraDelays);
}

TEST(LineUp, ArrangementKey) {
  const std::map<int, VideoRegion> halves = {{1, {0.5, 0, 0.5, 1}}, {0, {0, 0, 0.5, 1}}};
  EXPECT_EQ(LineUp::arrangementKey("cam-1", halves), "cam-1|0:0.0,0.0,0.5,1.0|1:0.5,0.0,0.5,1.0");
  EXPECT_EQ(LineUp::arrangementKey(std::nullopt, {}), "-");
  // Strip 9 must come before 10, which sorting as text would reverse. 0.0001 sits on the limit and
  // stays in fixed form, while 0.00001 takes an exponent.
  const std::map<int, VideoRegion> odd = {{10, {1.0 / 3, 0.00001, 0.0001, 0.25}}, {9, {0, 0, 1, 1}}};
  EXPECT_EQ(LineUp::arrangementKey(std::nullopt, odd),
            "-|9:0.0,0.0,1.0,1.0|10:0.3333333333333333,1e-05,0.0001,0.25");
}

TEST(LineUp, StoreRoundTripAndForeignArrangements) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const auto file = std::filesystem::path(::testing::TempDir()) / ("lineup_" + std::to_string(::getpid()) + ".json");
  std::filesystem::remove(file);
  base::SettingsStore store(file);
  EXPECT_FALSE(LineUp::load(store, "cam|x"));
  record().save(store);
  // A second store on the same file shows that the record reached the disk and not just the first
  // store's memory.
  base::SettingsStore reopened(file);
  EXPECT_EQ(LineUp::load(reopened, "cam|x"), record());
  EXPECT_FALSE(LineUp::load(reopened, "cam|y"));

  // A delay that cannot be written leaves the old record.
  auto bad = record();
  bad.cameraDelays[9] = NAN;
  bad.save(reopened);
  EXPECT_EQ(LineUp::load(reopened, "cam|x"), record());

  auto stored = *reopened.get("lineUp");
  EXPECT_TRUE(stored["cameraDelays"].contains("3"));
  stored.erase("arrangement");
  reopened.set("lineUp", stored);
  EXPECT_FALSE(LineUp::load(reopened, "cam|x"));
  reopened.set("lineUp", "not json at all");
  EXPECT_FALSE(LineUp::load(reopened, "cam|x"));
  // A strip key that is not a number must make the whole record fail, even though the arrangement
  // matches.
  reopened.set("lineUp", base::parse(R"({"cameraDelays":{"a":1},"upsi":1,"measuredAt":0,"arrangement":"cam|x"})"));
  EXPECT_FALSE(LineUp::load(reopened, "cam|x"));
  LineUp::clear(reopened);
  EXPECT_FALSE(reopened.get("lineUp"));
  std::filesystem::remove(file);
}

TEST(LiveSync, Make) {
  EXPECT_DOUBLE_EQ(LiveSync::make(std::nullopt, {0}, 0.03).soundDelay, 0.03);
  EXPECT_EQ(LiveSync::make(std::nullopt, {0}, -0.05).soundDelay, 0);
  EXPECT_DOUBLE_EQ(LiveSync::make(record(), {0, 1}, -0.05).soundDelay, 0.07);
  EXPECT_EQ(LiveSync::make(record(), {0}, NAN).soundDelay, 0);
}

}  // namespace
}  // namespace corvel::core
