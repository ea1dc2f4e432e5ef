/*
 * Checks configuration decoding, the enum name mappings and voice style loading, mostly by
 * comparing complete error messages. One table of bad configurations is run through both the
 * strict and the lenient decoder, so the two cannot drift apart on which inputs they refuse. Style
 * tests build a record in memory, encode it to a temporary file and load it back, which exercises
 * the encoder and the loader together.
 */
#include "voxlet/tts/supertonic3/supertonic3_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "voxlet/tts/supertonic3/supertonic3_constants.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace {

// Fixes the expected exception type for the whole file, so configuration and voice style tests can
// both compare message text.
template <class F>
std::string configFailure(F&& f) {
  return testing::failureText<Supertonic3Error>(std::forward<F>(f));
}

TEST(Supertonic3ConfigTest, DecodesAndValidatesEveryField) {
  const auto c = Supertonic3Config::decode(
      R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256, "extra": 1}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}, "other": []})");
  // Four different numbers are used so that two swapped fields would be noticed; the extra keys in
  // the input, one inside a group and one beside them, must have no effect.
  EXPECT_EQ(c, (Supertonic3Config{{24000, 256}, {4, 16}}));
  EXPECT_EQ(Supertonic3Config::decode(c.encode()), c);
  EXPECT_EQ(Supertonic3Config::defaults(), (Supertonic3Config{{44100, 512}, {6, 24}}));

  // A valid group shared by the rows that break "ae", leaving each of them with a single fault to
  // report.
  const std::string ttl = R"("ttl": {"chunk_compress_factor": 6, "latent_dim": 24})";
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}})", "missing object \"ttl\""},
      {R"({"ae": {"sample_rate": 44100}, )" + ttl + "}", "missing key \"ae.base_chunk_size\""},
      {R"({"ae": {"sample_rate": 0, "base_chunk_size": 512}, )" + ttl + "}",
       "\"ae.sample_rate\" must lie between 1 and 1000000, got 0"},
      {R"({"ae": {"sample_rate": 44100, "base_chunk_size": -512}, )" + ttl + "}",
       "\"ae.base_chunk_size\" must lie between 1 and 1048576, got -512"},
      {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 0, "latent_dim": 24}})",
       "\"ttl.chunk_compress_factor\" must lie between 1 and 4096, got 0"},
      {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 1e9}})",
       "\"ttl.latent_dim\" is not an integer: 1000000000.0"},
      {R"({"ae": {"sample_rate": "44100", "base_chunk_size": 512}, )" + ttl + "}",
       "\"ae.sample_rate\" is not an integer: \"44100\""},
      {R"({"ae": {"sample_rate": 18446744073709551615, "base_chunk_size": 512}, )" + ttl + "}",
       "\"ae.sample_rate\" must lie between 1 and 1000000, got 18446744073709551615"},
      {"[1, 2]", "missing object \"ae\""},
  };
  // Both the fixed prefix and the detail are compared, so rewording either in the implementation
  // means updating this table.
  for (const auto& [json, detail] : bad)
    EXPECT_EQ(configFailure([&] { Supertonic3Config::decode(json); }), "Supertonic3 tts.json load failed: " + detail) << json;
  // Only the start of the message is checked, because the rest is the JSON library's own wording.
  EXPECT_EQ(configFailure([&] { Supertonic3Config::decode("{"); }).find("Supertonic3 tts.json load failed: not JSON: "), 0u);

  // The lenient reading: a text that is not a whole configuration gives the
  // defaults and the reason; values out of bounds are still refused.
  for (const auto& [json, detail] : bad) {
    std::string problem;
    // The expected text decides which behavior applies. The four range rows, including
    // 18446744073709551615, must throw here too, while the five damaged rows must yield defaults.
    if (detail.find("must lie between") != std::string::npos) {
      EXPECT_EQ(configFailure([&] { Supertonic3Config::decodeOrDefaults(json, problem); }),
                "Supertonic3 tts.json load failed: " + detail)
          << json;
      continue;
    }
    EXPECT_EQ(Supertonic3Config::decodeOrDefaults(json, problem), Supertonic3Config::defaults()) << json;
    // The reported problem has to match what the strict decoder throws for the same text, letter
    // for letter.
    EXPECT_EQ(problem, "Supertonic3 tts.json load failed: " + detail) << json;
  }
  std::string problem;
  // Good input must be decoded rather than replaced: these values differ from the defaults, so
  // falling back by mistake would fail here, and the problem text must stay empty.
  EXPECT_EQ(Supertonic3Config::decodeOrDefaults(c.encode(), problem), c);
  EXPECT_EQ(problem, "");
}

TEST(Supertonic3ConfigTest, QuantizationsEstimatorsAndVoices) {
  using Q = Supertonic3Quantization;
  using VE = Supertonic3VectorEstimator;
  EXPECT_EQ(allSupertonic3Quantizations(), (std::vector<Q>{Q::int8, Q::int6, Q::int4}));
  EXPECT_EQ(supertonic3QuantizationFromRawValue("int6"), Q::int6);
  // Quantization names are matched exactly, unlike voice names, whose lookup by name accepts lower
  // case below.
  EXPECT_EQ(supertonic3QuantizationFromRawValue("INT6"), std::nullopt);
  EXPECT_EQ(VE::dynamic(Q::int6).downloadVariant(), "dyn-int6");
  EXPECT_EQ(VE::aneBucketed(Q::int8).downloadVariant(), "ane-int8");
  EXPECT_EQ(VE::defaultChoice().downloadVariant(), "ane-int4");
  EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
  // Equality must look at both parts: this pair shares the quantization and differs in kind, and
  // the next pair does the reverse.
  EXPECT_NE(VE::dynamic(Q::int8), VE::aneBucketed(Q::int8));
  EXPECT_NE(VE::dynamic(Q::int8), VE::dynamic(Q::int4));
  EXPECT_EQ(VE::aneBucketed(Q::int4), VE::defaultChoice());

  using V = Supertonic3Voice;
  EXPECT_EQ(allSupertonic3Voices().size(), 10u);
  // Position 5 is the first voice after the five F voices, which ties the list's order to the
  // enum's numbering.
  EXPECT_EQ(allSupertonic3Voices()[5], V::m1);
  EXPECT_EQ(kDefaultSupertonic3Voice, V::m1);
  EXPECT_EQ(supertonic3VoiceFromName("m1"), V::m1);
  EXPECT_EQ(supertonic3VoiceFromName("M1"), V::m1);
  EXPECT_EQ(supertonic3VoiceFromName("F6"), std::nullopt);
  EXPECT_EQ(supertonic3VoiceFromName(""), std::nullopt);
  // The raw-value lookup does not change case, so "m1" fails here although the lookup by name
  // finds it.
  EXPECT_EQ(supertonic3VoiceFromRawValue("m1"), std::nullopt);
  EXPECT_EQ(fileName(V::f3), "voice_styles/F3.json");
  EXPECT_EQ(rawValue(V::m5), "M5");
}

// A style file whose values count up from `start`.
Supertonic3VoiceStyleData styleData(std::vector<int64_t> ttlDims = {1, 50, 256}, std::vector<int64_t> dpDims = {1, 8, 16},
                                    float start = 0) {
  // Builds data that agrees with its own dims, so a test that passes a wrong shape fails because
  // of the shape and not because of uneven data. Each component starts counting again from the
  // same value.
  auto component = [&](const std::vector<int64_t>& dims) {
    Supertonic3VoiceStyleData::Component c;
    c.dims = dims;
    c.type = "float32";
    // Two dims are wrapped in a single plane, since the record's data is always three levels deep:
    // {50, 256} becomes 1 × 50 × 256, and {1, 16} becomes 1 × 1 × 16.
    const int64_t a = dims.size() == 3 ? dims[0] : 1, b = dims.size() == 3 ? dims[1] : dims[0], d = dims.back();
    c.data.assign(static_cast<size_t>(a), std::vector<std::vector<float>>(static_cast<size_t>(b), std::vector<float>(static_cast<size_t>(d))));
    float v = start;
    for (auto& plane : c.data)
      for (auto& row : plane)
        for (auto& x : row) x = v++;
    return c;
  };
  return {component(ttlDims), component(dpDims)};
}

class Supertonic3VoiceStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes running at the same time from
    // deleting each other's files.
    dir = std::filesystem::temp_directory_path() / ("supertonic3-style-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path write(const std::string& name, const std::string& content) {
    // The unnamed stream is flushed and closed when the statement ends, so the returned path
    // refers to a finished file.
    std::ofstream(dir / name) << content;
    return dir / name;
  }
  std::filesystem::path dir;
};

TEST_F(Supertonic3VoiceStyleTest, LoadsAndFlattensRowMajor) {
  const auto style = Supertonic3VoiceStyle::load(write("F2.json", styleData().encode()));
  EXPECT_EQ(style.name, "F2");
  ASSERT_EQ(style.ttlValues.size(), 12800u);
  ASSERT_EQ(style.dpValues.size(), 128u);
  // With values counting up from 0, each element must equal its own index; a transposed or skipped
  // row would break that. The fatal assertion stops at the first mismatch instead of printing
  // thousands.
  for (size_t i = 0; i < style.ttlValues.size(); ++i) ASSERT_EQ(style.ttlValues[i], float(i));
  EXPECT_EQ(style.ttlDims, (std::vector<int64_t>{1, 50, 256}));
  EXPECT_EQ(style.dpDims, (std::vector<int64_t>{1, 8, 16}));
  EXPECT_EQ(style.dpValues[127], 127.0f);

  // The type label is not checked; a short data array still loads.
  auto odd = styleData();
  odd.styleTtl.type = "bananas";
  // Removing one number leaves 12,799 values under dims that still say [1, 50, 256]. Loading
  // succeeds because it compares only the declared dims.
  odd.styleTtl.data[0][49].pop_back();
  const auto loaded = Supertonic3VoiceStyle::load(write("M3.json", odd.encode()));
  EXPECT_EQ(loaded.ttlValues.size(), 12799u);
  EXPECT_EQ(loaded.name, "M3");
}

TEST_F(Supertonic3VoiceStyleTest, Failures) {
  const auto path = [&](const std::string& n) { return (dir / n).string(); };
  EXPECT_EQ(configFailure([&] { Supertonic3VoiceStyle::load(write("a.json", styleData({50, 256}).encode())); }),
            "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]");
  // Both shapes are wrong here, yet the message must name style_ttl, which pins the order of the
  // checks.
  EXPECT_EQ(configFailure([&] { Supertonic3VoiceStyle::load(write("b.json", styleData({50, 256}, {1, 16}).encode())); }),
            "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]");
  EXPECT_EQ(configFailure([&] { Supertonic3VoiceStyle::load(write("c.json", styleData({1, 50, 256}, {1, 16}).encode())); }),
            "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16]");
  // The file is never written, so this reaches the branch that reports a missing path before any
  // decoding.
  EXPECT_EQ(configFailure([&] { Supertonic3VoiceStyle::load(dir / "missing.json"); }),
            "Supertonic3 voice style load failed at " + path("missing.json") + ": no such file");
  // Three ways to fail decoding: text that is cut off, a record without style_dp, and a string
  // where the number arrays belong. The library's wording after the prefix is left open.
  for (const std::string bad : {"{", R"({"style_ttl": {"data": [], "dims": [1, 50, 256], "type": "f"}})",
                                R"({"style_ttl": {"data": "x", "dims": [1], "type": "f"}, "style_dp": {}})"})
    EXPECT_EQ(configFailure([&] { Supertonic3VoiceStyle::load(write("d.json", bad)); })
                  .find("Supertonic3 voice style load failed at " + path("d.json") + ": decode: "),
              0u)
        << bad;
}

}  // namespace
}  // namespace voxlet::tts
