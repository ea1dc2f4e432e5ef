/*
 * Tests the envelope arithmetic, the alignment file and the markers text. The envelope tests
 * compare exact floats, which works because stored values are rounded to five decimals. The file
 * tests write to a temporary folder, often damaged text placed there by hand, and check both what
 * is read back and what remains on disk. Together they pin down a rule a writer must keep: a value
 * that cannot be encoded leaves the file alone, and a file that cannot be read is renamed, not
 * replaced.
 */
#include "src/core/session/sidecars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "src/base/log.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::core {
namespace {

using testing::TempFolder;

TEST(Sidecars, BlockSizes) {
  // Halves round up, so 22050 gives 220.5 and then 221, and 150 gives 1.5 and then 2, while 149
  // gives 1.49 and then 1. Zero, negative and NaN rates fall back to 1.
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {48000, 480}, {44100, 441}, {16000, 160}, {22050, 221}, {149, 1}, {0, 1}, {150, 2}, {-5, 1}, {NAN, 1}};
  for (const auto& [rate, block] : cases) EXPECT_EQ(Sidecars::EnvelopeBuilder(rate).block(), block) << rate;
}

TEST(Sidecars, EnvelopeBlocksDoNotDependOnHowSamplesArrive) {
  // At 48000 a block is 480 samples, so 1000 samples fill two blocks and leave 40 waiting.
  std::vector<float> samples(1000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(static_cast<float>(i) * 0.01f);
  Sidecars::EnvelopeBuilder whole(48000);
  whole.add(samples);
  Sidecars::EnvelopeBuilder split(48000);
  split.add(samples.data(), 1);
  // Cutting after the first sample makes the first block span two calls.
  split.add(samples.data() + 1, 999);
  // With a count of 0 the pointer is never read, so null is accepted.
  split.add(nullptr, 0);
  EXPECT_EQ(whole.envelope().size(), 2u);
  EXPECT_EQ(whole.envelope(), split.envelope());
  EXPECT_EQ(split.filled(), 40);
  EXPECT_EQ(Sidecars::envelope(samples, 48000), whole.envelope());
}

TEST(Sidecars, EnvelopeValues) {
  // A rate of 100 times the sample count makes the block exactly as long as the input, so one
  // value comes out.
  const auto value = [](std::vector<float> block) { return Sidecars::envelope(block, block.size() * 100.0).at(0); };
  EXPECT_EQ(value(std::vector<float>(480, 0.0f)), 0.0f);
  EXPECT_EQ(value(std::vector<float>(480, 1.0f)), 1.0f);
  std::vector<float> alternating(480);
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -1.0f : 1.0f;
  // The plain mean would be 0; squaring removes the sign, which gives 1.
  EXPECT_EQ(value(alternating), 1.0f);
  EXPECT_EQ(value(std::vector<float>(160, 0.5f)), 0.5f);  // mean square 0.25
  EXPECT_EQ(value(std::vector<float>(4, 0.123456789f)), Sidecars::roundToFiveDecimals(0.123456789f));
  EXPECT_FLOAT_EQ(Sidecars::roundToFiveDecimals(0.123456789f), 0.12346f);
}

TEST(Sidecars, AlignmentRoundTripAndCookMark) {
  TempFolder tmp;
  const Sidecars::Alignment plain(100, {0.1f, 0.123456f, 1.0f}, std::nullopt);
  Sidecars::writeAlignment(plain, tmp.path);
  const std::string text = readWholeFile(tmp.path / "alignment.json");
  // The keys come out in alphabetical order, and the absent cook mark and empty starts leave no
  // key behind. 0.1 shows that floats are written in their shortest form.
  EXPECT_EQ(text, R"({"envelope":[0.1,0.12346,1.0],"rate":100})");
  const Sidecars::Alignment back = Sidecars::readAlignment(tmp.path);
  EXPECT_EQ(back.rate, 100);
  EXPECT_EQ(back.envelope, (std::vector<float>{0.1f, 0.12346f, 1.0f}));
  EXPECT_FALSE(back.cook);

  // 4000000000 is beyond a signed 32-bit integer, so this fails if the number is ever narrowed to
  // one. 0.5 is unchanged by the rounding, so the whole value can be compared.
  const Sidecars::Alignment withCook(100, {0.5f}, CookMark{4000000000u, 12.25});
  Sidecars::writeAlignment(withCook, tmp.path);
  EXPECT_EQ(Sidecars::readAlignment(tmp.path), withCook);
}

TEST(Sidecars, AlignmentReadingRules) {
  TempFolder tmp;
  const auto readText = [&](const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    std::ofstream(tmp.path / "alignment.json") << text;
    return Sidecars::readAlignment(tmp.path);
  };
  // A null cook mark reads as none, and an unknown key is ignored.
  EXPECT_FALSE(readText(R"({"rate": 100, "envelope": [0.5], "cook": null, "extra": 1})").cook);
  EXPECT_EQ(readText("{\n  \"rate\": 50,\n  \"envelope\": []\n}").rate, 50);
  for (const char* bad : {R"({"envelope": [0.5]})", R"({"rate": 100})", R"({"rate": "100", "envelope": []})",
                          R"({"rate": 100, "envelope": [1e300]})", "[]", "{"}) {
    // In turn: no rate, no envelope, a rate that is text, a number too large for a float, an array
    // in place of the object, and text that ends early. These are decoding errors, unlike the
    // missing file below, which is a system error.
    EXPECT_THROW(readText(bad), base::JsonError) << bad;
  }
  EXPECT_THROW(Sidecars::readAlignment(tmp.path / "none"), std::system_error);
}

TEST(Sidecars, MicrophoneFileStartsAreKeptBesideTheEnvelopeAndAbsentMeansNone) {
  TempFolder tmp;
  // A folder without the file, and a file written before starts were kept, name none.
  EXPECT_TRUE(Sidecars::micStarts(tmp.path).empty());
  Sidecars::writeAlignment(Sidecars::Alignment(100, {0.5f}, CookMark{7u, 1.5}), tmp.path);
  EXPECT_EQ(readWholeFile(tmp.path / "alignment.json").find("micStarts"), std::string::npos);
  EXPECT_TRUE(Sidecars::micStarts(tmp.path).empty());

  // Noting a start keeps the envelope and cook mark; a second file adds to the first.
  Sidecars::writeMicStart(tmp.path, "mic-3.m4a", 4.25);
  Sidecars::writeMicStart(tmp.path, "mic-1-2.m4a", 8.5);
  const auto back = Sidecars::readAlignment(tmp.path);
  // Each start was added by rewriting the whole file, so this proves that the rewrite carries the
  // other parts along.
  EXPECT_EQ(back.envelope, std::vector<float>{0.5f});
  EXPECT_EQ(back.cook, (CookMark{7u, 1.5}));
  EXPECT_EQ(Sidecars::micStarts(tmp.path), (std::map<std::string, double>{{"mic-1-2.m4a", 8.5}, {"mic-3.m4a", 4.25}}));

  // Without a readable file, a start begins one with no envelope.
  TempFolder fresh;
  std::ofstream(fresh.path / "alignment.json") << "{";
  Sidecars::writeMicStart(fresh.path, "mic-2.m4a", 1.0);
  EXPECT_TRUE(Sidecars::readAlignment(fresh.path).envelope.empty());
  EXPECT_EQ(Sidecars::micStarts(fresh.path), (std::map<std::string, double>{{"mic-2.m4a", 1.0}}));

  // A start that is not a number fails the read (and reads as none); one that is not finite is never written.
  std::ofstream(fresh.path / "alignment.json") << R"({"rate": 100, "envelope": [], "micStarts": {"mic-2.m4a": "1"}})";
  EXPECT_THROW(Sidecars::readAlignment(fresh.path), base::JsonError);
  EXPECT_TRUE(Sidecars::micStarts(fresh.path).empty());
  // The refusal comes while encoding, before the file is opened for writing, so the two earlier
  // starts survive.
  EXPECT_THROW(Sidecars::writeMicStart(tmp.path, "mic-2.m4a", NAN), base::JsonError);
  EXPECT_EQ(Sidecars::micStarts(tmp.path).size(), 2u);
}

TEST(Sidecars, AnAlignmentThatDoesNotReadIsKeptAsideAndNeverWrittenOver) {
  std::vector<std::string> warnings;
  // The sink refers to the local list, so it has to be taken out again before the test ends.
  base::log::setSink([&](std::string_view, std::string_view message) { warnings.emplace_back(message); });
  // Each damage a file on disk may carry; what it holds is still the
  // operator's, byte for byte.
  for (const std::string& damaged : {std::string(R"({"rate":100,"envelope":[0.5],"cook":{"upsi":7,"pop0":1.5})"),
                                     std::string(R"({"envelope":[0.5],"cook":{"upsi":7,"pop0":1.5}})"),
                                     std::string(R"({"rate":100,"envelope":[0.5],"micStarts":{"mic-2.m4a":"1"}})"),
                                     std::string("\xff\xfe not json")}) {
    // The damaged texts lack, in turn, the last brace, the rate, a numeric start and any JSON at
    // all. A new folder for each keeps the ".unreadable" name free.
    TempFolder tmp;
    // Emptied each round, so that the check below counts one warning for this file alone.
    warnings.clear();
    std::ofstream(tmp.path / "alignment.json", std::ios::binary) << damaged;
    Sidecars::writeMicStart(tmp.path, "mic-3.m4a", 4.25);
    EXPECT_EQ(readWholeFile(tmp.path / "alignment.json.unreadable"), damaged);
    EXPECT_EQ(Sidecars::micStarts(tmp.path), (std::map<std::string, double>{{"mic-3.m4a", 4.25}})) << damaged;
    ASSERT_EQ(warnings.size(), 1u) << damaged;
    EXPECT_NE(warnings[0].find("alignment.json.unreadable"), std::string::npos) << warnings[0];

    // A second damaged file never replaces the first one kept.
    std::ofstream(tmp.path / "alignment.json", std::ios::binary) << "{";
    // The first name is taken by now, so this file moves to "-2" and the earlier one keeps its
    // bytes.
    Sidecars::writeMicStart(tmp.path, "mic-1-2.m4a", 8.5);
    EXPECT_EQ(readWholeFile(tmp.path / "alignment.json.unreadable"), damaged);
    EXPECT_EQ(readWholeFile(tmp.path / "alignment.json.unreadable-2"), "{");
  }
  base::log::setSink({});

  // Missing is not damaged: nothing is put aside.
  TempFolder fresh;
  EXPECT_FALSE(Sidecars::readAlignmentForRewrite(fresh.path));
  Sidecars::writeMicStart(fresh.path, "mic-2.m4a", 1.0);
  // A file that reads well is returned and stays under its own name.
  const auto kept = Sidecars::readAlignmentForRewrite(fresh.path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->micStarts.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(fresh.path / "alignment.json.unreadable"));
}

TEST(Sidecars, ANonFiniteEnvelopeWritesNothing) {
  TempFolder tmp;
  Sidecars::writeAlignment(Sidecars::Alignment(100, {0.25f}, std::nullopt), tmp.path);
  const std::string before = readWholeFile(tmp.path / "alignment.json");
  // The NaN follows a good value, so this also shows that no partial envelope reaches the disk.
  EXPECT_THROW(Sidecars::writeAlignment(Sidecars::Alignment(100, {0.25f, NAN}, std::nullopt), tmp.path),
               base::JsonError);
  EXPECT_EQ(readWholeFile(tmp.path / "alignment.json"), before);
}

TEST(Sidecars, MarkersDocument) {
  SessionData d;
  EXPECT_EQ(Sidecars::markers(d), "{\"markers\":[]}");
  d.takes = {{base::Uuid::random(), TakeMark::Kind::new_, 3.5}};
  d.notes = {{base::Uuid::random(), "Check this", 1.25, std::nullopt, base::Date{}, std::nullopt, "Kim",
              std::nullopt}};
  const base::Json j = base::parse(Sidecars::markers(d));
  ASSERT_EQ(j["markers"].size(), 2u);
  // The note at 1.25 comes before the take at 3.5, although the take was set first. Its author is
  // put in front of the text in the comment.
  EXPECT_EQ(j["markers"][0], (base::Json{{"start", 1.25}, {"duration", 0.0}, {"name", "NOTE"},
                                         {"comment", "Kim: Check this"}, {"color", "yellow"}}));
  EXPECT_EQ(j["markers"][1]["color"], "green");
  d.takes[0].time = INFINITY;  // cannot be written: the empty list stands in
  // One bad take empties the whole list, the valid note included.
  EXPECT_EQ(Sidecars::markers(d), "{\"markers\":[]}");
}

}  // namespace
}  // namespace corvel::core
