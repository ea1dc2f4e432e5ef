// Both tokenizers' file readers over mutated copies of good files: every
// input either fails with a clear error or gives a tokenizer whose ids come
// from its own tables (the fuzz targets under fuzz/chatterbox do the same at
// scale).
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/chatterbox_tokenizer.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_tokenizer.h"

namespace voxlet::tts {
namespace {

// Makes one to four random edits, each an overwrite, an insertion, an erasure of up to eight bytes
// or a cut at a random position. The string is taken by value, so the good original is intact for
// the next round. A cut at position 0 leaves nothing, and the loop then stops because rng() % 0 is
// undefined.
std::string mutate(std::string s, std::mt19937& rng) {
  // JSON and line-format delimiters, a NUL, and bytes that break UTF-8: \xc3 opens a two-byte
  // sequence and \xff is never valid. The array is a brace list without a terminator, so sizeof is
  // exactly the number of choices.
  static const char kBytes[] = {'\r', '\n', '\0', '"', '{', '}', '[', ']', ',', ':', '-', '1', ' ', '\xc3', '\xff'};
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0: s[at] = kBytes[rng() % sizeof kBytes]; break;
      case 1: s.insert(at, 1, kBytes[rng() % sizeof kBytes]); break;
      case 2: s.erase(at, 1 + rng() % 8); break;
      default: s.resize(at); break;
    }
  }
  return s;
}

// Only the two caught exception types count as a clear refusal; anything else escapes the body and
// fails the test.
TEST(ChatterboxTokenizerFilesTest, MutatedFilesFailCleanly) {
  const std::string grapheme = R"({"added_tokens": [{"content": "[SPACE]", "id": 2}, {"content": "[en]", "id": 3}],
    "model": {"vocab": {"[UNK]": 1, "h": 10, "e": 11, "he": 12, ".": 13}, "merges": ["h e", ["e", "."]]}})";
  const std::string vocab = R"({"H": 0, "e": 1, "He": 2, "Ġ": 3, ".": 4})";
  const std::string merges = "#version: 0.2\r\nH e\nĠ w\n";
  const std::string added = R"({"<|endoftext|>": 5})";
  std::mt19937 rng(20261212);
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    try {
      const auto t = ChatterboxTokenizer::fromJson(mutate(grapheme, rng));
      // An edit can give a well-formed file with a large id, such as 13 turned into 113. validate
      // refuses it here, so the assertions below judge only tables that passed.
      t.validate(100);
      for (const int id : t.encode(ChatterboxTokenizer::puncNorm("He said: hello... é"), "en")) {
        ASSERT_GE(id, 0);
        ASSERT_LT(id, 100);
      }
      ++accepted;
    } catch (const ChatterboxError&) {
    } catch (const nlohmann::json::exception&) {
    }
    try {
      const auto t = ChatterboxNanoTokenizer::fromContents(mutate(vocab, rng), mutate(merges, rng), mutate(added, rng));
      t.validate(100);
      for (const int id : t.encode(ChatterboxNanoTokenizer::puncNorm("He said: hello... <|endoftext|>"))) {
        ASSERT_GE(id, 0);
        ASSERT_LT(id, 100);
      }
      ++accepted;
    } catch (const ChatterboxError&) {
    } catch (const nlohmann::json::exception&) {
    }
  }
  // Without an accepted file the encode loops would never have run and the test would prove
  // nothing.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace voxlet::tts
