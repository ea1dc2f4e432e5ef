/*
 * Runs the manager on scripted models that record the shapes, lengths and token counts they are
 * given. The audio is generated from a list of words with known tokens and times, so text, timings
 * and the number of model runs can be compared with exact expectations. Other cases feed hand-made
 * logits to `decode`, or replace one model with a silent one to see which stage reports the error.
 */
#include "voxlet/asr/paraformer/paraformer_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/paraformer/testing/scripted_paraformer.h"
#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/asr/testing/level_coded_audio.h"

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using testing::cjkPiece;
using testing::cjkText;
using testing::levelCodedAudio;
using testing::levelCodedScript;
using testing::makeScriptedParaformer;

// A frame count gets the smallest bucket that holds it, so 128 stays at 128 and 129 moves up to
// 256. Zero frames still get the smallest bucket, and counts beyond 1800 get the largest.
TEST(ParaformerConfigTest, BucketsAndPrecisions) {
  for (auto [frames, bucket] : std::vector<std::pair<int, int>>{
           {0, 128}, {1, 128}, {128, 128}, {129, 256}, {512, 512}, {513, 1024}, {1800, 1800}, {5000, 1800}})
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
  EXPECT_EQ(paraformerPrecisionFromRawValue("int8"), ParaformerPrecision::int8);
  EXPECT_EQ(paraformerPrecisionFromRawValue("fp16"), ParaformerPrecision::fp16);
  EXPECT_EQ(paraformerPrecisionFromRawValue("fp32"), std::nullopt);
  EXPECT_EQ(rawValue(ParaformerPrecision::int8), "int8");
}

TEST(ParaformerManagerTest, ShortClipUsesTheSmallestBucket) {
  // 100 feature frames of 60 ms.
  const auto words = levelCodedScript(12, 0.2, 0.45, 0.24);
  auto scripted = makeScriptedParaformer();
  ParaformerManager manager(scripted.models);
  EXPECT_EQ(manager.transcribe(levelCodedAudio(words, 6.0)), cjkText(words));
  // The encoder input is padded to the bucket of 128, while the lengths given to the encoder and
  // the decoder stay at the 100 real frames.
  EXPECT_THAT(scripted.calls->speechShapes, ElementsAre(128));
  EXPECT_THAT(scripted.calls->speechLengths, ElementsAre(100));
  EXPECT_THAT(scripted.calls->elens, ElementsAre(100));
  EXPECT_THAT(scripted.calls->tokenCounts, ElementsAre(12));
}

TEST(ParaformerManagerTest, NothingFiredMeansNoDecoder) {
  auto scripted = makeScriptedParaformer();
  ParaformerManager manager(scripted.models);
  EXPECT_EQ(manager.transcribe(std::vector<float>(16000, 0.0f)), "");
  EXPECT_TRUE(manager.transcribeWithTimestamps(std::vector<float>(16000, 0.0f)).empty());
  // Each decoder run records a token count, so an empty list shows that silence never reached the
  // decoder in either call.
  EXPECT_TRUE(scripted.calls->tokenCounts.empty());
  // No samples: no model runs at all.
  EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");
  // Still two, one for each silent clip; the empty input added none.
  EXPECT_EQ(scripted.calls->waveformLengths.size(), 2u);
}

// More than 512 frames (about 31 s) or 128 tokens do not fit one pass: the
// recording is cut at a quiet point and every word still comes out once.
TEST(ParaformerManagerTest, LongRecordingIsCutNotTruncated) {
  // With 79 words the token limit of 128 is not reached, so only the 600 frames force the cut.
  const auto words = levelCodedScript(79, 0.3, 0.45, 0.24);  // 36 s, 600 frames
  auto scripted = makeScriptedParaformer();
  ParaformerManager manager(scripted.models);
  testing::CategoryLog log("ParaformerManager");
  EXPECT_EQ(manager.transcribe(levelCodedAudio(words, 36.0)), cjkText(words));
  // 36 s at 16 kHz are 576000 samples: the whole recording is tried first, before any cut.
  EXPECT_EQ(scripted.calls->waveformLengths.front(), 576000);
  // The whole recording is cut before its decoder run, so the two counts come from the two parts.
  EXPECT_EQ(scripted.calls->tokenCounts.size(), 2u);
  EXPECT_FALSE(log.contains("truncating"));

  // 130 words in under 30 s: too many tokens for one pass.
  const auto dense = levelCodedScript(130, 0.1, 0.22, 0.1);
  auto denseScripted = makeScriptedParaformer();
  ParaformerManager denseManager(denseScripted.models);
  // 28.8 s make 480 frames, which fit in one pass, so here only the token limit can cause the cut.
  EXPECT_EQ(denseManager.transcribe(levelCodedAudio(dense, 28.8)), cjkText(dense));
  EXPECT_EQ(denseScripted.calls->waveformLengths.size(), 3u);  // the whole, then two halves
  for (int64_t tokens : denseScripted.calls->tokenCounts) EXPECT_LE(tokens, 128);
}

TEST(ParaformerManagerTest, DecodeJoinsPiecesAsTheyAre) {
  auto scripted = makeScriptedParaformer();
  // The vocabulary is edited before the manager is built, because the constructor takes the models
  // by value and later edits would not reach it.
  scripted.models.vocabulary[5] = "\u2581hello";
  scripted.models.vocabulary[6] = "\u2581world";
  scripted.models.vocabulary[7] = "hel@@";
  scripted.models.vocabulary[8] = "lo";
  ParaformerManager manager(scripted.models);
  // Sets one score of 1 per position, in a row of 1000, so the argmax at position k is ids[k]. For
  // id 5 at position 2 that is element 2005.
  auto logitsFor = [](const std::vector<int>& ids) {
    auto logits = ml::MLMultiArray::make({1, 128, 1000}, ml::MLMultiArrayDataType::float32);
    for (size_t k = 0; k < ids.size(); ++k) logits->data<float>()[k * 1000 + static_cast<size_t>(ids[k])] = 1.0f;
    return logits;
  };
  EXPECT_EQ(manager.decode(*logitsFor({5, 6}), 2), "hello world");
  // Ids 0, 1 and 2 add nothing, so six positions give three pieces. The Chinese character has no
  // word mark and follows "hello" directly; the space before "world" comes from its mark.
  EXPECT_EQ(manager.decode(*logitsFor({0, 1, 5, 2, 999 - 500, 6}), 6), "hello" + cjkPiece(499) + " world");
  EXPECT_EQ(manager.decode(*logitsFor({0, 1, 2, 3}), 4), "");
}

TEST(ParaformerManagerTest, ContinuationMarksMergeAsInTheTimedSegments) {
  auto scripted = makeScriptedParaformer();
  auto& vocabulary = scripted.models.vocabulary;
  vocabulary[5] = "\u2581hello";
  vocabulary[6] = "\u2581world";
  vocabulary[7] = "hel@@";
  vocabulary[8] = "lo";
  vocabulary[9] = "\u2581lo";
  vocabulary[10] = "a@@";
  vocabulary[11] = "\u2581end@@";
  ParaformerManager manager(scripted.models);
  auto logitsFor = [](const std::vector<int>& ids) {
    auto logits = ml::MLMultiArray::make({1, 128, 1000}, ml::MLMultiArrayDataType::float32);
    for (size_t k = 0; k < ids.size(); ++k) logits->data<float>()[k * 1000 + static_cast<size_t>(ids[k])] = 1.0f;
    return logits;
  };
  const struct {
    std::vector<int> ids;
    std::string text;
  } cases[] = {
      {{7, 8}, "hello"},
      {{7, 9, 6}, "hello world"},       // the piece after the mark loses its word mark
      {{10, 10, 8, 6}, "aalo world"},   // marks in a row
      {{6, 11}, "world end"},           // a mark with nothing after it just goes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manager.decode(*logitsFor(c.ids), static_cast<int>(c.ids.size())), c.text);
    // The timed segments of the same pieces read the same words.
    std::vector<ParaformerManager::TokenSpan> spans;
    // The times are placeholders; only the merged text is compared.
    for (int id : c.ids) spans.push_back({vocabulary[id], 0.0, 0.1});
    std::string timed;
    // Each segment is one word, so joining them with single spaces must give the same text that
    // `decode` builds from the word marks.
    for (const auto& segment : ParaformerManager::mergeTokenSpans(spans))
      timed += (timed.empty() ? "" : " ") + segment.text;
    EXPECT_EQ(timed, c.text);
  }
}

TEST(ParaformerManagerTest, MissingOutputsNameTheStage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"preprocessor", "Paraformer preprocessor produced no `features`"},
      {"encoder", "Paraformer encoder produced no `enc_out`"},
      {"alphas", "Paraformer CifAlphas produced no `alphas`"},
      {"decoder", "Paraformer decoder produced no `logits`"},
  };
  for (const auto& [stage, message] : cases) {
    // Every case starts from a fresh set of models, so only one stage is silent at a time.
    auto models = makeScriptedParaformer().models;
    // Not null, so the constructor accepts it, but its prediction has no outputs.
    auto silent = testing::scriptedModel(
        [](const ml::MLFeatureProvider&, ml::MLState*) { return std::map<std::string, ml::MLFeatureValue>{}; });
    (stage == "preprocessor" ? models.preprocessor
     : stage == "encoder"    ? models.encoder
     : stage == "alphas"     ? models.cifAlphas
                             : models.decoder) = silent;
    ParaformerManager manager(models);
    try {
      // The clip must contain words: silence fires no tokens, and the silent decoder would then
      // never be run.
      manager.transcribe(levelCodedAudio(levelCodedScript(2, 0.2, 0.5, 0.3), 1.5));
      ADD_FAILURE() << stage;
    } catch (const ASRError& e) {
      EXPECT_EQ(e.payload(), message);
    }
  }
}

TEST(ParaformerManagerTest, TimestampsFollowTheWords) {
  const auto words = levelCodedScript(8, 0.5, 0.8, 0.3);
  auto scripted = makeScriptedParaformer();
  ParaformerManager manager(scripted.models);
  auto segments = manager.transcribeWithTimestamps(levelCodedAudio(words, 7.0));
  // Fatal on a mismatch, because the loop below indexes both lists together.
  ASSERT_EQ(segments.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(segments[i].text, cjkPiece(words[i].token));
    // Snapped to the word's loud frames (within a 10 ms envelope step and the smoothing).
    EXPECT_NEAR(segments[i].startTime, words[i].start, 0.03) << i;
    EXPECT_NEAR(segments[i].endTime, words[i].start + words[i].duration, 0.03) << i;
  }
}

TEST(ParaformerManagerTest, TimestampsOfALongRecordingCountFromItsStart) {
  const auto words = levelCodedScript(79, 0.3, 0.45, 0.24);
  auto scripted = makeScriptedParaformer();
  ParaformerManager manager(scripted.models);
  // At 600 frames this is transcribed in two passes. Without the offset of the second one, its
  // words would be timed from the cut and miss their expected starts.
  auto segments = manager.transcribeWithTimestamps(levelCodedAudio(words, 36.0));
  ASSERT_EQ(segments.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(segments[i].text, cjkPiece(words[i].token));
    EXPECT_NEAR(segments[i].startTime, words[i].start, 0.03) << i;
  }
}

}  // namespace
}  // namespace voxlet
