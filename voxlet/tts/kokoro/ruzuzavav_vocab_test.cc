/*
 * Checks the loading, encoding and slicing rules with small files written to the fixture's folder
 * and with values built in memory. The voice pack tests share a ramp in which each value gives
 * away its own position, so a wrong offset shows up as a wrong number. Failures are compared by
 * full message, by error kind or, for malformed JSON, by the parser's exception type.
 */
#include "voxlet/tts/kokoro/ruzuzavav_vocab.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/kokoro/ruzuzavav_test_support.h"

namespace voxlet::tts::kokoro {
namespace {

using testing::kindOf;
using testing::messageOf;

using testing::ScratchFolderTest;
using testing::writeBytes;

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need no folder use
// suite names of their own.
class RuzuzaVavVocabTest : public ScratchFolderTest {};

TEST_F(RuzuzaVavVocabTest, LoadKeepsSingleScalarIntegerMembers) {
  // Each dropped member breaks one rule: "ab" has two scalars, "b" holds a string, the empty key
  // has no scalar and 1.5 is not an integer. 2147483647 is the largest int32 and has to be kept.
  writeBytes(folder / "vocab.json", R"({"a": 5, "ə": 7, "ab": 9, "b": "x", "": 3, "ˈ": 2147483647, ";": 1.5})");
  auto vocab = RuzuzaVavVocab::load(folder / "vocab.json");
  EXPECT_EQ(vocab.map, (std::unordered_map<std::string, int32_t>{{"a", 5}, {"ə", 7}, {"ˈ", 2147483647}}));

  writeBytes(folder / "array.json", "[1, 2]");
  EXPECT_EQ(messageOf([&] { RuzuzaVavVocab::load(folder / "array.json"); }),
            "RuzuzaVav vocab.json at " + (folder / "array.json").string() +
                " is malformed: expected top-level JSON object");
  // This is 2 to the power 32, which would turn into 0 if it were simply cut to 32 bits.
  writeBytes(folder / "big.json", R"({"a": 4294967296})");
  EXPECT_EQ(kindOf([&] { RuzuzaVavVocab::load(folder / "big.json"); }), RuzuzaVavError::Kind::vocabParseFailed);
  EXPECT_EQ(messageOf([&] { RuzuzaVavVocab::load(folder / "none.json"); }),
            "RuzuzaVav vocab.json not found at " + (folder / "none.json").string() + ".");
  writeBytes(folder / "bad.json", "{");
  EXPECT_THROW(RuzuzaVavVocab::load(folder / "bad.json"), nlohmann::json::exception);
}

TEST(RuzuzaVavVocabEncodeTest, EncodesScalarsBetweenBoundaries) {
  RuzuzaVavVocab vocab{{{"h", 50}, {"ə", 83}, {"l", 54}, {"ˈ", 156}}};
  EXPECT_EQ(vocab.encode(""), (std::vector<int32_t>{0, 0}));
  // Unknown scalars (the digit, the space) vanish.
  EXPECT_EQ(vocab.encode("hə l1ˈ"), (std::vector<int32_t>{0, 50, 83, 54, 156, 0}));
  std::string limit;
  // "ə" takes two bytes, so this text is 1020 bytes long and passes only if scalars are counted.
  // With the two boundary ids the result has 512 entries.
  for (int i = 0; i < 510; ++i) limit += "ə";
  EXPECT_EQ(vocab.encode(limit).size(), 512u);
  // The limit counts every scalar, known or not.
  std::string over = limit.substr(0, limit.size() - 2) + "12";
  // Cutting two bytes removes exactly one "ə"; 509 scalars plus two digits make 511.
  EXPECT_EQ(RuzuzaVavVocab::phonemeLength(over), 511);
  EXPECT_EQ(messageOf([&] { vocab.encode(over); }), "RuzuzaVav phoneme sequence has 511 characters (max 510).");
}

// Multiples of 0.25 up to 32639.75 are exact in a float, so the tests can compare for equality.
std::vector<float> ramp() {
  std::vector<float> v(RuzuzaVavVoicePack::kElementCount);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(i) * 0.25f;
  return v;
}

TEST_F(RuzuzaVavVocabTest, VoicePackRawRoundTripAndSlices) {
  RuzuzaVavVoicePack pack(ramp());
  const auto bytes = pack.binaryData();
  ASSERT_EQ(bytes.size(), 522240u);
  writeBytes(folder / "v.bin", bytes);
  EXPECT_EQ(RuzuzaVavVoicePack::load(folder / "v.bin"), pack);

  // Row n-1 for n phonemes, clamped; timbre first, style second.
  struct Case {
    int count;
    int row;
  };
  for (auto c : {Case{0, 0}, Case{1, 0}, Case{-5, 0}, Case{2, 1}, Case{510, 509}, Case{600, 509}}) {
    auto [style, timbre] = pack.slice(c.count);
    ASSERT_EQ(style.size(), 128u);
    ASSERT_EQ(timbre.size(), 128u);
    EXPECT_EQ(timbre.front(), float(c.row * 256) * 0.25f) << c.count;
    EXPECT_EQ(style.front(), float(c.row * 256 + 128) * 0.25f) << c.count;
    EXPECT_EQ(style.back(), float(c.row * 256 + 255) * 0.25f) << c.count;
  }

  writeBytes(folder / "odd.bin", bytes + "x");
  EXPECT_EQ(messageOf([&] { RuzuzaVavVoicePack::load(folder / "odd.bin"); }),
            "RuzuzaVav voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4");
  // Four bytes pass the multiple-of-four test and make one float, so it is the element count that
  // rejects them.
  writeBytes(folder / "four.bin", std::string(4, '\0'));
  EXPECT_EQ(messageOf([&] { RuzuzaVavVoicePack::load(folder / "four.bin"); }),
            "RuzuzaVav voice pack is invalid: expected 130560 fp32 elements, got 1");
  EXPECT_EQ(kindOf([&] { RuzuzaVavVoicePack::load(folder / "none.bin"); }), RuzuzaVavError::Kind::voicePackMissing);
}

TEST(RuzuzaVavVoicePackJsonTest, RowsOneTo510) {
  nlohmann::json rows = nlohmann::json::object();
  const auto values = ramp();
  // Row k holds ramp elements (k - 1) * 256 up to k * 256. The dumped text lists the keys in
  // string order, so equality also shows that the loader goes by row number.
  for (int k = 1; k <= 510; ++k)
    rows[std::to_string(k)] = std::vector<float>(values.begin() + (k - 1) * 256, values.begin() + k * 256);
  rows["extra"] = "ignored";
  EXPECT_EQ(RuzuzaVavVoicePack::loadFromJSON(rows.dump()).storage(), values);

  auto missing = rows;
  missing.erase("37");
  EXPECT_EQ(messageOf([&] { RuzuzaVavVoicePack::loadFromJSON(missing.dump()); }),
            "RuzuzaVav voice pack is invalid: JSON voice pack row 37 missing or not 256 numbers");
  // Row 37 is still absent here, but row 1 is now one number short. The message names row 1
  // because checking runs upwards and stops at the first bad row.
  auto shortFirst = missing;
  shortFirst["1"].erase(0);
  EXPECT_EQ(messageOf([&] { RuzuzaVavVoicePack::loadFromJSON(shortFirst.dump()); }),
            "RuzuzaVav voice pack is invalid: JSON voice pack row 1 missing or not 256 numbers");
  EXPECT_EQ(messageOf([&] { RuzuzaVavVoicePack::loadFromJSON("[]"); }),
            "RuzuzaVav voice pack is invalid: JSON voice pack is not an object");
}

}  // namespace
}  // namespace voxlet::tts::kokoro
