/*
 * Pins the preset table, the name lookup, the size checks and the empty streaming state to literal
 * numbers. The expected rows are written out a second time here instead of being derived from the
 * table, so a changed preset fails until both places agree. The size checks start from a valid
 * preset and spoil one field at a time, which ties each refusal to that field.
 */
#include "voxlet/diarizer/nemotron3/nemotron3_config.h"

#include <gtest/gtest.h>

#include "voxlet/diarizer/nemotron3/nemotron3_types.h"

namespace voxlet {
namespace {

// The cache length and left context have no column in Row, as they are the same for every preset
// and are compared with constants in the loop.
TEST(Nemotron3ConfigTest, PresetsByName) {
  struct Row {
    const char* name;
    int64_t chunkLen, rightContext, fifoLen, updatePeriod;
    const char* file;
    bool split;
    double chunkSeconds, latencySeconds;
  };
  // The last two columns are seconds at 0.08 s per encoder frame: offline has 340 × 0.08 = 27.20
  // for the chunk, and (340 + 40) × 0.08 = 30.40 with the look-ahead.
  const std::vector<Row> rows = {
      {"offline", 340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc", false, 27.20, 30.40},
      {"low", 9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false, 0.72, 1.04},
      {"verylow", 6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false, 0.48, 0.64},
      {"ultra", 3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false, 0.24, 0.32},
      {"fast", 9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc", false, 0.72, 1.04},
      {"efficient", 48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false, 3.84, 4.16},
      {"fast24", 24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc", false, 1.92, 2.24},
      {"fast32", 32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc", false, 2.56, 2.88},
      {"fast128", 128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc", false, 10.24, 10.56},
      {"fast32-split", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true, 2.56, 2.88},
      {"fast32-split-w8a8", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true, 2.56, 2.88},
      {"c128-split", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true, 10.24, 10.56},
      {"c128-split-w8a8", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true, 10.24, 10.56},
      {"c192-split", 192, 4, 40, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true, 15.36, 15.68},
      {"c256-split", 256, 4, 40, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true, 20.48, 20.80},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = Nemotron3Config::preset(r.name);
    // The assertion has to come before the fields are read, because an unknown name gives an empty
    // optional.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->chunkLen, r.chunkLen);
    EXPECT_EQ(c->chunkLeftContext, 0);
    EXPECT_EQ(c->chunkRightContext, r.rightContext);
    EXPECT_EQ(c->fifoLen, r.fifoLen);
    EXPECT_EQ(c->spkcacheLen, 264);
    EXPECT_EQ(c->spkcacheUpdatePeriod, r.updatePeriod);
    EXPECT_EQ(c->modelFileName, r.file);
    EXPECT_EQ(c->splitGraph, r.split);
    EXPECT_EQ(c->hubSubdirectory(), r.split ? "split" : "monolithic");
    // Compared with a tolerance because 0.01 has no exact binary form, so the product may differ
    // from the literal in its last bits.
    EXPECT_NEAR(c->chunkSeconds(), r.chunkSeconds, 1e-9);
    EXPECT_NEAR(c->latencySeconds(), r.latencySeconds, 1e-9);
    EXPECT_EQ(c->numSpeakers, 8);
    EXPECT_EQ(c->maxIndex, 99999);
    EXPECT_NO_THROW(c->validate());
  }
  // These compare whole configurations through the defaulted equality, and cover the factories
  // whose names differ from the preset's spelling, such as ultraLow for "ultra".
  EXPECT_EQ(Nemotron3Config::offline(), *Nemotron3Config::preset("offline"));
  EXPECT_EQ(Nemotron3Config::veryLow(), *Nemotron3Config::preset("verylow"));
  EXPECT_EQ(Nemotron3Config::ultraLow(), *Nemotron3Config::preset("ultra"));
  EXPECT_EQ(Nemotron3Config::fast128(), *Nemotron3Config::preset("fast128"));
  // 40 FIFO frames, 264 cache frames and a chunk of 340 + 40 make 684; the next line is (9 + 4) ×
  // 8 = 104 mel frames.
  EXPECT_EQ(Nemotron3Config::offline().packedFrames(), 684);
  EXPECT_EQ(Nemotron3Config::fast().chunkMelFrames(), 104);
  EXPECT_EQ(Nemotron3Config::low().outputFrameSeconds(), 0.01f);
}

TEST(Nemotron3ConfigTest, Int8NamesAndNamesThatAreNoPreset) {
  auto fast = Nemotron3Config::preset("fast-int8");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->modelFileName, "Nemotron3Diarizer_fast_int8.mlmodelc");
  EXPECT_EQ(fast->chunkLen, 9);
  auto split = Nemotron3Config::preset("c128-split-w8a8-int8");
  ASSERT_TRUE(split);
  EXPECT_TRUE(split->splitGraph);
  EXPECT_EQ(split->modelFileName, "Nemotron3Diarizer_c128_split_w8a8_int8.mlmodelc");
  // Each "-int8" is stripped by its own lookup: the inner one yields the file name with one tag,
  // and the outer one adds the second.
  auto twice = Nemotron3Config::preset("low-int8-int8");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->modelFileName, "Nemotron3Diarizer_low_int8_int8.mlmodelc");
  // Matching is exact in case and spacing, and the factories' own names, such as "veryLow", are
  // not preset names.
  for (const char* name : {"-int8", "nothing-int8", "Low", "FAST", "veryLow", "ultraLow", "", "low "})
    EXPECT_FALSE(Nemotron3Config::preset(name)) << name;
}

TEST(Nemotron3ConfigTest, ImpossibleSizesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Nemotron3Config&)> set;
  };
  // Two of the cases depend on low()'s numbers: 8 speakers with one silence row each need a cache
  // of at least 8 × 2 = 16 frames, so 8 is too few, and 4000 lies below its 4336 score indices.
  const std::vector<Case> cases = {
      {"no speakers", [](Nemotron3Config& c) { c.numSpeakers = 0; }},
      {"no subsampling", [](Nemotron3Config& c) { c.subsamplingFactor = 0; }},
      {"no upsampling", [](Nemotron3Config& c) { c.upsampleFactor = 0; }},
      {"empty chunks", [](Nemotron3Config& c) { c.chunkLen = 0; }},
      {"negative context", [](Nemotron3Config& c) { c.chunkRightContext = -1; }},
      {"a cache too small for its silence rows", [](Nemotron3Config& c) { c.spkcacheLen = 8; }},
      {"a sentinel inside the score indices", [](Nemotron3Config& c) { c.maxIndex = 4000; }},
      {"sizes that overflow", [](Nemotron3Config& c) { c.fifoLen = int64_t{1} << 40; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one spoiled field from hiding the next.
    Nemotron3Config config = Nemotron3Config::low();
    c.set(config);
    try {
      config.validate();
      // Reached only when validate returns normally; the failure is recorded and the loop goes on
      // to the remaining cases.
      ADD_FAILURE() << c.what;
    } catch (const Nemotron3Error& e) {
      EXPECT_EQ(e.kind(), Nemotron3Error::Kind::invalidState) << c.what;
    }
  }
}

TEST(Nemotron3TypesTest, EmptyStateAndErrorTexts) {
  const Nemotron3StreamingState s(Nemotron3Config::offline());
  // Frames times row width: 264 × 512 = 135168 and 264 × 8 = 2112 for the cache, then 40 × 512 =
  // 20480 and 40 × 8 = 320 for the FIFO.
  EXPECT_EQ(s.spkcache.size(), 135168u);
  EXPECT_EQ(s.spkcachePreds.size(), 2112u);
  EXPECT_EQ(s.fifo.size(), 20480u);
  EXPECT_EQ(s.fifoPreds.size(), 320u);
  // The fill lengths are kept apart from the vector sizes, so an empty state has full-sized
  // buffers and lengths of zero.
  EXPECT_EQ(s.spkcacheLength + s.fifoLength, 0);
  EXPECT_FALSE(s.spkcacheCompressed);
  for (float v : s.spkcache) ASSERT_EQ(v, 0.0f);
  EXPECT_STREQ(Nemotron3Error::modelLoadFailed("x").what(), "Failed to load Nemotron 3 diarization model: x");
  EXPECT_STREQ(Nemotron3Error::inferenceFailed("y").what(), "Nemotron 3 diarization inference failed: y");
  EXPECT_STREQ(Nemotron3Error::invalidState("z").what(), "Invalid Nemotron 3 diarization state: z");
  EXPECT_EQ(Nemotron3Error::invalidState("z").detail(), "z");
}

}  // namespace
}  // namespace voxlet
