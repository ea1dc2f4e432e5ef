/*
 * Pins the exact stamps and caption text of the SRT export. Sessions are put together word by word
 * with a SessionBuilder and passed to EditExport::srt with a character limit and a duration limit.
 * The whole result is compared, so cue numbers, blank lines and the single final newline count as
 * well.
 */
#include "src/core/export/srt_captions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/core/testing/session_builder.h"

namespace corvel::core {
namespace {

using testing::SessionBuilder;

// 3725.4567 s is 1 h, 2 min and 5.4567 s, and the fraction rounds to 457 ms. 90000 s is 25 h and
// keeps counting past a day.
TEST(SrtTimestamp, MillisecondsRoundHalfAwayAndHoursDoNotWrap) {
  const struct {
    double seconds;
    const char* stamp;
  } cases[] = {
      {0, "00:00:00,000"},
      {3725.4567, "01:02:05,457"},
      {1.0005, "00:00:01,001"},
      {-4, "00:00:00,000"},
      {90000, "25:00:00,000"},
      {360000, "100:00:00,000"},
      {std::nan(""), "00:00:00,000"},
      {-std::numeric_limits<double>::infinity(), "00:00:00,000"},
  };
  for (const auto& c : cases) EXPECT_EQ(EditExport::srtTimestamp(c.seconds), c.stamp) << c.seconds;
  // Beyond any recording the stamp stays a stamp rather than overflowing.
  EXPECT_NE(EditExport::srtTimestamp(std::numeric_limits<double>::infinity()).find(','), std::string::npos);
  EXPECT_NE(EditExport::srtTimestamp(1e300).find(','), std::string::npos);
}

// "How are you?" opens a new cue within the same turn, so it carries no name; "ok" ends its cue
// without a full stop because the speaker changes after it.
TEST(SrtCaptions, CuesEndAtSentencesAndSpeakerChanges) {
  SessionBuilder builder;
  const auto b = builder.speaker(2);
  const auto c = builder.speaker(3, "Zoë");
  builder.words({"Hello", ",", "there.", "How", "are", "you?"}, 0, b, 0.5);
  builder.words({"Fine", "thanks,", "and", "wow!", "ok"}, 3, c, 0.5);
  builder.words({"mid"}, 5.5, b, 0.5);
  EXPECT_EQ(EditExport::srt(builder.build(), 42, 4),
            "1\n00:00:00,000 --> 00:00:01,400\nPERSON 2: Hello, there.\n\n"
            "2\n00:00:01,500 --> 00:00:02,900\nHow are you?\n\n"
            "3\n00:00:03,000 --> 00:00:04,900\nZOË: Fine thanks, and wow!\n\n"
            "4\n00:00:05,000 --> 00:00:05,500\nok\n\n"
            "5\n00:00:05,500 --> 00:00:06,000\nPERSON 2: mid\n");
}

// "longword" has 8 characters, one below the limit of 9, so it is its 6 seconds against a limit of
// 4 that end the cue.
TEST(SrtCaptions, LimitsAreTestedAfterEachWord) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "A");
  builder.word("longword", 0, a, 6.0);             // alone past the duration limit
  builder.word("abcd", 7, a).word("efgh", 7.5, a).word("ijk", 8, a);  // "abcd efgh" reaches 9 characters
  builder.word("ñandú", 9, a).word("🎙️🎙️", 9.5, a);  // counted in characters, not bytes
  EXPECT_EQ(EditExport::srt(builder.build(), 9, 4),
            "1\n00:00:00,000 --> 00:00:06,000\nA: longword\n\n"
            "2\n00:00:07,000 --> 00:00:07,800\nabcd efgh\n\n"
            "3\n00:00:08,000 --> 00:00:09,300\nijk ñandú\n\n"
            "4\n00:00:09,500 --> 00:00:10,000\n🎙️🎙️\n");
}

// The word from 10 to 10.2 s is expected to stay up until 10.5 s. For the word at -3 s both ends
// lie below zero and are written as zero.
TEST(SrtCaptions, ShortAndOddCuesStayReadable) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "A");
  builder.word("Hi.", -3, a, 0.2);
  EXPECT_EQ(EditExport::srt(builder.build(), 42, 4), "1\n00:00:00,000 --> 00:00:00,000\nA: Hi.\n");
  SessionBuilder one;
  const auto b = one.speaker(1, "B");
  one.word("Yes", 10, b, 0.2);
  EXPECT_EQ(EditExport::srt(one.build(), 42, 4), "1\n00:00:10,000 --> 00:00:10,500\nB: Yes\n");
  EXPECT_EQ(EditExport::srt(SessionBuilder().build(), 42, 4), "");
}

}  // namespace
}  // namespace corvel::core
