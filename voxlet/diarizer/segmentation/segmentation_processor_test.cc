// Powerset segmentation of one window: what the model is fed, how its scores
// decode, and the outputs that are refused instead of read out of bounds.
#include "voxlet/diarizer/segmentation/segmentation_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "voxlet/diarizer/core/testing/segment_diarizer_test_support.h"

namespace voxlet {
namespace segmentation_processor_test {

using ::testing::ElementsAre;
using namespace voxlet::testing;

// Returns the message of a DiarizerError so that tests can compare the full text; an exception of
// another type passes through and fails the test.
std::string failure(const std::function<void()>& run) {
  try {
    run();
  } catch (const DiarizerError& e) {
    return e.what();
  }
  return "no error";
}

// Answers with `scores` and keeps a copy of the audio it was fed.
ml::MLModelPtr answering(ml::MLMultiArrayPtr scores, std::vector<float>* fed = nullptr,
                         const std::string& outputName = "segments") {
  // An empty outputName declares no output at all, which is how the missing-output case is made.
  std::map<std::string, std::vector<int64_t>> outputs;
  if (!outputName.empty()) outputs[outputName] = scores->shape();
  // The lambda captures by value, so it holds its own pointer to scores, but fed stays a raw
  // pointer: the vector behind it must outlive the model's last prediction.
  return scriptedModel({{"audio", {1, 1, kOfflineWindow}}}, outputs, [=](const ml::MLFeatureProvider& in, ml::MLState*) {
    if (fed) *fed = in.featureValue("audio")->multiArrayValue()->toFloats();
    std::map<std::string, ml::MLFeatureValue> out;
    if (!outputName.empty()) out[outputName] = ml::MLFeatureValue::multiArray(scores);
    return out;
  });
}

ml::MLMultiArrayPtr scoresOf(const std::vector<std::vector<float>>& frames, int64_t batches = 1,
                             ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
  const auto f = static_cast<int64_t>(frames.size());
  auto a = ml::MLMultiArray::make({batches, f, 7}, type);
  for (int64_t b = 0; b < batches; ++b)
    for (int64_t j = 0; j < f; ++j)
      for (int64_t k = 0; k < 7; ++k) a->setNumber((b * f + j) * 7 + k, b == 0 ? frames[static_cast<size_t>(j)][static_cast<size_t>(k)] : 9.0);
  return a;
}

// The other classes are set to -1, below the winner's default of 5, so class k wins without a tie.
std::vector<float> oneHot(int k, float value = 5.0f) {
  std::vector<float> v(7, -1.0f);
  v[static_cast<size_t>(k)] = value;
  return v;
}

TEST(SegmentationProcessor, FeedsOneZeroPaddedOrCutWindow) {
  std::vector<float> fed;
  auto model = answering(scoresOf({oneHot(0)}), &fed);
  SegmentationProcessor processor;
  std::vector<float> shortChunk(80000);
  // Counting up from 1 makes each sample tell its own position and keeps the real audio free of
  // zeros, so padding can't be confused with it.
  std::iota(shortChunk.begin(), shortChunk.end(), 1.0f);
  processor.getSegments(shortChunk, *model, kOfflineWindow);
  ASSERT_EQ(fed.size(), 160000u);
  // The last real sample sits at index 79999 and holds 80000; padding begins at the very next
  // index.
  EXPECT_EQ(fed[79999], 80000.0f);
  EXPECT_EQ(fed[80000], 0.0f);
  EXPECT_EQ(std::accumulate(fed.begin() + 80000, fed.end(), 0.0), 0.0);

  std::vector<float> longChunk(200000);
  std::iota(longChunk.begin(), longChunk.end(), 1.0f);
  processor.getSegments(longChunk, *model, kOfflineWindow);
  // Of the 200000 samples only the first 160000 are fed, so the last one holds 160000, which shows
  // that the end is cut and not the start.
  EXPECT_EQ(fed.back(), 160000.0f);
}

TEST(SegmentationProcessor, DecodesEveryClassAndTies) {
  std::vector<std::vector<float>> frames;
  // One frame for each class in order, so the first seven expected rows below follow the slot
  // table directly.
  for (int k = 0; k < 7; ++k) frames.push_back(oneHot(k));
  frames.push_back({3, 3, 0, 0, 0, 0, 0});  // class 0 and 1 tie: silence
  frames.push_back({0, 0, 0, 0, 3, 3, 0});  // class 4 and 5 tie: slots 0 and 1
  auto model = answering(scoresOf(frames, 2));  // a second batch is never read
  const auto result = SegmentationProcessor().getSegments(std::vector<float>(160000), *model, kOfflineWindow);
  // The model gave two batches, yet one comes back.
  ASSERT_EQ(result.size(), 1u);
  using F = std::vector<float>;
  EXPECT_THAT(result[0], ElementsAre(F{0, 0, 0}, F{1, 0, 0}, F{0, 1, 0}, F{0, 0, 1}, F{1, 1, 0}, F{1, 0, 1},
                                     F{0, 1, 1}, F{0, 0, 0}, F{1, 1, 0}));
}

TEST(SegmentationProcessor, ReadsOtherElementTypesAndLayoutsLogically) {
  std::vector<std::vector<float>> frames{oneHot(5), oneHot(3), oneHot(2)};
  // Half precision with rows padded to 16: read through the strides.
  auto padded = ml::MLMultiArray::makeAligned({1, 3, 7}, ml::MLMultiArrayDataType::float16, {48, 16, 1}, 96 * 2, true);
  // setNumber takes logical indices while the strides place row 1 at element 16 instead of 7, so a
  // flat read of the memory would mix padding into the scores.
  for (int64_t j = 0; j < 3; ++j)
    for (int64_t k = 0; k < 7; ++k) padded->setNumber(j * 7 + k, frames[static_cast<size_t>(j)][static_cast<size_t>(k)]);
  const auto result = SegmentationProcessor().getSegments(std::vector<float>(10), *answering(padded), kOfflineWindow);
  using F = std::vector<float>;
  // Classes 5, 3 and 2 stand for slots {0, 2}, {2} and {1}; their order also shows that the rows
  // aren't swapped.
  EXPECT_THAT(result[0], ElementsAre(F{1, 0, 1}, F{0, 0, 1}, F{0, 1, 0}));
}

TEST(SegmentationProcessor, RefusesOutputsItCannotDecode) {
  const std::vector<float> audio(160000);
  EXPECT_EQ(failure([&] { SegmentationProcessor().getSegments(audio, *answering(scoresOf({oneHot(1)}), nullptr, ""), kOfflineWindow); }),
            "Processing failed: Missing segments output from segmentation model");
  // Each shape breaks one condition alone: eight classes, no frames, no batch, and a missing
  // dimension.
  const std::pair<std::vector<int64_t>, std::string> shapes[] = {
      {{1, 4, 8}, "[1, 4, 8]"}, {{1, 0, 7}, "[1, 0, 7]"}, {{0, 4, 7}, "[0, 4, 7]"}, {{4, 7}, "[4, 7]"}};
  for (const auto& [shape, text] : shapes) {
    // The values are never set because the shape is refused before any score is read.
    auto scores = ml::MLMultiArray::make(shape, ml::MLMultiArrayDataType::float32);
    EXPECT_EQ(failure([&] { SegmentationProcessor().getSegments(audio, *answering(scores), kOfflineWindow); }),
              "Processing failed: Segmentation model output has shape " + text + ", expected [batch, frames, 7]");
  }
  // An eighth class would have no meaning here.
  EXPECT_EQ(failure([] { SegmentationProcessor::decodePowerset({{{0, 0, 0, 0, 0, 0, 0, 4}}}); }),
            "Processing failed: Segmentation class 7 has no speaker slots");
  // A frame without scores stays silent.
  EXPECT_THAT(SegmentationProcessor::decodePowerset({{{}, oneHot(1)}})[0],
              ElementsAre(std::vector<float>{0, 0, 0}, std::vector<float>{1, 0, 0}));
}

}  // namespace segmentation_processor_test
}  // namespace voxlet
