/*
 * Covers the blank and live states of a strip, its JSON form, and the way a stored list is
 * repaired on loading. The storage test works on a real settings file that the fixture removes
 * before and after.
 */
#include "src/core/timing/channel_strip.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvel::core {
namespace {

class StripStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing a file.
    file = std::filesystem::path(::testing::TempDir()) / ("strips_" + std::to_string(::getpid()) + ".json");
    std::filesystem::remove(file);
  }
  void TearDown() override { std::filesystem::remove(file); }
  std::filesystem::path file;
};

TEST(ChannelStrip, EmptyAndLive) {
  const auto& blanks = ChannelStrip::empty();
  ASSERT_EQ(blanks.size(), 3u);
  for (const auto& s : blanks) {
    EXPECT_EQ(s, ChannelStrip{});
    EXPECT_FALSE(s.isLive());
  }
  EXPECT_TRUE((ChannelStrip{2, "Ann", false, {}, {}, {}, {}}).isLive());
  EXPECT_FALSE((ChannelStrip{2, "Ann", true, {}, {}, {}, {}}).isLive());
}

TEST(ChannelStrip, JsonLeavesOutAbsentFieldsAndNeedsLabelAndMute) {
  // 0.3 has no exact binary form, so the equality below also requires the number to be written
  // with enough digits.
  const ChannelStrip full{1, "Bo", true, "bo.jpg", 4, VideoRegion{0, 0.5, 0.25, 0.25}, 0.3};
  const base::Json j = full;
  EXPECT_EQ(base::read<ChannelStrip>(base::parse(base::encodeCompact(j))), full);
  const base::Json blank = ChannelStrip{};
  EXPECT_EQ(blank, base::parse(R"({"label":"","isMuted":false})"));
  // An explicit null reads the same as an absent field.
  EXPECT_EQ(base::read<ChannelStrip>(base::parse(R"({"label":"x","isMuted":false,"photo":null,"channel":null})")),
            (ChannelStrip{{}, "x", false, {}, {}, {}, {}}));
  EXPECT_THROW(base::read<ChannelStrip>(base::parse(R"({"label":"x"})")), base::JsonError);
  EXPECT_THROW(base::read<ChannelStrip>(base::parse(R"({"isMuted":true})")), base::JsonError);
  // A fractional channel has to be refused, not cut down to 1.
  EXPECT_THROW(base::read<ChannelStrip>(base::parse(R"({"label":"x","isMuted":false,"channel":1.5})")),
               base::JsonError);
}

TEST_F(StripStore, LoadTrimsPadsAndClearsMissingChannels) {
  base::SettingsStore store(file);
  EXPECT_EQ(ChannelStrips::load(store, "dev-1", 8), ChannelStrip::empty());
  std::vector<ChannelStrip> four = {{0, "A", false, {}, {}, {}, {}},
                                    {5, "B", false, {}, 1, {}, {}},
                                    {1, "C", true, {}, {}, {}, {}},
                                    {2, "D", false, {}, {}, {}, {}}};
  ChannelStrips::save(store, "dev-1", four);
  // A second store on the same file, so the list is read back from what the first one saved.
  base::SettingsStore reopened(file);
  auto loaded = ChannelStrips::load(reopened, "dev-1", 2);
  // All four strips were saved; the fourth is dropped on loading.
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0], four[0]);
  EXPECT_EQ(loaded[1].channel, std::nullopt);  // the device has two channels
  EXPECT_EQ(loaded[1].label, "B");
  // Channel 1 is the highest that a two-channel device has, so this strip stays whole, muted or
  // not.
  EXPECT_EQ(loaded[2], four[2]);
  EXPECT_EQ(ChannelStrips::load(reopened, "dev-2", 2), ChannelStrip::empty());

  ChannelStrips::save(reopened, "dev-3", {four[0]});
  auto padded = ChannelStrips::load(reopened, "dev-3", 2);
  EXPECT_EQ(padded, (std::vector<ChannelStrip>{four[0], {}, {}}));

  // One bad strip spoils the list.
  reopened.set(ChannelStrips::key("dev-4"), base::parse(R"([{"label":"ok","isMuted":false},{"label":"no"}])"));
  // The second strip lacks "isMuted", and the valid first one is not kept on its own.
  EXPECT_EQ(ChannelStrips::load(reopened, "dev-4", 2), ChannelStrip::empty());
  // Stored as a JSON string, which is valid JSON but not a list.
  reopened.set(ChannelStrips::key("dev-5"), "garbage");
  EXPECT_EQ(ChannelStrips::load(reopened, "dev-5", 2), ChannelStrip::empty());
  EXPECT_EQ(ChannelStrips::key("abc"), "strips.abc");
}

}  // namespace
}  // namespace corvel::core
