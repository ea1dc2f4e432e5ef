/*
 * Exercises the table reader and the dimension checks with small safetensors files built in memory
 * and written to a temporary directory. The reading tests go through the real file path, from
 * bytes on disk to ChatterboxTensorFile, and compare complete error messages, so rewording a
 * message in the reader breaks them. The validation tests need no files: they build shapes without
 * values and change one dimension at a time. Tensors made by f32 hold their own flat index as
 * value, which lets a test tell which element it got.
 */
#include "voxlet/tts/chatterbox/chatterbox_tables.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/testing/chatterbox_failure.h"
#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/tts/testing/safetensors_writer.h"

namespace voxlet::tts {
namespace {

using testing::bytesOf;
using testing::TestTensor;
namespace fs = std::filesystem;

// Gives each test an empty directory of its own and removes it afterwards with everything the test
// wrote.
class ChatterboxTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("chatterbox-tables-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::vector<TestTensor>& tensors) {
    const auto file = dir_ / name;
    testing::writeBytes(file, testing::safetensorsBytes(tensors));
    return file;
  }
  // Returns the message of the error that f throws, or "no error" when it throws none, so success
  // can be compared like any failure.
  std::string failure(const std::function<void()>& f) { return testing::chatterboxFailure(f); }
  fs::path dir_;
};

// Each element equals its flat index. An empty shape leaves the product at 1 and so makes a scalar
// with the single value 0.
TestTensor f32(const std::string& name, std::vector<int64_t> shape) {
  int64_t n = 1;
  for (auto d : shape) n *= d;
  std::vector<float> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return {name, "F32", std::move(shape), bytesOf(v)};
}

TEST_F(ChatterboxTablesTest, TableShapesDropLeadingOnes) {
  // Both numbers are exactly representable in half precision, so the widened floats can be
  // compared for equality.
  std::vector<ml::Float16> halves{static_cast<ml::Float16>(1.5f), static_cast<ml::Float16>(-2.0f)};
  const auto file = write("t.safetensors", {f32("a", {1, 34, 8}), f32("b", {192}), f32("c", {2, 1, 5}), f32("d", {}),
                                            {"h", "F16", {2}, bytesOf(halves)}});
  const ChatterboxTensorFile t(file);
  struct Case {
    const char* name;
    int64_t rows, cols;
  };
  // Case c shows that a 1 behind a larger dimension is multiplied in, not dropped: 2 × 1 rows of
  // 5. Case d has no dimensions and still yields one value.
  for (const auto& c : {Case{"a", 34, 8}, Case{"b", 1, 192}, Case{"c", 2, 5}, Case{"d", 1, 1}}) {
    const auto table = t.table(c.name);
    EXPECT_EQ(table.rows, c.rows) << c.name;
    EXPECT_EQ(table.cols, c.cols) << c.name;
    EXPECT_EQ(table.values.size(), static_cast<size_t>(c.rows * c.cols)) << c.name;
  }
  EXPECT_EQ(t.table("h").values, (std::vector<float>{1.5f, -2.0f}));
}

TEST_F(ChatterboxTablesTest, BrokenFilesAndTensorsAreMalformedAssets) {
  const auto tiny = dir_ / "tiny.safetensors";
  // Seven bytes are one too few for the length field that opens the file.
  testing::writeBytes(tiny, std::vector<uint8_t>(7, 0));
  EXPECT_EQ(failure([&] { ChatterboxTensorFile{tiny}; }), "tiny.safetensors: truncated header");
  // Opening succeeds with both types, since the header check wants dtype to be a string but does
  // not judge which. BF16 takes four bytes here, so it passes the two-byte alignment check and
  // reaches the dtype error.
  const auto file = write("v.safetensors", {{"tok", "I64", {2}, bytesOf(std::vector<int64_t>{1, 2})},
                                            {"bf", "BF16", {2}, bytesOf(std::vector<uint16_t>{0, 0})}});
  const ChatterboxTensorFile t(file);
  EXPECT_EQ(failure([&] { t.int32Values("tok"); }), "tensor 'tok': expected I32, got I64");
  EXPECT_EQ(failure([&] { t.table("bf"); }), "tensor 'bf': unsupported dtype BF16");
  EXPECT_EQ(failure([&] { t.table("nothing"); }), "missing tensor 'nothing'");
  // An absent file is not a malformed one: the file system's exception must arrive unconverted.
  EXPECT_THROW(ChatterboxTensorFile(dir_ / "absent.safetensors"), std::filesystem::filesystem_error);
}

TEST_F(ChatterboxTablesTest, BrokenHeadersNameTheFileAndTheEntry) {
  // These eight bytes set the limit for the offsets below: [0,8] just fits and [0,12] runs past
  // the end.
  const auto data = bytesOf(std::vector<float>{1, 2});  // 8 bytes
  auto withHeader = [&](const std::string& header) { return testing::safetensorsBytes(header, data); };
  const std::string good = R"("t":{"dtype":"F32","shape":[2],"data_offsets":[0,8]})";
  // Cases with empty bytes are filled in by the loop, which damages the length field of a sound
  // file; the others carry a bad header of the correct length.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string detail;
  } cases[] = {
      {"header longer than the file", {}, "h.safetensors: bad JSON header"},
      {"header length past 2^63", {}, "h.safetensors: bad JSON header"},
      {"header an array", withHeader("[1,2]"), "h.safetensors: bad JSON header"},
      {"entry not an object", withHeader(R"({"t":5})"), "h.safetensors: entry t"},
      {"entry empty", withHeader(R"({"t":{}})"), "h.safetensors: entry t"},
      {"dtype missing", withHeader(R"({"t":{"shape":[2],"data_offsets":[0,8]}})"), "h.safetensors: entry t"},
      {"negative dimension", withHeader(R"({"t":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})"),
       "h.safetensors: entry t"},
      {"three offsets", withHeader(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,4,8]}})"),
       "h.safetensors: entry t"},
      {"offsets backwards", withHeader(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[8,0]}})"),
       "h.safetensors: entry t"},
      {"offsets past the data", withHeader(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,12]}})"),
       "h.safetensors: entry t"},
      {"second entry broken", withHeader("{" + good + R"(,"u":{"dtype":1,"shape":[],"data_offsets":[0,0]}})"),
       "h.safetensors: entry u"},
  };
  // Iterates over copies because the loop fills in and patches the bytes.
  for (auto c : cases) {
    if (c.bytes.empty()) {
      c.bytes = withHeader("{" + good + "}");
      // The length is little-endian, so byte 0 is its lowest: 200 there claims more than the short
      // file holds. Setting the top bit through byte 7 makes the length at least 2^63, beyond the
      // signed range.
      if (std::string(c.name) == "header longer than the file") c.bytes[0] = 200;
      else c.bytes[7] = 0x80;
    }
    testing::writeBytes(dir_ / "h.safetensors", c.bytes);
    EXPECT_EQ(failure([&] { ChatterboxTensorFile{dir_ / "h.safetensors"}; }), c.detail) << c.name;
  }
  // The metadata entry is not a tensor, and a sound header opens.
  testing::writeBytes(dir_ / "h.safetensors", withHeader(R"({"__metadata__":{"format":"pt"},)" + good + "}"));
  EXPECT_EQ(ChatterboxTensorFile(dir_ / "h.safetensors").table("t").values, (std::vector<float>{1, 2}));
}

// The values stay empty because validate reads shapes only. 2454 text rows are the fewest
// accepted, as the test with 2453 shows.
ChatterboxTables goodTables() {
  auto table = [](int64_t rows) { return ChatterboxTable{rows, 1024, {}}; };
  return {table(2454), table(8194), table(256), table(1024)};
}

// Token count and frame rows are set independently so that a test can break the
// two-frames-per-token rule.
ChatterboxVoice voiceWith(int tokens, int64_t featRows, size_t embedding = 192) {
  ChatterboxVoice v;
  v.condEmb = {34, 1024, {}};
  v.promptTokens.assign(tokens, 1);
  v.promptFeat = {featRows, 80, {}};
  v.embedding.assign(embedding, 0.0f);
  return v;
}

TEST_F(ChatterboxTablesTest, ValidateChecksTablesBeforeTheVoice) {
  EXPECT_EQ(failure([&] { ChatterboxTables::validate(goodTables(), voiceWith(150, 300)); }), "no error");
  // 1002 frames are exactly two per token for 501 tokens, so it is the cap of 1000 that refuses
  // this voice.
  EXPECT_EQ(failure([&] { ChatterboxTables::validate(goodTables(), voiceWith(501, 1002)); }), "voice dimensions mismatch");
  EXPECT_EQ(failure([&] { ChatterboxTables::validate(goodTables(), voiceWith(150, 301)); }), "voice dimensions mismatch");
  EXPECT_EQ(failure([&] { ChatterboxTables::validate(goodTables(), voiceWith(150, 300, 191)); }),
            "voice dimensions mismatch");
  auto shortText = goodTables();
  shortText.textEmb.rows = 2453;
  // The voice is wrong too, with 7 frames for one token, so getting the tables message proves the
  // order of the checks.
  EXPECT_EQ(failure([&] { ChatterboxTables::validate(shortText, voiceWith(1, 7)); }), "tables dimensions mismatch");
  auto narrow = goodTables();
  narrow.speechPos.cols = 1023;
  EXPECT_EQ(failure([&] { ChatterboxTables::validate(narrow, voiceWith(150, 300)); }), "tables dimensions mismatch");
}

TEST_F(ChatterboxTablesTest, LoadsTablesAndVoiceByTheirTensorNames) {
  // These shapes are far below the model's dimensions and still load, because load leaves that
  // comparison to validate.
  const auto tables = write("tables.safetensors", {f32("text_emb", {3, 4}), f32("speech_emb", {2, 4}),
                                                   f32("text_pos_emb", {1, 4}), f32("speech_pos_emb", {5, 4})});
  const auto loaded = ChatterboxTables::load(tables);
  EXPECT_EQ(loaded.textEmb.rows, 3);
  EXPECT_EQ(loaded.speechPos.rows, 5);
  // Row 2, column 1 of a four-column table is flat index 2 × 4 + 1 = 9, which confirms the
  // row-major layout.
  EXPECT_EQ(loaded.textEmb.row(2)[1], 9.0f);
  const auto voice = write("voice.safetensors", {f32("t3_cond_emb", {1, 2, 4}), f32("prompt_feat", {1, 4, 80}),
                                                 {"prompt_token", "I32", {1, 2}, bytesOf(std::vector<int32_t>{7, 9})},
                                                 f32("embedding", {1, 192})});
  const auto v = ChatterboxTables::loadVoice(voice);
  EXPECT_EQ(v.promptTokens, (std::vector<int32_t>{7, 9}));
  EXPECT_EQ(v.promptFeat.rows, 4);
  EXPECT_EQ(v.embedding.size(), 192u);
  // With text_emb alone present, load gets past its first table and fails on the second it asks
  // for.
  const auto incomplete = write("partial.safetensors", {f32("text_emb", {3, 4})});
  EXPECT_EQ(failure([&] { ChatterboxTables::load(incomplete); }), "missing tensor 'speech_emb'");
}

}  // namespace
}  // namespace voxlet::tts
