/*
 * Builds safetensors images in memory with a test writer and runs them through the reader. One
 * test reads values back and checks the two lookup errors word for word; a table then feeds the
 * header parser one broken header after another and compares error kind, message and, where fixed,
 * the two numbers. The last tests cover files without tensor data and a path that doesn't exist.
 */
#include "voxlet/tts/shared/safetensors_file.h"

#include <gtest/gtest.h>

#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/tts/testing/safetensors_writer.h"

namespace voxlet::tts {
namespace {

using testing::bytesOf;
using testing::safetensorsBytes;
using K = SafetensorsError::Kind;

TEST(SafetensorsFileTest, ReadsTensorsAndSkipsMetadata) {
  // The values are exactly representable in their formats, so the floats can be compared for
  // equality after widening.
  const std::vector<float> f32{1.5f, -2.0f, 3.25f, 0.0f, 7.0f, 8.0f};
  const std::vector<ml::Float16> f16{ml::Float16(0.5f), ml::Float16(-1.0f)};
  const std::vector<int64_t> i64{-3};
  const std::vector<int32_t> i32{7, 9};
  SafetensorsFile file(safetensorsBytes({{"table", "F32", {2, 3}, bytesOf(f32)},
                                         {"half", "F16", {1, 2}, bytesOf(f16)},
                                         {"offset", "I64", {1}, bytesOf(i64)},
                                         {"tokens", "I32", {2}, bytesOf(i32)},
                                         {"empty", "F32", {0, 4}, {}}}),
                       "voice.safetensors");
  EXPECT_EQ(file.tensors().size(), 5u);
  EXPECT_EQ(file.find("__metadata__"), nullptr);
  EXPECT_EQ(file.floats("table"), f32);
  EXPECT_EQ(file.floats("half"), (std::vector<float>{0.5f, -1.0f}));
  EXPECT_EQ(file.int64Values("offset"), i64);
  EXPECT_EQ(file.int32Values("tokens"), i32);
  // Shape [0, 4] describes no elements, which matches its empty span, so the result is an empty
  // vector and not an error.
  EXPECT_TRUE(file.floats("empty").empty());
  const auto* t = file.find("table");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->shape, (std::vector<int64_t>{2, 3}));
  // Six elements of four bytes each.
  EXPECT_EQ(t->byteCount, 24u);

  try {
    file.floats("absent");
    // Reached only if the call didn't throw; FAIL also ends the test.
    FAIL();
  } catch (const SafetensorsError& e) {
    EXPECT_STREQ(e.what(), "voice.safetensors: missing tensor 'absent'");
  }
  try {
    file.int32Values("table");
    FAIL();
  } catch (const SafetensorsError& e) {
    EXPECT_STREQ(e.what(), "voice.safetensors: tensor 'table': expected I32, got F32");
  }
}

// Every header that could lead a reader outside the file, or to values the
// header does not describe, is refused before any tensor byte is touched.
TEST(SafetensorsFileTest, RefusesBadHeaders) {
  // Room for exactly one F32 element, so a case that needs more data or reaches further must be
  // refused.
  const std::vector<uint8_t> four(4, 0);
  std::vector<uint8_t> hugeLength(16, 0);
  // Byte 7 is the most significant of the little-endian length, so 0x80 there makes 2^63, one more
  // than the largest signed value.
  hugeLength[7] = 0x80;  // 2^63
  // The message is a prefix, because the JSON parser's own text follows some of them. The two
  // numbers matter for invalidSize only.
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    K kind;
    std::string message;
    int64_t expected = 0, actual = 0;
  };
  // Wraps one entry's JSON as a header whose single tensor is named "t", the name the expected
  // messages quote.
  const auto entry = [](const std::string& body) { return "{\"t\":" + body + "}"; };
  // Each header gets past the checks that come before the one it is aimed at. "past the end", for
  // example, has well-formed offsets [0, 8] over four data bytes, while "shape wants more" stays
  // inside the file but needs 8 bytes where its span holds 4. In "shape overflow" the dimensions
  // multiply to 2^64, which no 64-bit count can hold.
  const std::vector<Case> cases = {
      {"too small", {1, 2, 3}, K::invalidSize, "f: too small", 8, 3},
      {"huge length", hugeLength, K::invalidSize, "f: header length 9223372036854775808 exceeds Int.max",
       INT64_MAX, 16},
      {"header overflow", safetensorsBytes("{}", {}) /* patched below */, K::invalidSize, "f: header overflow", 10,
       11},
      {"empty header", safetensorsBytes("", {}), K::malformed, "f: header JSON parse failed: "},
      {"array header", safetensorsBytes("[]", {}), K::malformed, "f: header is not a JSON object"},
      {"three offsets", safetensorsBytes(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4,8]})"), four),
       K::malformed, "f: malformed entry 't'"},
      {"no dtype", safetensorsBytes(entry(R"({"shape":[1],"data_offsets":[0,4]})"), four), K::malformed,
       "f: malformed entry 't'"},
      {"string in shape", safetensorsBytes(entry(R"({"dtype":"F32","shape":["1"],"data_offsets":[0,4]})"), four),
       K::malformed, "f: bad shape for 't'"},
      {"negative dim", safetensorsBytes(entry(R"({"dtype":"F32","shape":[-1],"data_offsets":[0,4]})"), four),
       K::malformed, "f: bad shape for 't'"},
      {"string offset", safetensorsBytes(entry(R"({"dtype":"F32","shape":[1],"data_offsets":["0",4]})"), four),
       K::malformed, "f: bad offsets for 't'"},
      {"negative offset", safetensorsBytes(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[-4,0]})"), four),
       K::malformed, "f: bad offsets for 't'"},
      {"negative span", safetensorsBytes(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[4,0]})"), four),
       K::invalidSize, "f: negative span for 't'", 4, 0},
      {"past the end", safetensorsBytes(entry(R"({"dtype":"F32","shape":[2],"data_offsets":[0,8]})"), four),
       K::invalidSize, "f: tensor 't' overflows file", 0, 0},
      {"huge end", safetensorsBytes(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,9223372036854775807]})"),
                                    four),
       K::invalidSize, "f: tensor 't' overflows file", 0, INT64_MAX},
      {"shape wants more", safetensorsBytes(entry(R"({"dtype":"F32","shape":[2],"data_offsets":[0,4]})"), four),
       K::malformed, "f: tensor 't': shape [2] of F32 does not match its 4 data bytes"},
      {"dtype wants more", safetensorsBytes(entry(R"({"dtype":"I64","shape":[1],"data_offsets":[0,4]})"), four),
       K::malformed, "f: tensor 't': shape [1] of I64 does not match its 4 data bytes"},
      {"unknown dtype", safetensorsBytes(entry(R"({"dtype":"Q4","shape":[1],"data_offsets":[0,4]})"), four),
       K::malformed, "f: tensor 't': unsupported dtype Q4"},
      {"shape overflow",
       safetensorsBytes(entry(R"({"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,4]})"), four),
       K::malformed, "f: tensor 't': shape overflow"},
  };
  // Taken by value, since the next lines may patch the bytes and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // The length field's low byte changes from 2 to 3 while the file stays 8 + 2 = 10 bytes long,
    // which gives the 10 and 3 expected below.
    if (c.name == "header overflow") c.bytes[0] = 3;  // a header of 3 bytes in a file that holds 2
    try {
      parseSafetensorsHeader(c.bytes, "f");
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const SafetensorsError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
      // File sizes that depend on the length of the header text aren't written into the table, so
      // these cases are left out here; "huge end" is compared with the real byte count further
      // down.
      if (c.kind == K::invalidSize && c.name != "past the end" && c.name != "huge end" &&
          c.name != "header overflow") {
        EXPECT_EQ(e.expected(), c.expected);
        EXPECT_EQ(e.actual(), c.actual);
      }
      if (c.name == "header overflow") {
        EXPECT_EQ(e.expected(), 10);
        EXPECT_EQ(e.actual(), 3);
      }
      if (c.name == "huge end") {
        EXPECT_EQ(e.expected(), static_cast<int64_t>(c.bytes.size()));
      }
    }
  }
}

// A zero-length span that begins exactly at the end of the file is valid: its end equals the file
// size and doesn't exceed it. The "skip" key holds a number, not an object, so only "z" reaches
// the table.
TEST(SafetensorsFileTest, EmptyTensorAndNoDataAreAccepted) {
  // Header length equal to the file's remaining bytes: no tensor data at all.
  EXPECT_TRUE(parseSafetensorsHeader(safetensorsBytes("{}", {}), "f").empty());
  const auto t = parseSafetensorsHeader(
      safetensorsBytes(R"({"z":{"dtype":"F32","shape":[0],"data_offsets":[0,0]},"skip":3})", {}), "f");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.at("z").byteCount, 0u);
}

// The open failure must come through as it is, not wrapped in a SafetensorsError.
TEST(SafetensorsFileTest, MissingFileThrowsThePlatformError) {
  EXPECT_THROW(SafetensorsFile::read("/nonexistent/dir/voice.safetensors"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace voxlet::tts
