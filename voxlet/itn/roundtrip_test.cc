// Written forms said by normalization and written again by inverse
// normalization come back as they were.
#include <gtest/gtest.h>

#include <string>

#include "voxlet/itn/sentence_normalizer.h"

namespace voxlet::itn {
namespace {

// The spoken form must differ from the written one; otherwise a text that both directions leave
// alone would pass without testing anything.
void round_trip(const std::vector<std::string>& written) {
  for (const std::string& w : written) {
    std::string spoken = tn_normalize(w);
    EXPECT_NE(spoken, w);
    EXPECT_EQ(normalize_inner(spoken), w) << w << " said as \"" << spoken << "\"";
  }
}

TEST(RoundTrip, Money) {
  round_trip({"$23", "$2.05", "$0.05", "$1500", "$2 million", "$1.5 billion", "$1", "$101",
              "$0.01", "$19.99"});
}

TEST(RoundTrip, Measures) {
  round_trip({"5 kg", "60 mph", "2.5 kg", "10 km", "50 %", "-5 °C", "120 km", "1 m", "300 mi"});
}

TEST(RoundTrip, DatesAndYears) {
  round_trip({"1984", "1905", "2005", "2023", "1980s", "1812"});
  // Dates with a month do not come back exactly, because the month returns in lower case; they are
  // checked apart from round_trip.
  EXPECT_EQ(normalize_inner(tn_normalize("January 5")), "january 5");
  EXPECT_EQ(normalize_inner(tn_normalize("January 5 2020")), "january 5 2020");
  EXPECT_EQ(normalize_inner(tn_normalize("5 March")), "5 march");
}

TEST(RoundTrip, Times) {
  round_trip({"03:30 P.M.", "10:45 A.M.", "09:05 P.M.", "12:15 A.M."});
  // Comes back in the fixed clock form, with a two-digit hour and capital marks, whatever the
  // input looked like.
  EXPECT_EQ(normalize_inner(tn_normalize("7:00 pm")), "07:00 P.M.");
}

TEST(RoundTrip, Sentences) {
  const std::string written = "I paid $23 for 5 kg on January 5 at 03:30 P.M. today";
  std::string spoken = tn_normalize_sentence_with_max_span(written, 16);
  EXPECT_EQ(spoken, "I paid twenty three dollars for five kilograms on january fifth at three thirty PM today");
  // All but the month's capital is restored: "January" was lowered on the way to speech, so the
  // expected text differs from `written` there.
  EXPECT_EQ(normalize_sentence_inner(spoken, 16, false, false), "I paid $23 for 5 kg on january 5 at 03:30 P.M. today");
}

}  // namespace
}  // namespace voxlet::itn
