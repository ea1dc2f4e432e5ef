/*
 * Checks the array pool's reuse, limits and prewarming, then the default model configuration and
 * the models folder. The pool tests compare pointers to tell a reused array from a new one, and
 * pooledCount to see what a key holds.
 */
#include "voxlet/shared/ml_array_cache.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {
namespace {

using ml::MLMultiArrayDataType;

TEST(MLArrayCache, ReturnedArrayIsHandedOutAgainUnchanged) {
  MLArrayCache cache;
  auto a = cache.getArray({1, 80}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < a->count(); ++i) EXPECT_EQ(a->number(i), 0.0);
  a->setNumber(3, 9);
  // The test keeps its own pointer to the array, so later lines can recognize it by identity.
  cache.returnArray(a);
  // Element order and element type make different keys.
  EXPECT_NE(cache.getArray({80, 1}, MLMultiArrayDataType::float32), a);
  EXPECT_NE(cache.getArray({1, 80}, MLMultiArrayDataType::float16), a);
  auto again = cache.getArray({1, 80}, MLMultiArrayDataType::float32);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->number(3), 9.0);  // not cleared
  // The one pooled array is already out, so this request has to allocate.
  EXPECT_NE(cache.getArray({1, 80}, MLMultiArrayDataType::float32), a);
}

TEST(MLArrayCache, PerKeyAllowanceShrinksWithTheNumberOfKeys) {
  MLArrayCache cache;
  // With a single key the allowance is 100 / 1, so the last of the 101 arrays is dropped.
  for (int i = 0; i < 101; ++i) cache.returnArray(ml::MLMultiArray::make({4}, MLMultiArrayDataType::float32));
  EXPECT_EQ(cache.pooledCount({4}, MLMultiArrayDataType::float32), 100u);

  MLArrayCache two;
  // This other shape makes a second key, which halves the allowance to 100 / 2 = 50; of the 60
  // arrays that follow, 10 are dropped.
  two.returnArray(ml::MLMultiArray::make({5}, MLMultiArrayDataType::float32));
  for (int i = 0; i < 60; ++i) two.returnArray(ml::MLMultiArray::make({4}, MLMultiArrayDataType::float32));
  EXPECT_EQ(two.pooledCount({4}, MLMultiArrayDataType::float32), 50u);
}

TEST(MLArrayCache, PrewarmCountsAndReplacement) {
  using Pair = std::pair<std::vector<int64_t>, MLMultiArrayDataType>;
  MLArrayCache one;
  for (int i = 0; i < 20; ++i) one.returnArray(ml::MLMultiArray::make({2, 2}, MLMultiArrayDataType::float32));
  one.prewarm({Pair{{2, 2}, MLMultiArrayDataType::float32}});
  // The 20 pooled arrays are replaced, not added to: min(100 / 1, 5) = 5.
  EXPECT_EQ(one.pooledCount({2, 2}, MLMultiArrayDataType::float32), 5u);

  std::vector<Pair> thirty, hundredOne;
  for (int64_t i = 1; i <= 30; ++i) thirty.push_back({{i}, MLMultiArrayDataType::float32});
  for (int64_t i = 1; i <= 101; ++i) hundredOne.push_back({{i}, MLMultiArrayDataType::int32});
  MLArrayCache many;
  many.prewarm(thirty);
  // Thirty pairs share the maximum: 100 / 30 rounds down to 3.
  EXPECT_EQ(many.pooledCount({30}, MLMultiArrayDataType::float32), 3u);
  many.prewarm(hundredOne);
  // With 101 pairs the share is 100 / 101 = 0, so prewarming stores empty lists.
  EXPECT_EQ(many.pooledCount({1}, MLMultiArrayDataType::int32), 0u);
  // An impossible shape is skipped; the next pair is still made.
  MLArrayCache skip;
  skip.prewarm({Pair{{1, int64_t{1} << 50}, MLMultiArrayDataType::float32}, Pair{{3}, MLMultiArrayDataType::float32}});
  EXPECT_EQ(skip.pooledCount({3}, MLMultiArrayDataType::float32), 5u);
  skip.clear();
  EXPECT_EQ(skip.pooledCount({3}, MLMultiArrayDataType::float32), 0u);
  EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
}

// Changes XDG_DATA_HOME for the whole process, so the old value is saved first and put back at the
// end.
TEST(MLModelConfigurationUtils, DefaultsAndModelsFolder) {
  auto config = MLModelConfigurationUtils::defaultConfiguration(ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(config.computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(config.allowLowPrecisionAccumulationOnGPU);

  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied into a string because the pointer from getenv may not survive the setenv below.
  std::string keep = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), "/srv/data/Voxlet/Models");
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory("sortformer"), "/srv/data/Voxlet/Models/sortformer");
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo>(Repo::sortformer)),
            "/srv/data/Voxlet/Models/" + Repo(Repo::sortformer).folderName());
  // An empty optional gives the models folder itself.
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo>()), "/srv/data/Voxlet/Models");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory().filename(), "Models");
  // The home folder differs between machines, so the check covers just the part below it.
  EXPECT_NE(MLModelConfigurationUtils::defaultModelsDirectory().string().find("/.local/share/Voxlet/Models"),
            std::string::npos);
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  if (saved) ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace voxlet
