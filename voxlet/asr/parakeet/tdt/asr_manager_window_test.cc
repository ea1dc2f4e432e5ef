/*
 * Checks the word helpers, the seam decision and a whole chunk transcription of AsrManager. The
 * helper and seam tests pass literal pieces and frames to static methods, so they need no model.
 * The last test writes a scripted model set to a temporary folder, loads it and runs two windows
 * through the same decoder state, first without and then with previous timestamps.
 */
#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using P = std::vector<std::string>;
// Boundary mark put in front of a piece to make it open a word.
const std::string M = "\u2581";

TEST(WordPieceTest, WordStartsExtentsAndCores) {
  EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "we", M + "walk", "ed"}), 1u);
  // The only word start is at index 0, which leaves no token in front of the trailing word, so
  // there is no usable index.
  EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "walk", "ed"}), std::nullopt);
  EXPECT_EQ(AsrManager::trailingWordStartIndex({"a", "b"}), std::nullopt);
  EXPECT_TRUE(AsrManager::startsWordPiece({M + "'", "s"}, 0));
  EXPECT_FALSE(AsrManager::startsWordPiece({M + ",", "s"}, 0));
  EXPECT_TRUE(AsrManager::isPunctuationPiece(M + "?"));
  EXPECT_FALSE(AsrManager::isPunctuationPiece(M));
  // A bare joiner is absorbed with the piece after it; punctuation ends a word.
  EXPECT_EQ(AsrManager::wordExtent({M + "don", "'", "t", ",", M + "go"}, 0), 3u);
  EXPECT_EQ(AsrManager::wordCore({M + "Don", "\u2019", "t", "."}), "don't");
  // The leading period opens no word and is passed over; the result ends where the next marked
  // piece begins.
  EXPECT_EQ(AsrManager::firstWordPieces({".", M + "new", "er", M + "x"}), (P{M + "new", "er"}));
  // The comma ends "ab" and is then skipped, and each word takes the frame of its first piece, 1
  // and 4.
  auto w = AsrManager::words({M + "a", "b", ",", M + "c"}, {1, 2, 3, 4}, 4);
  EXPECT_EQ(w, (std::vector<std::pair<std::string, int64_t>>{{"ab", 1}, {"c", 4}}));
}

TEST(WindowSeamTest, InconsistentInputsChangeNothing) {
  const std::vector<int64_t> prev{1, 2}, frames{10, 12}, cur{3}, curFrames{13};
  const P prevPieces{M + "to", M + "some"}, curPieces{M + "x"};
  using S = AsrManager::SeamResult;
  // k must lie from 1 to n - 1. With two previous tokens, 0 and 2 fall just outside on either
  // side, and the third call has one frame too few.
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(prev, frames, 0, cur, curFrames, curPieces, prevPieces, {}, {}, 5, 10), S{});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(prev, frames, 2, cur, curFrames, curPieces, prevPieces, {}, {}, 5, 10), S{});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(prev, {10}, 1, cur, curFrames, curPieces, prevPieces, {}, {}, 5, 10), S{});
}

// "something" at 13 starts within 12 + 5 = 17, the token at 20 lies beyond that, and the new word
// begins with "some", so one previous token goes. Token 3 has no equal among those kept, so the
// new window loses nothing.
TEST(WindowSeamTest, LongerWordReplacesThePreviousTrailingWord) {
  auto r = AsrManager::reconcileFinalWindowSeam({1, 2}, {10, 12}, 1, {3, 4}, {13, 20}, {M + "something", M + "else"},
                                                {M + "to", M + "some"}, {}, {}, 5, 10);
  EXPECT_EQ(r, (AsrManager::SeamResult{1, 0}));
}

TEST(WindowSeamTest, RepeatedTrailingWordIsSkippedUnlessItWasSuppressed) {
  const std::vector<int64_t> prev{1, 2}, frames{10, 12}, cur{5, 6}, curFrames{14, 25};
  const P prevPieces{M + "to", M + "some"}, curPieces{M + "Some", M + "thing"};
  // "Some" at 14 equals "some" at 12 apart from case and is two frames away, so one token is
  // skipped. The next, at 25, is later than 12 + 5 and stays.
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(prev, frames, 1, cur, curFrames, curPieces, prevPieces, {}, {}, 5, 10),
            (AsrManager::SeamResult{0, 1}));
  // Here the copy was already held back at frame 12, so the "Some" still present counts as a new
  // utterance.
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(prev, frames, 1, cur, curFrames, curPieces, prevPieces, {M + "some"},
                                                 {12}, 5, 10),
            (AsrManager::SeamResult{0, 0}));
}

TEST(ChunkTranscriptionTest, WithoutTimestampsTheStateCarriesOnAndRepeatsAreRemoved) {
  testing::registerAudioCodedKernels();
  const fs::path dir = fs::temp_directory_path() / ("voxlet-window-" + std::to_string(::getpid()));
  testing::writeAudioCodedModelSet(dir, "v2");
  AsrManager manager(ASRConfig::defaultConfig(), AsrModels::loadLocal(dir, AsrModelVersion::v2));
  // The files are deleted before any transcription, so the manager has to work from what it
  // loaded.
  fs::remove_all(dir);
  std::vector<float> window(16000 * 4, 0.0f);
  // Fills single blocks of 1280 samples at frames 5, 9, 13, 17, 21 and 25 with levels 0.100 to
  // 0.105, which the scripted models turn into tokens 100 to 105.
  for (int64_t i = 0; i < 6; ++i)
    std::fill(window.begin() + (5 + 4 * i) * 1280, window.begin() + (6 + 4 * i) * 1280,
              static_cast<float>(100 + i) / 1000.0f);
  TdtDecoderState state = TdtDecoderState::make(2);
  // Taken before the first call, to tell later whether transcribeChunk replaced the state.
  auto hidden = state.hiddenState;
  auto r = manager.transcribeChunk(window, state, {7, 100, 101}, std::nullopt, 0, false, std::nullopt);
  // Tokens 100 and 101 repeat the end of the previous sequence and are removed together with their
  // timestamps, 5 and 9.
  EXPECT_EQ(r.tokens, (std::vector<int64_t>{102, 103, 104, 105}));
  EXPECT_EQ(r.timestamps, (std::vector<int64_t>{13, 17, 21, 25}));
  EXPECT_EQ(r.confidences.size(), 4u);
  EXPECT_EQ(r.droppedPreviousTokens, 0);
  EXPECT_EQ(state.hiddenState, hidden);

  // With timestamps the window is decoded from a fresh state and only tokens
  // after the previous window's trailing word (less five frames) are emitted.
  auto c = manager.transcribeChunk(window, state, {100, 101}, std::vector<int64_t>{5, 20}, 0, true, std::nullopt);
  EXPECT_NE(state.hiddenState, hidden);
  // The anchor is 20, so the limit is 20 - 5 = 15: token 102 at frame 13 is held back and 103 at
  // 17 comes first.
  EXPECT_EQ(c.tokens, (std::vector<int64_t>{103, 104, 105}));
}

}  // namespace
}  // namespace voxlet
