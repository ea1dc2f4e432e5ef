/*
 * Checks the two time formatters and the placement of time stamps against literal results,
 * including negative, infinite and not-a-number times.
 */
#include "src/core/export/time_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/core/testing/test_words.h"

namespace corvel::core {
namespace {

TEST(TimeFormat, Timecode) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "[00:00:00]"}, {59.9, "[00:00:59]"}, {3600, "[01:00:00]"}, {-5, "[00:00:00]"},
      {360000, "[100:00:00]"}, {3725.99, "[01:02:05]"}, {std::nan(""), "[00:00:00]"}};
  for (const auto& [t, text] : cases) EXPECT_EQ(formatTimecode(t), text) << t;
}

// 65.7 and 65.4 both give "1:05" and 3599.5 stays "59:59", which rounding to nearest would break.
TEST(TimeFormat, Elapsed) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0:00"},       {65.7, "1:05"},        {65.4, "1:05"}, {3599.5, "59:59"}, {3600, "1:00:00"},
      {-3, "0:00"},      {36000, "10:00:00"},   {3725, "1:02:05"}, {-0.5, "0:00"}};
  for (const auto& [t, text] : cases) EXPECT_EQ(formatElapsed(t), text) << t;
  // Out of range: held at the end of the 64-bit range rather than undefined.
  EXPECT_EQ(formatElapsed(std::numeric_limits<double>::infinity()), "2562047788015215:30:07");
  EXPECT_EQ(formatElapsed(std::nan("")), "0:00");
}

TEST(TimeFormat, MarkerIndices) {
  using Map = std::map<std::int64_t, std::int64_t>;
  // 30.0 opens the second interval and is stamped, 45 lies in the same one and is not. 200 s is
  // stamped 180, and the intervals skipped since 61 s get no stamp of their own.
  EXPECT_EQ(timeMarkerIndices(testing::wordsAt({0, 10, 29.9, 30.0, 45, 61, 200}), timeMarkerInterval),
            (Map{{3, 30}, {5, 60}, {6, 180}}));
  // The step back to 10 s adds nothing; the next stamp waits for a word past the last one.
  EXPECT_EQ(timeMarkerIndices(testing::wordsAt({40, 10, 70}), 30), (Map{{0, 30}, {2, 60}}));
  EXPECT_TRUE(timeMarkerIndices({}, 30).empty());
  EXPECT_TRUE(timeMarkerIndices(testing::wordsAt({1, 29.99}), 30).empty());
  // These truncate to -90 and -30, below the starting value of 0.
  EXPECT_TRUE(timeMarkerIndices(testing::wordsAt({-100, -31}), 30).empty());
  // Appending never changes earlier stamps.
  const auto some = testing::wordsAt({31, 62, 64});
  auto more = some;
  more.push_back(more.back());
  more.back().start = 95;
  const auto before = timeMarkerIndices(some, 30), after = timeMarkerIndices(more, 30);
  // at() throws if an earlier stamp has gone, so a lost stamp fails as well as a changed one.
  for (const auto& [i, t] : before) EXPECT_EQ(after.at(i), t);
}

}  // namespace
}  // namespace corvel::core
