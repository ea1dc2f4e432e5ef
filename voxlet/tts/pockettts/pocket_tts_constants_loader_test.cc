/*
 * Exercises the loader on small packs written to a temporary folder, and the snapshot parser on
 * byte buffers built in memory. The fixture lays down a minimal valid pack; each failure case then
 * spoils one thing and compares the error's kind, message and counts. The helpers layer() and
 * layers() assemble the tensors of a voice file, which single cases alter before writing. Cases
 * rely on the order of the loader's checks, so moving a check can change the expected error.
 */
#include "voxlet/tts/pockettts/pocket_tts_constants_loader.h"

#include <gtest/gtest.h>

#include "voxlet/tts/testing/safetensors_writer.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace {

namespace fs = std::filesystem;
using PocketTtsConstantsLoader::LoadError;
using testing::bytesOf;
using testing::TestTensor;
using testing::writeBytes;

// SetUp() is also called in the middle of a test to return to the valid pack, so it must be
// repeatable.
class PocketTtsConstantsLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel out of each other's folders.
    dir = fs::temp_directory_path() / ("pocket-constants-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run, and files such as bos_before_voice.bin that a previous
    // case added.
    fs::remove_all(dir);
    // The smallest sizes in use: 128 bytes are the 32 floats of the embedding, and 8192 bytes are
    // two table rows of 1024 floats. The empty tokenizer model still loads.
    writeBytes(constants() / "bos_emb.bin", std::vector<uint8_t>(128, 0));
    writeBytes(constants() / "text_embed_table.bin", std::vector<uint8_t>(8192, 0));
    writeBytes(constants() / "tokenizer.model", {});
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path constants() const { return dir / "constants_bin"; }

  // Runs f and hands back the LoadError it throws; other exception types pass through and fail the
  // test.
  template <class F>
  static LoadError errorOf(F&& f) {
    try {
      f();
    } catch (const LoadError& e) {
      return e;
    }
    // This failure doesn't stop the test, so a placeholder error is returned and the caller's own
    // checks still run.
    ADD_FAILURE() << "no error";
    return LoadError::malformed("");
  }

  fs::path dir;
};

TEST_F(PocketTtsConstantsLoaderTest, LoadsAndChecksSizes) {
  // Three bytes over 128 are less than a float, so the count stays at 32 and the load succeeds.
  writeBytes(constants() / "bos_emb.bin", std::vector<uint8_t>(131, 0));
  auto bundle = PocketTtsConstantsLoader::load(dir);
  EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
  EXPECT_EQ(bundle.textEmbedRows(), 2u);
  EXPECT_FALSE(bundle.bosBeforeVoice.has_value());
  ASSERT_TRUE(bundle.tokenizer);

  // The same tolerance for the optional file: 4099 bytes still count as 1024 floats.
  writeBytes(constants() / "bos_before_voice.bin", std::vector<uint8_t>(4099, 0));
  EXPECT_EQ(PocketTtsConstantsLoader::load(dir).bosBeforeVoice->size(), 1024u);

  // The counts are in floats, not bytes. For the text table, expected is the row width, as the
  // number of rows isn't fixed.
  struct Case {
    std::string file;
    size_t size;
    std::string label;
    int64_t expected, actual;
  };
  // One extra float is the smallest excess that is refused: 132 bytes make 33 floats. The 3-byte
  // table covers a count of 0, which the remainder test alone would let through.
  for (const auto& c : std::vector<Case>{{"bos_emb.bin", 132, "bos_emb", 32, 33},
                                         {"text_embed_table.bin", 4100, "text_embed_table", 1024, 1025},
                                         {"text_embed_table.bin", 3, "text_embed_table", 1024, 0},
                                         {"bos_before_voice.bin", 4100, "bos_before_voice", 1024, 1025}}) {
    SCOPED_TRACE(c.file);
    SetUp();
    // A valid optional file comes first, so that the file of the case is the only wrong one; the
    // last case overwrites it.
    writeBytes(constants() / "bos_before_voice.bin", std::vector<uint8_t>(4096, 0));
    writeBytes(constants() / c.file, std::vector<uint8_t>(c.size, 0));
    const auto e = errorOf([&] { PocketTtsConstantsLoader::load(dir); });
    EXPECT_EQ(e.kind(), LoadError::Kind::invalidSize);
    EXPECT_EQ(e.message(), c.label);
    EXPECT_EQ(e.expected(), c.expected);
    EXPECT_EQ(e.actual(), c.actual);
  }

  SetUp();
  fs::remove(constants() / "tokenizer.model");
  auto e = errorOf([&] { PocketTtsConstantsLoader::load(dir); });
  EXPECT_EQ(e.kind(), LoadError::Kind::fileNotFound);
  EXPECT_EQ(e.message(), "tokenizer.model");
  // A byte the model parser refuses, which shows that its failure arrives as a LoadError.
  writeBytes(constants() / "tokenizer.model", {0x0B});
  EXPECT_EQ(errorOf([&] { PocketTtsConstantsLoader::load(dir); }).kind(), LoadError::Kind::tokenizerLoadFailed);
  // The tokenizer is still broken at this point, so the result also proves that bos_emb is checked
  // before it.
  fs::remove(constants() / "bos_emb.bin");
  e = errorOf([&] { PocketTtsConstantsLoader::load(dir); });
  EXPECT_EQ(e.kind(), LoadError::Kind::fileNotFound);
  EXPECT_STREQ(e.what(), "fileNotFound(bos_emb)");
}

// One layer's cache of S positions (values mark layer and position) and offset.
std::vector<TestTensor> layer(const std::string& part, int seq, int64_t offset, std::string dtype = "F32") {
  std::vector<float> cache(static_cast<size_t>(2 * seq * 16 * 64));
  // Each value is its own index, so a copied element can be recognised by its position; all layers
  // hold the same values.
  for (size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<float>(i);
  // Any other type gets 2 bytes per value. For F16 this matches the shape, so the reader accepts
  // the file and the loader's own type check is the one that fails.
  auto data = dtype == "F32" ? bytesOf(cache) : std::vector<uint8_t>(cache.size() * 2, 0);
  return {{"transformer.layers." + part + ".self_attn/cache", dtype, {2, 1, seq, 16, 64}, data},
          {"transformer.layers." + part + ".self_attn/offset", "I64", {1}, bytesOf(std::vector<int64_t>{offset})}};
}

// Joins the layers in the order given, each as cache then offset; cases below alter tensors by
// that position.
std::vector<TestTensor> layers(std::initializer_list<std::vector<TestTensor>> parts) {
  std::vector<TestTensor> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(PocketTtsConstantsLoaderTest, LoadsStoredVoices) {
  // "+1" parses as layer 1 and is kept, while "x" is no integer and is ignored. Two layers
  // therefore remain of the three.
  auto tensors = layers({layer("0", 4, 200), layer("+1", 4, 201), layer("x", 4, 9)});
  // A tensor outside the layer prefix must not disturb the load.
  tensors.push_back({"other", "F32", {1}, bytesOf(std::vector<float>{1})});
  writeBytes(constants() / "twowords.safetensors", testing::safetensorsBytes(tensors));
  // Space and exclamation mark are dropped from the name, which leads to the file written above.
  const auto voice = PocketTtsConstantsLoader::loadVoice("two words!", dir);
  ASSERT_TRUE(voice.cacheSnapshot);
  EXPECT_TRUE(voice.audioPrompt.empty());
  EXPECT_EQ(voice.promptLength, 0);
  EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 4);
  ASSERT_EQ(voice.cacheSnapshot->layers.size(), 2u);
  EXPECT_EQ(voice.cacheSnapshot->layers[1].offset, 201);
  EXPECT_EQ(voice.cacheSnapshot->layers[1].cache.size(), 2u * 4 * 16 * 64);
  EXPECT_EQ(voice.cacheSnapshot->layers[1].cache[5], 5.0f);

  // Nothing of this name is kept, so the error quotes the original; the next one keeps its name
  // and reports the missing file instead.
  auto e = errorOf([&] { PocketTtsConstantsLoader::loadVoice("?!", dir); });
  EXPECT_EQ(e.kind(), LoadError::Kind::fileNotFound);
  EXPECT_EQ(e.message(), "invalid voice name: ?!");
  e = errorOf([&] { PocketTtsConstantsLoader::loadVoice("nobody", dir); });
  EXPECT_EQ(e.message(), "nobody.safetensors");
}

TEST_F(PocketTtsConstantsLoaderTest, RefusesBrokenVoiceFiles) {
  auto withoutOffset2 = layers({layer("0", 2, 1), layer("1", 2, 1), layer("2", 2, 1)});
  // Removes the last tensor, the offset of layer 2, leaving three caches against two offsets.
  withoutOffset2.pop_back();
  auto badOffset = layers({layer("0", 2, 1)});
  // Index 1 is the offset of layer 0. Its data has the right length for I32, so only the type is
  // wrong.
  badOffset[1] = {"transformer.layers.0.self_attn/offset", "I32", {1}, bytesOf(std::vector<int32_t>{1})};
  auto badShape = layers({layer("0", 2, 1)});
  // 32 * 32 equals 16 * 64, so the byte count still fits the data and only the dimension check can
  // object.
  badShape[0].shape = {2, 1, 2, 32, 32};
  struct Case {
    std::string name;
    std::vector<TestTensor> tensors;
    LoadError::Kind kind;
    std::string message;
    // Zero is what a malformed error carries, so only the invalidSize cases need to give counts.
    int64_t expected = 0, actual = 0;
  };
  const std::vector<Case> cases = {
      {"gap", layers({layer("0", 2, 1), layer("1", 2, 1), layer("3", 2, 1)}), LoadError::Kind::invalidSize,
       "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3},
      {"indices differ", withoutOffset2, LoadError::Kind::malformed,
       "v.safetensors: cache/offset layer indices differ (caches: [0, 1, 2], offsets: [0, 1])"},
      {"no caches", {{"x", "F32", {1}, bytesOf(std::vector<float>{1})}}, LoadError::Kind::invalidSize,
       "v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0},
      {"shape", badShape, LoadError::Kind::malformed, "v.safetensors: unexpected cache shape [2, 1, 2, 32, 32]"},
      {"shape mismatch", layers({layer("0", 2, 1), layer("1", 3, 1)}), LoadError::Kind::malformed,
       "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 3, 16, 64] vs [2, 1, 2, 16, 64])"},
      {"dtype", layers({layer("0", 2, 1), layer("1", 2, 1, "F16")}), LoadError::Kind::malformed,
       "v.safetensors: layer 1 cache dtype F16 (want F32)"},
      {"offset", badOffset, LoadError::Kind::malformed,
       "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the parser directly, without a file; the label "v" is what begins each expected
    // message.
    const auto e = errorOf([&] { PocketTtsConstantsLoader::parseVoiceSnapshot(testing::safetensorsBytes(c.tensors), "v"); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.expected(), c.expected);
    EXPECT_EQ(e.actual(), c.actual);
  }
  // A header that lies about its data is refused as malformed, not read.
  auto lying = layers({layer("0", 2, 1)});
  // Leaves 16 bytes under a shape that needs 4096 floats, or 16384 bytes.
  lying[0].data.resize(16);
  const auto e = errorOf([&] { PocketTtsConstantsLoader::parseVoiceSnapshot(testing::safetensorsBytes(lying), "v"); });
  EXPECT_EQ(e.kind(), LoadError::Kind::malformed);
}

}  // namespace
}  // namespace voxlet::tts
