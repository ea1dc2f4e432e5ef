/*
 * Checks the exact error texts, the derived sizes and budgets, and the array helpers that flatten
 * model outputs and seed a model's cache state. The array cases use strides wider than the rows
 * and fill elements with recognisable numbers, so a wrong offset shows up as a wrong value.
 * Refusals are compared through their message text.
 */
#include "voxlet/tts/chatterbox/chatterbox_constants.h"

#include <gtest/gtest.h>

#include "voxlet/tts/chatterbox/chatterbox_ml_support.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_constants.h"

namespace voxlet::tts {
namespace chatterbox_constants_test {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// Catches ChatterboxError alone; another exception type escapes and fails the test. "no error"
// marks a call that returned normally.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const ChatterboxError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ChatterboxErrorTest, DescriptionsCarryTheirValues) {
  EXPECT_EQ(ChatterboxError::malformedAsset("x").what(), std::string("Chatterbox asset is malformed: x"));
  EXPECT_EQ(ChatterboxError::processingFailed("y").what(), std::string("Chatterbox synthesis failed: y"));
  EXPECT_EQ(ChatterboxError::downloadFailed("z").what(), std::string("Chatterbox download failed: z"));
  EXPECT_EQ(ChatterboxError::modelNotFound("m").what(), std::string("Chatterbox model not found: m"));
  EXPECT_EQ(std::string(ChatterboxError::textTooLong(221, 220).what()),
            "Text tokenizes to 221 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
            "conditioning); split the text");
  // 466 / 25 is 18.64, printed with one decimal.
  EXPECT_EQ(std::string(ChatterboxError::generationTooLong(467, 466).what()),
            "Generated 467 speech tokens but the usable budget is 466 ≈ 18.6 s of audio (the flow bucket minus the "
            "voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)");
  const std::string ru = ChatterboxError::unsupportedLanguage("ru").what();
  EXPECT_EQ(ru.rfind("Chatterbox language 'ru'", 0), 0u);
  // Only the beginning and the end of this message are compared, so the wording between them can
  // change without breaking the test.
  const std::string tail =
      "(needs language-specific text preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, "
      "pl, pt, sv, sw, tr";
  ASSERT_GE(ru.size(), tail.size());
  EXPECT_EQ(ru.substr(ru.size() - tail.size()), tail);
  EXPECT_EQ(ChatterboxError::unsupportedLanguage("ru").detail(), "ru");
}

TEST(ChatterboxConstantsTest, LanguageListsAndCacheSize) {
  EXPECT_EQ(ChatterboxConstants::supportedLanguages().size(), 18u);
  EXPECT_EQ(ChatterboxConstants::unsupportedLanguages().size(), 5u);
  // 2 sequences × 16 heads × 1024 positions × 64 values.
  EXPECT_EQ(ChatterboxConstants::layerElements, 2097152);
  EXPECT_EQ(ChatterboxNanoConstants::layerElements, 1179648);
}

TEST(ChatterboxNanoOutputCapacityTest, BudgetsAndRawValues) {
  using Cap = ChatterboxNanoOutputCapacity;
  // The expected values imply 497 and 997 tokens to share: 497 - 150 = 347 and 997 - 150 = 847. An
  // argument of 498 would give -1, and 900 far less, but the budget is expected to stop at zero.
  EXPECT_EQ(generationBudget(Cap::standard, 150), 347);
  EXPECT_EQ(generationBudget(Cap::extended, 150), 847);
  EXPECT_EQ(generationBudget(Cap::standard, 498), 0);
  EXPECT_EQ(generationBudget(Cap::standard, 900), 0);
  EXPECT_EQ(melFrameBucket(Cap::extended), 2000);
  EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("extended"), Cap::extended);
  // Raw values are matched with their case, so a capital letter gives no capacity.
  EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("Extended"), std::nullopt);
  EXPECT_EQ(rawValue(Cap::standard), "standard");
}

TEST(ChatterboxMLSupportTest, FloatBufferFollowsOuterStrides) {
  // Rows 8 elements apart: the gap between rows is never read.
  auto half = MLMultiArray::makeAligned({2, 3}, MLMultiArrayDataType::float16, {8, 1}, 16 * 2, true);
  auto* h = half->data<ml::Float16>();
  // Each element holds 100 plus its offset, so the second row, starting at offset 8, must read 108
  // to 110.
  for (int i = 0; i < 16; ++i) h[i] = static_cast<ml::Float16>(100 + i);
  EXPECT_EQ(ChatterboxMLSupport::floatBuffer(*half), (std::vector<float>{100, 101, 102, 108, 109, 110}));

  auto single = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
  for (int i = 0; i < 4; ++i) single->data<float>()[i] = 0.5f * i;
  EXPECT_EQ(ChatterboxMLSupport::floatBuffer(*single), (std::vector<float>{0, 0.5f, 1, 1.5f}));

  // Element (i, j, k) sits at 16i + 4j + k, so the expected values are the offsets themselves: (1,
  // 1, 0) is 20.
  auto three = MLMultiArray::makeAligned({2, 2, 2}, MLMultiArrayDataType::float32, {16, 4, 1}, 32 * 4, true);
  for (int i = 0; i < 32; ++i) three->data<float>()[i] = static_cast<float>(i);
  EXPECT_EQ(ChatterboxMLSupport::floatBuffer(*three), (std::vector<float>{0, 1, 4, 5, 16, 17, 20, 21}));

  // A zero dimension gives an empty result, not an error.
  EXPECT_TRUE(ChatterboxMLSupport::floatBuffer(*MLMultiArray::make({0, 4}, MLMultiArrayDataType::float16)).empty());
}

TEST(ChatterboxMLSupportTest, FloatBufferRefusesWhatItCannotRead) {
  // Four values two apart: gaps are accepted between rows but not between neighbouring values.
  auto gapped = MLMultiArray::makeAligned({4}, MLMultiArrayDataType::float32, {2}, 8 * 4, true);
  EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*gapped); }),
            "Chatterbox synthesis failed: innermost stride [2] unsupported");
  // Here the last dimension has stride 2, so the values of a row are not adjacent although the
  // array has no gaps.
  auto columnMajor = MLMultiArray::makeAligned({2, 2}, MLMultiArrayDataType::float32, {1, 2}, 4 * 4, true);
  EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*columnMajor); }),
            "Chatterbox synthesis failed: innermost stride [1, 2] unsupported");
  auto ints = MLMultiArray::make({3}, MLMultiArrayDataType::int32);
  EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*ints); }),
            "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
}

// A one-dimensional half-precision state tensor of n values.
ml::MLStateDescription stateOf(const std::string& name, int64_t n) {
  return {name, ml::MLMultiArrayConstraint{{n}, MLMultiArrayDataType::float16, {}}};
}

TEST(ChatterboxMLSupportTest, SeedStateWritesEachLayerAsHalfPrecision) {
  std::map<std::string, ml::MLStateDescription> states;
  for (const auto* name : {"kv_k_0", "kv_v_0", "kv_k_1", "kv_v_1"}) states[name] = stateOf(name, 4);
  states.erase("kv_v_1");  // a tensor the model lacks is skipped
  ml::MLState state(states);
  // Keys are packed single precision and values are padded half precision, so one call covers both
  // the conversion and the row gaps.
  auto keys = MLMultiArray::make({2, 4}, MLMultiArrayDataType::float32);
  auto values = MLMultiArray::makeAligned({2, 4}, MLMultiArrayDataType::float16, {8, 1}, 16 * 2, true);
  // Half-precision numbers just above 1 are about 0.001 apart, so 1.0001 becomes 1; the larger
  // values lose the excess too.
  for (int i = 0; i < 8; ++i) keys->data<float>()[i] = 1.0f + i + 0.0001f;  // rounds to the nearest half
  // Row r starts at offset 8r, past four unused elements.
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 4; ++i) values->data<ml::Float16>()[r * 8 + i] = static_cast<ml::Float16>(-(r * 4 + i));
  ChatterboxMLSupport::seedState(state, *keys, *values, 2, 4);
  EXPECT_EQ(state.buffer("kv_k_1")->toFloats(), (std::vector<float>{5, 6, 7, 8}));
  EXPECT_EQ(state.buffer("kv_v_0")->toFloats(), (std::vector<float>{-0.0f, -1, -2, -3}));

  // A cache shorter than the layers ask for is written only as far as it reaches.
  ml::MLState partial(states);
  auto shortKeys = MLMultiArray::make({6}, MLMultiArrayDataType::float32);
  // Layer 0 takes 1 to 4, which leaves 5 and 6 for layer 1; its last two places keep the zeros of
  // a new state.
  for (int i = 0; i < 6; ++i) shortKeys->data<float>()[i] = static_cast<float>(i + 1);
  ChatterboxMLSupport::seedState(partial, *shortKeys, *shortKeys, 2, 4);
  EXPECT_EQ(partial.buffer("kv_k_1")->toFloats(), (std::vector<float>{5, 6, 0, 0}));

  auto ints = MLMultiArray::make({8}, MLMultiArrayDataType::int32);
  ml::MLState untouched(states);
  // The keys are valid and only the values have a refused type. The key buffer must still be zero
  // afterwards, so both inputs have to be accepted before the first write.
  EXPECT_NE(failure([&] { ChatterboxMLSupport::seedState(untouched, *keys, *ints, 2, 4); }), "no error");
  EXPECT_EQ(untouched.buffer("kv_k_0")->toFloats(), (std::vector<float>{0, 0, 0, 0}));
}

}  // namespace chatterbox_constants_test
}  // namespace voxlet::tts
