/*
 * Pins down how raw encoder and decoder outputs are checked and read before they reach the joint
 * model. The frame view and the projection normaliser are fed both axis orders and must deliver
 * the same values from either. Array contents are derived from their position, so a wrong stride
 * or axis shows up as a wrong number. Malformed input must raise an ASRError whose text is
 * compared in full, so rewording a message breaks these tests.
 */
#include "voxlet/asr/parakeet/tdt/decoder/tdt_model_inference.h"

#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/asr_error.h"

namespace voxlet {
namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// Turns a throw into a comparable string. A call that wrongly succeeds yields "no failure" and
// fails the comparison, while exceptions other than ASRError pass through to gtest.
std::string inferenceFailure(const std::function<void()>& f) {
  try {
    f();
  } catch (const ASRError& e) {
    return e.payload();
  }
  return "no failure";
}

TEST(EncoderFrameViewTest, ReadsBothLayoutsAndTheValidLength) {
  // [1, hidden, time]: frame t is column t.
  auto ht = MLMultiArray::make({1, 3, 5}, MLMultiArrayDataType::float32);
  // The value 10 * t + h names its own cell: frame 2 must read 20, 21, 22, and a swapped axis
  // would give other digits.
  for (int64_t h = 0; h < 3; ++h)
    for (int64_t t = 0; t < 5; ++t) ht->setNumber(h * 5 + t, static_cast<double>(10 * t + h));
  EncoderFrameView a(ht, 4, 3);
  EXPECT_EQ(a.count, 4);
  EXPECT_EQ(a.hiddenAxis, 1);
  float out[6] = {};
  // With a stride of 2 the three hidden values land in slots 0, 2 and 4, which is why the buffer
  // holds more than three floats.
  a.copyFrame(2, out, 2);  // strided destination
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[2], 21);
  EXPECT_EQ(out[4], 22);

  auto th = MLMultiArray::make({1, 5, 3}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < 15; ++i) th->setNumber(i, static_cast<double>(i));
  // A valid length beyond the array is cut to the 5 frames present rather than refused.
  EncoderFrameView b(th, 100, 3);
  EXPECT_EQ(b.count, 5);
  EXPECT_EQ(b.timeAxis, 1);
  // Frame 4 of the time-first layout starts at flat index 4 * 3 = 12, so its values are 12, 13 and
  // 14.
  b.copyFrame(4, out, 1);
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(out[2], 14);
  // Square arrays read as [1, hidden, time].
  EXPECT_EQ(EncoderFrameView(MLMultiArray::make({1, 3, 3}, MLMultiArrayDataType::float32), 3, 3).hiddenAxis, 1);
}

TEST(EncoderFrameViewTest, RefusesMalformedOutputs) {
  auto f32 = [](std::vector<int64_t> s) { return MLMultiArray::make(std::move(s), MLMultiArrayDataType::float32); };
  EXPECT_EQ(inferenceFailure([&] { EncoderFrameView(f32({1, 3}), 3, 3); }), "Invalid encoder output shape: [1, 3]");
  EXPECT_EQ(inferenceFailure([&] { EncoderFrameView(f32({2, 3, 4}), 3, 3); }), "Unsupported batch dimension: 2");
  EXPECT_EQ(inferenceFailure([&] { EncoderFrameView(f32({1, 5, 4}), 3, 3); }),
            "Encoder hidden size mismatch: [1, 5, 4], expected 3");
  EXPECT_EQ(inferenceFailure([&] { EncoderFrameView(f32({1, 3, 4}), 0, 3); }), "Encoder output has no frames");
  EXPECT_EQ(inferenceFailure([&] { EncoderFrameView(MLMultiArray::make({1, 3, 4}, MLMultiArrayDataType::float16), 4, 3); }),
            "Unsupported encoder output type: float16");
  // Four valid frames make 0 to 3 the legal indices, so -1 and 4 probe both edges.
  EncoderFrameView v(f32({1, 3, 4}), 4, 3);
  float out[3];
  EXPECT_EQ(inferenceFailure([&] { v.copyFrame(-1, out, 1); }), "Encoder frame index out of range: -1");
  EXPECT_EQ(inferenceFailure([&] { v.copyFrame(4, out, 1); }), "Encoder frame index out of range: 4");
}

TEST(DecoderProjectionTest, NormalizesBothLayoutsIntoTheAlignedStep) {
  auto a = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
  auto b = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < 640; ++i) {
    a->setNumber(i, static_cast<double>(i));
    b->setNumber(i, static_cast<double>(i));
  }
  auto qa = TdtModelInference::normalizeDecoderProjection(*a);
  auto qb = TdtModelInference::normalizeDecoderProjection(*b, nullptr);
  EXPECT_EQ(qa->toFloats(), qb->toFloats());
  EXPECT_EQ(qa->toFloats()[639], 639);
  // A supplied destination is filled and handed back as the same array, not replaced by a new one.
  EXPECT_EQ(TdtModelInference::normalizeDecoderProjection(*b, qa), qa);

  auto f32 = [](std::vector<int64_t> s) { return MLMultiArray::make(std::move(s), MLMultiArrayDataType::float32); };
  EXPECT_EQ(inferenceFailure([&] { TdtModelInference::normalizeDecoderProjection(*f32({1, 2, 640})); }),
            "Decoder projection time axis must be 1: [1, 2, 640]");
  EXPECT_EQ(inferenceFailure([&] { TdtModelInference::normalizeDecoderProjection(*f32({1, 640})); }),
            "Invalid decoder projection rank: [1, 640]");
  // The destination must be [1, 640, 1]; [1, 1, 640] is refused although it has the same number of
  // elements.
  EXPECT_EQ(inferenceFailure([&] { TdtModelInference::normalizeDecoderProjection(*a, f32({1, 1, 640})); }),
            "Prepared decoder step shape mismatch: 1x1x640");
}

TEST(TypedExtractionTest, ChecksTheElementType) {
  auto ids = MLMultiArray::make({1, 1, 1, 2}, MLMultiArrayDataType::float32);
  ml::MLDictionaryFeatureProvider p({{"top_k_ids", ml::MLFeatureValue::multiArray(ids)}});
  // A wrong element type throws, whereas a missing key gives an empty optional. 65568 is CoreML's
  // raw value for float32, 0x10000 + 32.
  EXPECT_EQ(inferenceFailure([&] { TdtModelInference::extractInt32Array(p, "top_k_ids"); }),
            "Expected Int32 for top_k_ids, got 65568");
  EXPECT_FALSE(TdtModelInference::extractFloat32Array(p, "top_k_logits").has_value());
  EXPECT_EQ(TdtModelInference::extractFloat32Array(p, "top_k_ids")->size(), 2u);
}

}  // namespace
}  // namespace voxlet
