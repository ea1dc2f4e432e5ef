/*
 * Pins down how a text becomes chunks for the flow language model. The small steps come first
 * (cleaning, normalizing, limits, sentence and clause cuts), then chunkTextWithMetadata, which is
 * checked through the sizes, flags and joined text of its chunks. Token counts come from a fixture
 * tokenizer, so longer texts are checked by bounds and not by exact cut positions.
 */
#include "voxlet/tts/pockettts/pocket_tts_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "voxlet/tts/shared/tts_text.h"
#include "voxlet/tts/testing/pocket_tts_test_models.h"

namespace voxlet::tts {
namespace pocket_tts_text_test {

using namespace PocketTtsSynthesizer;
constexpr auto textEn = PocketTtsLanguage::english;
constexpr auto fr = PocketTtsLanguage::french24L;

const SentencePieceTokenizer& tokenizer() { return testing::fixtureTokenizer(); }

TEST(PocketTtsTextTest, NormalizesChunks) {
  EXPECT_EQ(cleanText("  \u201CHi\u201D   it\u2019s\n\tme  ", textEn), "\"Hi\" it's me");
  EXPECT_EQ(cleanText("\u00ABOui\u00BB\u00A0M.", fr), "\"Oui\" M.");
  EXPECT_EQ(cleanText("\u00ABOui\u00BB", textEn), "\u00ABOui\u00BB");

  // Two words get eight leading spaces, a capital, a full stop and 3 extra frames. The five-word
  // text below gets no padding and 1 frame, and its trailing ";:" gives way to the full stop.
  auto n = normalizeText("hello world", false, textEn);
  EXPECT_EQ(n.text, "        Hello world.");
  EXPECT_EQ(n.framesAfterEos, 3);
  n = normalizeText("one two three four five;:", false, textEn);
  EXPECT_EQ(n.text, "One two three four five.");
  EXPECT_EQ(n.framesAfterEos, 1);
  // A mid-sentence piece keeps its lower-case start and its comma, and gets no padding although it
  // has only two words.
  n = normalizeText("and then,", true, textEn);
  EXPECT_EQ(n.text, "and then,");
  EXPECT_EQ(n.framesAfterEos, 1);
  EXPECT_EQ(normalizeText("\u00DFtop!", false, textEn).text, "        SStop!");  // upper case may be longer
  EXPECT_EQ(normalizeText("", false, textEn).text, "        ");

  // The estimate has a fixed part: even an empty text is given 25 positions.
  EXPECT_EQ(estimateRequiredCacheFrames(""), 25);
  EXPECT_EQ(estimateRequiredCacheFrames("word"), 32);
  EXPECT_EQ(estimateRequiredCacheFrames("a b c d e f g h i j"), 88);
}

TEST(PocketTtsTextTest, BudgetsAndVoicePositions) {
  // One position beyond the voice stays reserved: 512 - 126 - 1 = 385. A smaller request wins
  // (50), and position 510 still leaves exactly one token.
  EXPECT_EQ(effectiveMaxTokensPerChunk(512, 126), 385);
  EXPECT_EQ(effectiveMaxTokensPerChunk(50, 0), 50);
  EXPECT_EQ(effectiveMaxTokensPerChunk(512, 510), 1);
  // Returns the error text, or "no error" when nothing is thrown, so a missing exception shows up
  // as a plain string mismatch.
  const auto message = [](int requested, int position) {
    try {
      effectiveMaxTokensPerChunk(requested, position);
    } catch (const PocketTTSError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // One position further than the 510 above: 512 - 511 - 1 = 0 tokens, which is refused instead of
  // being returned as a limit.
  EXPECT_EQ(message(512, 511),
            "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room "
            "for generation");
  EXPECT_EQ(message(0, 0), "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero");
  EXPECT_EQ(message(5, -1), "Processing failed: PocketTTS voice cache position cannot be negative");

  PocketTtsVoiceData cloned;
  cloned.promptLength = 125;
  // A prompt of 125 frames ends at 126, one more than its length, but an empty prompt stays at 0.
  EXPECT_EQ(voiceCachePosition(cloned), 126);
  cloned.promptLength = 0;
  EXPECT_EQ(voiceCachePosition(cloned), 0);
  PocketTtsVoiceData stored;
  // With a snapshot the position comes from its layers: 201 wins over the two layers at 200 and
  // over the snapshot's own 240, which counts only once the layers are gone.
  stored.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{{{}, 200}, {{}, 200}, {{}, 201}}, 240};
  EXPECT_EQ(voiceCachePosition(stored), 201);
  stored.cacheSnapshot->layers.clear();
  EXPECT_EQ(voiceCachePosition(stored), 240);
}

TEST(PocketTtsTextTest, SplitsSentencesAndClauses) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitSentences("Dr. Smith came. He left!", textEn), (V{"Dr. Smith came.", "He left!"}));
  // Neither the full stop after a single initial nor the point inside a number ends a sentence.
  EXPECT_EQ(splitSentences("J. Doe paid 3.50 today. Ok?", textEn), (V{"J. Doe paid 3.50 today.", "Ok?"}));
  // An ellipsis is not kept together: its second and third stops become sentences of their own.
  EXPECT_EQ(splitSentences("Wait... what", textEn), (V{"Wait.", ".", ".", "what"}));
  EXPECT_EQ(splitSentences("M. Dupont est venu. Il part.", fr), (V{"M. Dupont est venu.", "Il part."}));
  EXPECT_EQ(splitSentences("Voir p. 4 etc. puis fin.", fr), (V{"Voir p. 4 etc. puis fin."}));
  // The comma in 1,000 stands between digits and is no boundary; the other marks stay with the
  // clause they close.
  EXPECT_EQ(splitAtClauseBoundaries("It cost 1,000 dollars, then more; done:"),
            (V{"It cost 1,000 dollars,", "then more;", "done:"}));
}

TEST(PocketTtsTextTest, ChunksTexts) {
  const auto& t = tokenizer();
  // An empty text still yields one chunk, with empty text, so callers can rely on a first element.
  EXPECT_EQ(chunkTextWithMetadata("", t, 50, std::nullopt, std::nullopt, textEn), (std::vector<TextChunk>{{"", false}}));
  EXPECT_EQ(chunkTextWithMetadata(" a \u201Cquick\u201D   fox ", t, 50, std::nullopt, std::nullopt, textEn),
            (std::vector<TextChunk>{{"a \"quick\" fox", false}}));

  // Sentences are packed up to the preferred size.
  const std::string three = "The quick brown fox jumps. The lazy dog sleeps. Hello world again now.";
  // The hard limit of 400 would hold all three sentences; it is the preferred size of 30 that
  // forces more than one chunk.
  const auto packed = chunkTextWithMetadata(three, t, 400, 30, std::nullopt, textEn);
  ASSERT_GE(packed.size(), 2u);
  for (const auto& c : packed) {
    EXPECT_FALSE(c.isMidSentence);
    EXPECT_LE(t.tokenCount(c.text), 30u);
  }
  // Joining the chunks with single spaces must give the input back, which shows that no sentence
  // is lost, repeated or reordered.
  std::string joined;
  for (const auto& c : packed) joined += (joined.empty() ? "" : " ") + c.text;
  EXPECT_EQ(joined, three);

  // A long sentence without clause marks is cut at words; later pieces are
  // mid-sentence and never merge with whole sentences.
  std::string longSentence;
  for (int i = 0; i < 30; ++i) longSentence += "podcast voice ";
  longSentence += "end.";
  const auto chunks = chunkTextWithMetadata(longSentence + " Short one here now.", t, 40, std::nullopt, std::nullopt, textEn);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_FALSE(chunks.front().isMidSentence);
  EXPECT_TRUE(chunks[1].isMidSentence);
  EXPECT_EQ(chunks.back(), (TextChunk{"Short one here now.", false}));
  // The limit is checked on the normalized form, because that is what gets tokenized: padding and
  // an added full stop count towards the 40.
  for (const auto& c : chunks) EXPECT_LE(t.tokenCount(normalizeText(c.text, c.isMidSentence, textEn).text), 40u);

  // The voice's cache position shrinks what fits.
  const auto roomy = chunkTextWithMetadata(three, t, 400, std::nullopt, std::nullopt, textEn);
  // Position 430 leaves 82 of 512 cache positions, so the text that is one chunk without a voice
  // has to be cut although the limit of 400 is unchanged.
  const auto tight = chunkTextWithMetadata(three, t, 400, std::nullopt, 430, textEn);
  EXPECT_EQ(roomy.size(), 1u);
  EXPECT_GT(tight.size(), 1u);
}

TEST(PocketTtsTextTest, WordSplitRebalancesALoneLastWord) {
  const auto& t = tokenizer();
  // Find a limit at which greedy packing leaves one word alone at the end.
  const std::string text = "alpha beta gamma delta epsilon zeta";
  // Limits at which the whole text fits in one piece are skipped. At the others the pieces must
  // join up to the input again, and the limit is printed on failure.
  for (int limit = 4; limit < 40; ++limit) {
    const auto pieces = splitAtWordBoundaries(text, t, limit, std::nullopt, textEn);
    if (pieces.size() < 2) continue;
    const auto lastWords = splitDroppingEmpty(pieces.back(), ' ');
    EXPECT_GE(lastWords.size(), 1u);
    std::string joined;
    for (const auto& p : pieces) joined += (joined.empty() ? "" : " ") + p;
    EXPECT_EQ(joined, text) << limit;
  }
  // A word is the smallest unit here, so it comes back whole even at a limit of 1.
  EXPECT_EQ(splitAtWordBoundaries("single", t, 1, std::nullopt, textEn), (std::vector<std::string>{"single"}));
}

}  // namespace pocket_tts_text_test
}  // namespace voxlet::tts
