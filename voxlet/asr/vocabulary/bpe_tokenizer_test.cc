/*
 * Tests loading and encoding through real tokenizer.json files written to a temporary folder. One
 * test feeds in documents that get one check further each time and compares the error texts of
 * both tokenizer classes; the other loads a small vocabulary and checks ids that depend on merge
 * order, added tokens and the unknown fallback.
 */
#include "voxlet/asr/vocabulary/bpe_tokenizer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace voxlet {
namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps test processes running at the same time from overwriting
// each other's file.
class BpeTokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("voxlet-bpe-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The temporary stream is closed at the end of the statement, so the text is on file before a
  // following load reads it.
  void write(const std::string& json) { std::ofstream(dir / "tokenizer.json") << json; }
  fs::path dir;
};

TEST_F(BpeTokenizerTest, LoadErrorsInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1]", "Invalid JSON: Root is not a dictionary"},
      {"{}", "Missing required field: model"},
      {R"({"model": {}})", "Missing required field: model.type"},
      {R"({"model": {"type": "bpe"}})", "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
      {R"({"model": {"type": "BPE", "merges": []}})", "Missing required field: model.vocab"},
      {R"({"model": {"type": "BPE", "vocab": {}}})", "Missing required field: model.merges"},
      {R"({"model": {"type": "BPE", "vocab": {}, "merges": [["a", "b"]]}})", "Missing required field: model.merges"},
  };
  for (const auto& [json, message] : cases) {
    write(json);
    try {
      BpeTokenizer::load(dir);
      // Reached only when load accepts a document that it should have refused.
      ADD_FAILURE() << json;
    } catch (const BpeTokenizer::Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    try {
      CtcTokenizer::load(dir);
      ADD_FAILURE() << json;
    } catch (const CtcTokenizer::Error& e) {
      // The wrapper must keep the inner message word for word after its own prefix.
      EXPECT_EQ(std::string(e.what()), std::string("Failed to initialize HuggingFace tokenizer: ") + message);
    }
  }
  fs::remove(dir / "tokenizer.json");
  try {
    BpeTokenizer::load(dir);
  } catch (const BpeTokenizer::Error& e) {
    EXPECT_EQ(std::string(e.what()), "tokenizer.json not found at " + (dir / "tokenizer.json").string());
  }
  try {
    CtcTokenizer::load(dir);
  } catch (const CtcTokenizer::Error& e) {
    EXPECT_EQ(std::string(e.what()), "tokenizer.json not found at " + dir.string());
    EXPECT_EQ(e.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
  }
}

TEST_F(BpeTokenizerTest, Encoding) {
  // The entries "  " and "lonely" cannot be split into two symbols, which leaves three merges with
  // ranks 0 to 2. "x" appears in the vocabulary and twice among the added tokens to test
  // precedence.
  write(R"({"model": {"type": "BPE",
    "vocab": {"\u2581": 1, "a": 2, "b": 3, "c": 4, "ab": 5, "\u2581ab": 6, "aa": 7, "x": 8, "<unk>": 9},
    "merges": ["a b", "\u2581 ab", "a a", "  ", "lonely"]},
    "added_tokens": [{"content": "x", "id": 40}, {"content": 3}, {"content": "x", "id": 41}]})");
  const auto bpe = BpeTokenizer::load(dir);
  EXPECT_EQ(bpe->merges().size(), 3u);
  const CtcTokenizer ctc(bpe);
  struct Case {
    const char* text;
    bool boundary;
    std::vector<int64_t> ids;
  };
  // For "ab ab" with a boundary, the symbols ▁ a b ▁ a b first become ▁ ab ▁ ab by rank 0, then
  // ▁ab ▁ab by rank 1, giving 6 and 6.
  const Case cases[] = {
      {"", false, {}},
      {"", true, {1}},
      {"AB", false, {5}},
      {"\uFF41b", false, {5}},     // a full-width a is an ordinary a
      {"ab ab", true, {6, 6}},     // the boundary before each word merges with it
      {"abab", false, {5, 5}},     // both occurrences merge in one pass
      {"aaa", false, {7, 2}},      // the leftmost two of three merge
      {"x", false, {41}},          // the added token wins, the later entry of it
      {"z", false, {9}},           // unknown → "<unk>"
  };
  // Passing true for the special-token flag shows that it adds no ids.
  for (const auto& c : cases) EXPECT_EQ(bpe->encode(c.text, true, c.boundary), c.ids) << c.text;
  EXPECT_EQ(ctc.encodeVariants("ab"), (std::vector<std::vector<int64_t>>{{6}, {5}}));
  // No merge joins the mark to "c", so the mark stays a token of its own.
  EXPECT_EQ(ctc.encodeVariants("c"), (std::vector<std::vector<int64_t>>{{1, 4}, {4}}));
  // Without an "<unk>" entry in either table, an unknown symbol gets id 0.
  write(R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": []}})");
  EXPECT_EQ(BpeTokenizer::load(dir)->encode("q", false, false), (std::vector<int64_t>{0}));
}

}  // namespace
}  // namespace voxlet
