/*
 * Tests loading, compute unit choice, metadata parsing and single model steps. Most step tests use
 * a scripted model that records the inputs it receives and returns prepared outputs, so both sides
 * of a step can be checked without a real network. The usual order is to fill the outputs, build
 * the model set from them, run a step, then look at the recorded inputs or the result. The local
 * load test goes through a model folder on disk instead.
 */
#include "voxlet/diarizer/sortformer/sortformer_models.h"

#include <gtest/gtest.h>

#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace sortformer_models_test {

using namespace voxlet::testing;
using ml::MLFeatureValue;
using ml::MLMultiArrayDataType;

// The literal sizes in the tests follow from this configuration: a chunk of 112 by 128, and a FIFO
// and speaker cache of 188 by 512 each.
const SortformerConfig kConfig = SortformerConfig::balancedV2_1();

// A model built in code: it keeps the inputs of its last prediction and
// answers with whatever `outputs` holds.
struct ScriptedSortformer {
  // Fill this before calling make, which derives the declared outputs from it. The script returns
  // its content at the time of each prediction.
  std::map<std::string, MLFeatureValue> outputs;
  // Holds one entry per input name, so a second step overwrites what the first one recorded.
  std::map<std::string, std::vector<float>> seen;

  SortformerModels make(std::map<std::string, std::string> creatorDefined = {}) {
    auto description = ml::MLModelDescription::fromJson(streamingModelDocument(kConfig, "unused", {}, false));
    description.metadata.creatorDefined = std::move(creatorDefined);
    // The model declares exactly the outputs it gives.
    description.outputDescriptionsByName.clear();
    for (const auto& [name, value] : outputs) {
      const auto& array = value.multiArrayValue();
      ml::MLFeatureDescription d;
      d.name = name;
      d.multiArrayConstraint = ml::MLMultiArrayConstraint{array->shape(), array->dataType(), {}};
      description.outputDescriptionsByName[name] = d;
    }
    // The script captures this object by pointer, so the object must stay alive and in place for
    // as long as the model is used. Inputs are stored as float copies because the arrays behind
    // them are refilled on the next step; int32 lengths therefore come back as floats too.
    auto script = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
      for (const auto& name : in.featureNames()) seen[name] = in.featureValue(name)->multiArrayValue()->toFloats();
      return outputs;
    };
    auto model = std::make_shared<ml::MLModel>(description, ml::MLModelConfiguration{},
                                               std::make_unique<ml::ScriptedBackend>(script));
    return SortformerModels(kConfig, model, 0.0);
  }
};

MLFeatureValue floats(std::vector<int64_t> shape, std::vector<float> values,
                      MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  return MLFeatureValue::multiArray(arrayOf(std::move(shape), values, type));
}

// Builds a full set of outputs with one suffix: 2 frames of 4 speaker values, a length, and 2
// frames of 2 embedding values. The length of 3 is independent of the two frames, since
// runMainModel copies the outputs without relating them.
std::map<std::string, MLFeatureValue> answer(const std::string& suffix, MLMultiArrayDataType embType,
                                             std::vector<float> lengths = {3}) {
  return {{"speaker_preds" + suffix, floats({1, 2, 4}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f})},
          {"chunk_pre_encoder_lengths" + suffix,
           floats({static_cast<int64_t>(lengths.size())}, lengths, MLMultiArrayDataType::int32)},
          {"chunk_pre_encoder_embs" + suffix, floats({1, 2, 2}, {0.5f, -1.25f, 2.0f, 3.0f}, embType)}};
}

TEST(SortformerModelsTest, InputsAreCopiedAndPaddedOrCut) {
  ScriptedSortformer scripted;
  scripted.outputs = answer("_out", MLMultiArrayDataType::float32);
  auto models = scripted.make();
  // The array holds 112 * 128 = 14336 values, so the last 50 of these are dropped.
  std::vector<float> chunk(112 * 128 + 50, 1.5f);     // longer than its array: cut
  std::vector<float> fifo{1, 2, 3};                    // shorter: zeros after
  std::vector<float> cache(2 * 512, -2.0f);
  // A previous step left other values behind; they must not leak into this one.
  models.runMainModel(std::vector<float>(112 * 128, 9.0f), 112, std::vector<float>(188 * 512, 9.0f), 188,
                      std::vector<float>(188 * 512, 9.0f), 188, kConfig);
  // The short FIFO and cache make the padding visible: the first step filled both arrays with 9,
  // so a missed clear would show up as 9 where zero is expected.
  auto out = models.runMainModel(chunk, 104, cache, 2, fifo, 1, kConfig);
  const auto& c = scripted.seen.at("chunk");
  ASSERT_EQ(c.size(), 112u * 128);
  EXPECT_EQ(c.back(), 1.5f);
  const auto& f = scripted.seen.at("fifo");
  EXPECT_EQ(f[2], 3.0f);
  EXPECT_EQ(f[3], 0.0f);
  EXPECT_EQ(f.back(), 0.0f);
  const auto& s = scripted.seen.at("spkcache");
  // Two cache frames of 512 values fill indexes 0 to 1023, which makes 1024 the first padded one.
  EXPECT_EQ(s[1023], -2.0f);
  EXPECT_EQ(s[1024], 0.0f);
  EXPECT_EQ(scripted.seen.at("chunk_lengths"), std::vector<float>{104});
  EXPECT_EQ(scripted.seen.at("spkcache_lengths"), std::vector<float>{2});
  EXPECT_EQ(scripted.seen.at("fifo_lengths"), std::vector<float>{1});
  EXPECT_EQ(out.predictions.size(), 8u);
  EXPECT_EQ(out.chunkLength, 3);
}

// Each pass gets its own scripted model, so a name from one case cannot satisfy a lookup in
// another.
TEST(SortformerModelsTest, OutputNamesWithAndWithoutSuffixAndHalfEmbeddingsAgree) {
  std::vector<SortformerModels::MainModelOutput> results;
  for (auto [suffix, type] : std::vector<std::pair<std::string, MLMultiArrayDataType>>{
           {"_out", MLMultiArrayDataType::float32}, {"", MLMultiArrayDataType::float32},
           {"_out", MLMultiArrayDataType::float16}}) {
    ScriptedSortformer scripted;
    scripted.outputs = answer(suffix, type);
    // Empty spans are valid input: the arrays are simply zeroed and the lengths set to 0.
    results.push_back(scripted.make().runMainModel({}, 0, {}, 0, {}, 0, kConfig));
  }
  for (const auto& r : results) {
    EXPECT_EQ(r.predictions, results[0].predictions);
    // These four values are exactly representable in half precision, so the float16 case can be
    // compared for equality after widening.
    EXPECT_EQ(r.chunkEmbeddings, (std::vector<float>{0.5f, -1.25f, 2.0f, 3.0f}));
    EXPECT_EQ(r.chunkLength, 3);
  }
}

TEST(SortformerModelsTest, AnEmptySuffixedLengthFallsBackToThePlainOne) {
  ScriptedSortformer scripted;
  // The empty list makes an int32 array of shape {0}: the suffixed output exists but has no
  // element to read, so the result must be the plain output's 7.
  scripted.outputs = answer("_out", MLMultiArrayDataType::float32, {});
  scripted.outputs["chunk_pre_encoder_lengths"] = floats({1}, {7}, MLMultiArrayDataType::int32);
  EXPECT_EQ(scripted.make().runMainModel({}, 0, {}, 0, {}, 0, kConfig).chunkLength, 7);
}

TEST(SortformerModelsTest, MissingOutputsAreNamed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"speaker_preds_out", "Inference failed: Missing speaker_preds or speaker_preds_out"},
      {"chunk_pre_encoder_lengths_out",
       "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
      {"chunk_pre_encoder_embs_out", "Inference failed: Missing chunk_pre_encoder_embs_out"},
  };
  for (const auto& [removed, text] : cases) {
    SCOPED_TRACE(removed);
    ScriptedSortformer scripted;
    scripted.outputs = answer("_out", MLMultiArrayDataType::float32);
    // The plain names are absent from this set, so erasing the suffixed one leaves the lookup with
    // no alternative.
    scripted.outputs.erase(removed);
    try {
      scripted.make().runMainModel({}, 0, {}, 0, {}, 0, kConfig);
      // Records the failure without leaving the function, so the remaining cases still run.
      ADD_FAILURE() << "ran";
    } catch (const SortformerError& e) {
      EXPECT_EQ(e.kind(), SortformerError::Kind::inferenceFailed);
      EXPECT_EQ(e.what(), text);
    }
  }
}

TEST(SortformerModelsTest, EmbeddedSizesParseStrictly) {
  // The explicit plus sign is part of the test: the parser accepts it and yields 6.
  std::map<std::string, std::string> sizes{{"chunk_len", "+6"},
                                           {"chunk_left_context", "1"},
                                           {"chunk_right_context", "7"},
                                           {"fifo_len", "188"},
                                           {"spkcache_len", "188"}};
  ScriptedSortformer scripted;
  EXPECT_EQ(scripted.make(sizes).embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 188, 188}));
  // In turn a trailing space, no digits at all, a letter after a digit, and a number of twenty
  // nines that exceeds 64 bits. One bad field must void the whole result, although the other four
  // are valid.
  for (const char* bad : {"6 ", "", "6x", "99999999999999999999"}) {
    auto broken = sizes;
    broken["fifo_len"] = bad;
    EXPECT_EQ(scripted.make(broken).embeddedConfig(), std::nullopt) << "'" << bad << "'";
  }
  sizes.erase("spkcache_len");
  EXPECT_EQ(scripted.make(sizes).embeddedConfig(), std::nullopt);
}

TEST(SortformerModelsTest, LargeHalfPrecisionModelsStayOnTheCpuOnSmallMachines) {
  auto high = SortformerConfig::highContextV2_1();
  auto palettized = high;
  palettized.precision = ModelNames::Sortformer::ModelPrecision::palettized;
  struct Row {
    SortformerConfig config;
    double gib;
    ml::MLComputeUnits expected;
    int warnings;
  };
  // The first two rows sit on either side of the 8 GiB bound. The last two stay well below it and
  // still get all units, one because of its precision and one because of its variant.
  const std::vector<Row> rows = {{high, 7.9, ml::MLComputeUnits::cpuOnly, 1},
                                 {high, 8.0, ml::MLComputeUnits::all, 0},
                                 {palettized, 4.0, ml::MLComputeUnits::all, 0},
                                 {SortformerConfig::balancedV2_1(), 2.0, ml::MLComputeUnits::all, 0}};
  for (const Row& r : rows) {
    // A fresh recorder for each row keeps an earlier row's warning out of the count.
    LogRecorder log;
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(r.config, r.gib), r.expected);
    EXPECT_EQ(log.count("SortformerModels", "Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly"),
              r.warnings);
  }
}

TEST(SortformerModelsTest, TheOfferedConfigurationFollowsTheCiSwitch) {
  const char* saved = std::getenv("CI");
  // The value is copied before the variable changes, because the pointer from getenv may no longer
  // be valid after unsetenv or setenv. An empty optional means the variable was not set, and the
  // end of the test restores that state.
  const std::optional<std::string> original = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("CI");
  EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, ml::MLComputeUnits::all);
  EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
  ::setenv("CI", "1", 1);
  EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
  if (original)
    ::setenv("CI", original->c_str(), 1);
  else
    ::unsetenv("CI");
}

TEST(SortformerModelsTest, AConfigurationWithoutAVariantFailsBeforeAnyDownload) {
  TempFolder folder;
  auto config = SortformerConfig::balancedV2_1();
  config.modelVariant.reset();
  try {
    SortformerModels::loadFromHuggingFace(config, folder.path() / "models");
    FAIL() << "loaded";
  } catch (const SortformerError& e) {
    EXPECT_STREQ(e.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
  }
  // The models root was never created, which shows that the variant check comes before anything is
  // written there.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "models"));
}

TEST(SortformerModelsTest, LocalLoadCompilesTheFolderAndAllocatesTheInputs) {
  // The kernels are registered before loading because the model document written below refers to
  // one by name.
  registerBandEnergyKernels();
  TempFolder folder;
  auto path = writeModelFolder(folder / "Model.mlmodelc",
                               streamingModelDocument(kConfig, "sortformer-band-energy", toneKernelSettings().toJson()));
  LogRecorder log;
  auto models = SortformerModels::load(kConfig, path, ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.chunkArray->shape(), (std::vector<int64_t>{1, 112, 128}));
  EXPECT_EQ(models.fifoArray->shape(), (std::vector<int64_t>{1, 188, 512}));
  EXPECT_EQ(models.spkcacheArray->shape(), (std::vector<int64_t>{1, 188, 512}));
  EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 188, 188}));
  // The log prints the numeric value of the enum, and 0 is cpuOnly, the unit passed in explicitly.
  EXPECT_EQ(log.count("SortformerModels", "Loaded main Sortformer model (computeUnits=0)"), 1);
  // Copies share the model and the arrays.
  SortformerModels copy = models;
  // Compares the pointers, not the contents: a step on the copy writes into the same array.
  EXPECT_EQ(copy.chunkArray, models.chunkArray);
  EXPECT_THROW(SortformerModels::load(kConfig, folder / "Missing.mlmodelc"), ml::MLModelError);
}

}  // namespace sortformer_models_test
}  // namespace voxlet
