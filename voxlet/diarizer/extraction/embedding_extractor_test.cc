// The WeSpeaker embedding step: how a window and its masks are tiled into the
// model's fixed 10 s input, which masks reach the model, and the outputs it
// refuses to read past.
#include "voxlet/diarizer/extraction/embedding_extractor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "voxlet/diarizer/core/testing/segment_diarizer_test_support.h"

namespace voxlet {
namespace embedding_extractor_test {

using ::testing::Each;
using ::testing::ElementsAre;
using namespace voxlet::testing;

// Inputs of one prediction, flattened over all three rows with row 0 first. They are held as
// separate vectors because the extractor rewrites its mask array between predictions.
struct ExtractorCall {
  std::vector<float> waveform, mask;
};

// Records every prediction's inputs; answers row r of "embedding" with the
// call number + r in every value, or drops the output on the listed calls.
struct RecordingModel {
  std::shared_ptr<std::vector<ExtractorCall>> calls = std::make_shared<std::vector<ExtractorCall>>();
  ml::MLModelPtr model;

  explicit RecordingModel(int64_t frames = kSegmentFrames, std::vector<size_t> silentCalls = {},
                          std::vector<int64_t> outputShape = {3, 256}) {
    // The lambda captures this shared pointer by value, not the struct, so the record lives as
    // long as the model that writes to it.
    auto recorded = calls;
    model = scriptedModel({{"waveform", {3, kOfflineWindow}}, {"mask", {3, frames}}}, {},
                          [recorded, silentCalls, outputShape](const ml::MLFeatureProvider& in, ml::MLState*) {
                            recorded->push_back({in.featureValue("waveform")->multiArrayValue()->toFloats(),
                                                 in.featureValue("mask")->multiArrayValue()->toFloats()});
                            // The call is already recorded here, so numbering starts at 1 and a
                            // silentCalls entry of 2 means the second prediction.
                            const size_t n = recorded->size();
                            std::map<std::string, ml::MLFeatureValue> out;
                            if (std::find(silentCalls.begin(), silentCalls.end(), n) != silentCalls.end()) return out;
                            auto e = ml::MLMultiArray::make(outputShape, ml::MLMultiArrayDataType::float32);
                            // Integer division turns the flat index into a row number. On the
                            // first call the rows hold 1, 2 and 3, so reading the wrong row would
                            // show up in the embedding's value.
                            for (int64_t i = 0; i < e->count(); ++i)
                              e->data<float>()[i] = static_cast<float>(n) + static_cast<float>(i / 256);
                            out["embedding"] = ml::MLFeatureValue::multiArray(e);
                            return out;
                          });
  }
};

// Each sample equals its own index, which lets a test tell where a tiled value came from. Whole
// numbers of this size are exact in a float, so they can be compared for equality.
std::vector<float> extractorRamp(size_t n) {
  std::vector<float> x(n);
  std::iota(x.begin(), x.end(), 0.0f);
  return x;
}

// Starts at 1, so a copied frame cannot be mistaken for a cleared one.
std::vector<float> maskRamp(int64_t frames = kSegmentFrames) {
  std::vector<float> m(static_cast<size_t>(frames));
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(i + 1);
  return m;
}

TEST(EmbeddingExtractor, NoMasksNoPrediction) {
  RecordingModel m;
  EXPECT_TRUE(EmbeddingExtractor(m.model).getEmbeddings(extractorRamp(1000), {}, 10).empty());
  EXPECT_TRUE(m.calls->empty());
}

// The masks sum to 9 and 10 against a threshold of 10, which pins the boundary: an equal sum is
// predicted. The rejected mask comes first, so the value 1 in the second result also shows that it
// used up no prediction.
TEST(EmbeddingExtractor, ActivityThresholdDecidesWhichMasksArePredicted) {
  RecordingModel m;
  std::vector<float> ten(kSegmentFrames, 0.0f), nine(kSegmentFrames, 0.0f);
  std::fill_n(ten.begin(), 10, 1.0f);
  std::fill_n(nine.begin(), 9, 1.0f);
  const auto out = EmbeddingExtractor(m.model).getEmbeddings(extractorRamp(160000), {nine, ten}, 10.0f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_THAT(out[0], Each(0.0f));
  EXPECT_THAT(out[1], Each(1.0f));  // first prediction, row 0
  EXPECT_EQ(m.calls->size(), 1u);
}

TEST(EmbeddingExtractor, TilesAudioAndMaskOverTheWindow) {
  struct Case {
    size_t samples;
    int64_t covered;  // mask frames the audio covers
  };
  // The cases are an exact fit, a partial last copy, a whole number of repeats and audio longer
  // than the window. For 40,000 samples the covered frames are (589 * 40,000 + 80,000) / 160,000 =
  // 147, rounded down from 147.75.
  for (const Case c : {Case{160000, 589}, Case{100000, 368}, Case{40000, 147}, Case{500000, 589}}) {
    SCOPED_TRACE(c.samples);
    RecordingModel m;
    EmbeddingExtractor(m.model).getEmbeddings(extractorRamp(c.samples), {maskRamp()}, 1.0f);
    ASSERT_EQ(m.calls->size(), 1u);
    const auto& w = m.calls->front().waveform;
    const auto& mask = m.calls->front().mask;
    // The modulus is capped at the window, so the 500,000-sample case expects the first 160,000
    // samples with no repeat.
    for (size_t i = 0; i < 160000; ++i) {
      ASSERT_EQ(w[i], static_cast<float>(i % std::min<size_t>(c.samples, 160000))) << i;
    }
    // Audio past the window spills into the other rows, which the mask leaves out.
    if (c.samples > 160000) {
      EXPECT_EQ(w[160000], 160000.0f);
    } else {
      EXPECT_EQ(w[160000], 0.0f);
    }
    // The mask restarts at 1 after the covered frames: with 147 covered, frame 146 holds 147 and
    // frame 147 holds 1 again.
    for (int64_t f = 0; f < kSegmentFrames; ++f) ASSERT_EQ(mask[static_cast<size_t>(f)], static_cast<float>(f % c.covered + 1)) << f;
    EXPECT_THAT(std::vector<float>(mask.begin() + kSegmentFrames, mask.end()), Each(0.0f));
  }
  // Empty audio: an all-zero waveform and mask row.
  RecordingModel empty;
  // The mask itself passes the threshold, so the model still runs. Covered frames come to 80,000 /
  // 160,000 = 0, and the cleared row is left alone.
  EmbeddingExtractor(empty.model).getEmbeddings({}, {maskRamp()}, 1.0f);
  EXPECT_THAT(empty.calls->front().waveform, Each(0.0f));
  EXPECT_THAT(empty.calls->front().mask, Each(0.0f));
}

TEST(EmbeddingExtractor, OnePredictionPerMaskInOrder) {
  // The second prediction returns no output. It still counts as a call, so the third mask gets 3
  // and not 2.
  RecordingModel m(kSegmentFrames, {2});
  std::vector<float> full(kSegmentFrames, 1.0f);
  const auto out = EmbeddingExtractor(m.model).getEmbeddings(extractorRamp(160000), {full, full, full}, 10.0f);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_THAT(out[0], Each(1.0f));
  EXPECT_THAT(out[1], Each(0.0f));  // that prediction had no "embedding"
  EXPECT_THAT(out[2], Each(3.0f));
  EXPECT_EQ(m.calls->size(), 3u);
}

TEST(EmbeddingExtractor, RefusesMasksAndOutputsItWouldReadPast) {
  RecordingModel m;
  // Five extra frames make 594 against 589, the numbers expected in the message below.
  std::vector<float> full(kSegmentFrames, 1.0f), longer(kSegmentFrames + 5, 1.0f);
  try {
    EmbeddingExtractor(m.model).getEmbeddings(extractorRamp(1000), {full, longer}, 1.0f);
    ADD_FAILURE() << "accepted";
  } catch (const DiarizerError& e) {
    EXPECT_EQ(e.kind(), DiarizerError::Kind::processingFailed);
    EXPECT_STREQ(e.what(), "Processing failed: Speaker masks differ in length: 594 frames against 589");
  }
  // The length check comes before the first prediction, even though the first mask was valid.
  EXPECT_TRUE(m.calls->empty());

  // Each shape fails differently: {3, 128} has enough values but short rows, {100} has too few
  // values, and {1, 2, 256, 1} holds 512 values but its last dimension is 1.
  for (std::vector<int64_t> shape : {std::vector<int64_t>{3, 128}, std::vector<int64_t>{100}, std::vector<int64_t>{1, 2, 256, 1}}) {
    RecordingModel small(kSegmentFrames, {}, shape);
    try {
      EmbeddingExtractor(small.model).getEmbeddings(extractorRamp(1000), {full}, 1.0f);
      ADD_FAILURE() << "accepted";
    } catch (const DiarizerError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("Embedding model output has shape"));
    }
  }
  // Another element type and a single row still read the 256 values of row 0.
  auto half = scriptedModel({{"waveform", {3, kOfflineWindow}}, {"mask", {3, kSegmentFrames}}}, {},
                            [](const ml::MLFeatureProvider&, ml::MLState*) {
                              // float16 rules out the raw copy and takes the element-by-element
                              // path. One row of 256 is the smallest output the size check
                              // accepts, and 0.5 is exact in both types.
                              auto e = ml::MLMultiArray::make({1, 256}, ml::MLMultiArrayDataType::float16);
                              for (int64_t i = 0; i < 256; ++i) e->setNumber(i, 0.5);
                              return std::map<std::string, ml::MLFeatureValue>{{"embedding", ml::MLFeatureValue::multiArray(e)}};
                            });
  EXPECT_THAT(EmbeddingExtractor(half).getEmbeddings(extractorRamp(1000), {full}, 1.0f)[0], Each(0.5f));
}

TEST(EmbeddingExtractor, ModelErrorsLeaveTheCall) {
  // The return type is spelled out because a body that only throws would otherwise be deduced as
  // void.
  auto failing = scriptedModel({{"waveform", {3, kOfflineWindow}}, {"mask", {3, kSegmentFrames}}}, {},
                               [](const ml::MLFeatureProvider&, ml::MLState*) -> std::map<std::string, ml::MLFeatureValue> {
                                 throw ml::MLModelError(ml::MLModelError::Kind::generic, "model broke");
                               });
  std::vector<float> full(kSegmentFrames, 1.0f);
  // The extractor catches only DiarizerError, and only around the zero-copy view, so the model's
  // own error type reaches the caller.
  EXPECT_THROW(EmbeddingExtractor(failing).getEmbeddings(extractorRamp(1000), {full}, 1.0f), ml::MLModelError);
}

}  // namespace embedding_extractor_test
}  // namespace voxlet
