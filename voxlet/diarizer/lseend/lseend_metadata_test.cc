#include "voxlet/diarizer/lseend/lseend_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "voxlet/diarizer/lseend/lseend_error.h"
#include "voxlet/diarizer/lseend/lseend_state.h"
#include "voxlet/diarizer/lseend/testing/lseend_test_support.h"

namespace voxlet {
namespace {

using json = nlohmann::json;
using testing::standInMetadata;

TEST(LSEENDMetadataTest, DerivedSizes) {
  LSEENDMetadata m = standInMetadata();
  // A length that is already a power of two stays (512), one more sample doubles it (513 gives
  // 1024), 1 counts as a power of two, and lengths of 0 or less give 0.
  for (auto [win, fft] : std::vector<std::pair<int64_t, int64_t>>{{400, 512}, {512, 512}, {513, 1024}, {1, 1}, {0, 0}, {-3, 0}}) {
    m.winLength = win;
    EXPECT_EQ(m.nFFT(), fft) << win;
  }
  // With one output frame the (chunkSize − 1) × subsampling term is 0, so the window is the
  // context on both sides plus one frame, whatever the subsampling.
  m.chunkSize = 1;
  for (int64_t sub : {1, 4, 10}) {
    m.subsampling = sub;
    EXPECT_EQ(m.melFrames(), 2 * m.contextSize + 1);
  }
  m.chunkSize = 5;
  // subsampling is still 10 from the last pass of the loop and contextSize is 9, so 4 × 10 + 2 × 9
  // + 1 = 59.
  EXPECT_EQ(m.melFrames(), 4 * 10 + 19);
  m.nUnits = 250;
  m.nHeads = 4;
  // 250 / 4 is 62.5; integer division drops the half.
  EXPECT_EQ(m.headDim(), 62);
  m.nHeads = 0;
  EXPECT_EQ(m.headDim(), 0);  // refused by validate(), never divided by
}

TEST(LSEENDMetadataTest, SnakeCaseKeysReadAsTheFieldNames) {
  // Underscores at either end survive, a run of inner underscores counts as one separator, and a
  // key of nothing but underscores or no characters comes back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chunk_size", "chunkSize"},   {"enc_n_layers", "encNLayers"}, {"max_nspks", "maxNspks"},
      {"subsampling", "subsampling"}, {"chunkSize", "chunkSize"},    {"_frame_duration_", "_frameDuration_"},
      {"conv__delay", "convDelay"},   {"___", "___"},                {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(lseendKeyFromSnakeCase(in), out) << in;

  const LSEENDMetadata m = standInMetadata(3);
  // Both spellings must lead back to an equal record, which the defaulted == compares field by
  // field.
  EXPECT_EQ(LSEENDMetadata::fromJsonText(testing::snakeCaseConfig(m)), m);
  EXPECT_EQ(LSEENDMetadata::fromJson(m.toJson()), m);
  EXPECT_TRUE(m.toJson().contains("encNLayers"));
}

TEST(LSEENDMetadataTest, DecodingNamesTheFaultyKey) {
  const json good = standInMetadata().toJson();
  struct Case {
    const char* what;
    std::function<void(json&)> damage;
    const char* message;
  };
  // Wrong types are refused, not converted: "5" is no integer although it would parse as one, and
  // 80.5 is not truncated to 80.
  const std::vector<Case> cases = {
      {"missing", [](json& j) { j.erase("nHeads"); }, "missing key nHeads"},
      {"text", [](json& j) { j["chunkSize"] = "5"; }, "chunkSize is not an integer"},
      {"fraction", [](json& j) { j["hopLength"] = 80.5; }, "hopLength is not an integer"},
      {"float as text", [](json& j) { j["frameDurationSeconds"] = "0.1"; }, "frameDurationSeconds is not a number"},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so the message can name just the key broken here.
    json j = good;
    c.damage(j);
    try {
      LSEENDMetadata::fromJson(j);
      ADD_FAILURE() << c.what;
    } catch (const LSEENDError& e) {
      EXPECT_EQ(e.kind(), LSEENDError::Kind::initializationFailed);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Text that does not parse and valid JSON that is not an object must both surface as
  // LSEENDError, not as the JSON library's own exceptions.
  EXPECT_THROW(LSEENDMetadata::fromJsonText("{not json"), LSEENDError);
  EXPECT_THROW(LSEENDMetadata::fromJsonText("[1, 2]"), LSEENDError);
}

TEST(LSEENDMetadataTest, ImpossibleGeometriesAreRefused) {
  EXPECT_NO_THROW(standInMetadata().validate());
  EXPECT_NO_THROW(standInMetadata(1, 0).validate());
  struct Case {
    const char* what;
    std::function<void(LSEENDMetadata&)> set;
  };
  // Each entry spoils one value of a valid geometry. Three units over four heads truncate to a
  // head dimension of 0; NaN compares false with everything, so a plain "≤ 0" test would let it
  // through; contextSize 2 narrows the window around an output frame from 19 mel frames to 5; 2^40
  // decoder layers would need 1280 floats each for the key/value state alone.
  const std::vector<Case> cases = {
      {"no heads", [](LSEENDMetadata& m) { m.nHeads = 0; }},
      {"fewer units than heads", [](LSEENDMetadata& m) { m.nUnits = 3; }},
      {"no speakers", [](LSEENDMetadata& m) { m.maxSpeakers = 0; }},
      {"zero sample rate", [](LSEENDMetadata& m) { m.sampleRate = 0; }},
      {"negative delay", [](LSEENDMetadata& m) { m.convDelay = -1; }},
      {"zero hop", [](LSEENDMetadata& m) { m.hopLength = 0; }},
      {"NaN frame duration", [](LSEENDMetadata& m) { m.frameDurationSeconds = NAN; }},
      {"zero frame duration", [](LSEENDMetadata& m) { m.frameDurationSeconds = 0; }},
      {"windows that skip frames", [](LSEENDMetadata& m) { m.contextSize = 2; }},
      {"hop longer than the frame", [](LSEENDMetadata& m) { m.hopLength = 300; }},
      {"state too large to allocate", [](LSEENDMetadata& m) { m.decNLayers = int64_t{1} << 40; }},
  };
  for (const auto& c : cases) {
    LSEENDMetadata m = standInMetadata();
    c.set(m);
    try {
      m.validate();
      ADD_FAILURE() << c.what;
    } catch (const LSEENDError& e) {
      EXPECT_EQ(e.kind(), LSEENDError::Kind::initializationFailed) << c.what;
    }
  }
}

// Compares contents; == on the pointers themselves would compare identity.
std::vector<float> valuesOf(const ml::MLMultiArrayPtr& a) { return a->toFloats(); }

TEST(LSEENDStateTest, ZeroedShapesResetAndCopies) {
  const LSEENDMetadata m = standInMetadata();
  LSEENDState state(m);
  // The head dimension is 32 units / 4 heads = 8, which gives the two trailing axes of both
  // key/value arrays.
  EXPECT_EQ(state.encRetKv->shape(), (std::vector<int64_t>{2, 1, 4, 8, 8}));
  EXPECT_EQ(state.encRetScale->shape(), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(state.encConvCache->shape(), (std::vector<int64_t>{2, 1, 3, 32}));
  EXPECT_EQ(state.cnnWindow->shape(), (std::vector<int64_t>{1, 32, 4}));
  EXPECT_EQ(state.decRetKv->shape(), (std::vector<int64_t>{2, 5, 4, 8, 8}));
  EXPECT_EQ(state.decRetScale->shape(), (std::vector<int64_t>{2, 1}));
  for (const auto* a : state.arrays()) {
    EXPECT_EQ((*a)->dataType(), ml::MLMultiArrayDataType::float32);
    for (float v : (*a)->toFloats()) ASSERT_EQ(v, 0.0f);
  }

  // The values cycle through 1 to 7 and are never 0, so a skipped reset or an incomplete copy
  // shows up.
  for (const auto* a : state.arrays())
    for (int64_t i = 0; i < (*a)->count(); ++i) (*a)->setNumber(i, static_cast<double>(i % 7) + 1);
  LSEENDState copy = state.copy();
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_NE(copy.arrays()[k]->get(), state.arrays()[k]->get());
    EXPECT_EQ(valuesOf(*copy.arrays()[k]), valuesOf(*state.arrays()[k]));
  }
  // The raw pointer shows that reset writes into the array already there, so whoever else holds
  // that array sees the zeros too.
  const ml::MLMultiArray* kept = state.encRetKv.get();
  state.reset();
  EXPECT_EQ(state.encRetKv.get(), kept);
  for (const auto* a : state.arrays())
    for (float v : (*a)->toFloats()) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(copy.cnnWindow->number(1), 2.0);  // the copy is independent of its source

  LSEENDState target(m);
  const ml::MLMultiArray* targetKv = target.decRetKv.get();
  // This overload writes into the target's own arrays, so the pointer taken above must still be
  // the one in place afterwards.
  copy.copy(target);
  EXPECT_EQ(target.decRetKv.get(), targetKv);
  EXPECT_EQ(valuesOf(target.decRetKv), valuesOf(copy.decRetKv));
}

}  // namespace
}  // namespace voxlet
