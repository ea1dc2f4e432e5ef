/*
 * Drives CanaryManager over scripted models and checks its windows, joined text and errors. A
 * typical test builds a ScriptedCanary, hands its models to a manager and transcribes level-coded
 * audio, whose loudness in each word decides the token that comes back. The model callbacks and
 * the test share `calls`, so the test can see afterwards what each window fed in and how often the
 * decoder ran. The prompt takes ten decoder positions, so a small `sequenceLength` is the way to
 * reach the cases where the decoder has little or no room left.
 */
#include "voxlet/asr/canary/canary_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/canary/testing/scripted_canary.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/testing/level_coded_audio.h"
#include "voxlet/testing/fd_capture.h"

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::levelCodedAudio;
using testing::levelCodedScript;
using testing::levelCodedText;
using testing::makeScriptedCanary;
using testing::ScriptedCanaryOptions;

// Windows begin at 0 and then every 12 s; each is at most 15 s long.
TEST(CanaryManagerTest, WindowsCoverTheAudioEveryTwelveSeconds) {
  struct Case {
    size_t samples;
    std::vector<int64_t> starts;
    std::vector<int64_t> lengths;
  };
  // A new window opens only when audio is left beyond the end of the last one. 432000 samples end
  // exactly with the second window (192000 + 240000), so there are two; one more sample opens a
  // third at 384000 with 432001 - 384000 = 48001 samples. Empty audio still makes one window of
  // length 0.
  const std::vector<Case> cases = {
      {0, {0}, {0}},
      {160000, {0}, {160000}},
      {240000, {0}, {240000}},
      {240001, {0, 192000}, {240000, 48001}},
      {432000, {0, 192000}, {240000, 240000}},
      {432001, {0, 192000, 384000}, {240000, 240000, 48001}},
  };
  for (const auto& c : cases) {
    // A fresh set of models for each case, because the recorded calls would otherwise add up
    // across cases.
    auto scripted = makeScriptedCanary();
    CanaryManager manager(scripted.models);
    // Each sample holds its own index, so a window's first sample is its start.
    std::vector<float> audio(c.samples);
    // A float holds whole numbers exactly up to 16,777,216, so the largest index here, 432000,
    // survives the conversion and the starts can be compared for equality.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i);
    manager.transcribe(audio);
    EXPECT_THAT(scripted.calls->audioLengths, ElementsAreArray(c.lengths)) << c.samples;
    std::vector<int64_t> starts(scripted.calls->firstSamples.begin(), scripted.calls->firstSamples.end());
    EXPECT_THAT(starts, ElementsAreArray(c.starts)) << c.samples;
  }
}

TEST(CanaryManagerTest, LongRecordingGivesEveryWordOnce) {
  // 40 s of words every 0.65 s: four windows, each word of an overlap seen
  // twice, and words cut by the edges of the second window.
  const auto words = levelCodedScript(61, 0.1, 0.65, 0.4);
  auto scripted = makeScriptedCanary();
  CanaryManager manager(scripted.models);
  EXPECT_EQ(manager.transcribe(levelCodedAudio(words, 40.0)), levelCodedText(words));
  // Windows start at 0, 12, 24 and 36 s. The third ends at 39 s, so the fourth is needed for the
  // last second.
  EXPECT_EQ(scripted.calls->audioLengths.size(), 4u);
}

// The scripted encoder here writes float16 rows of 188 frames padded to 192, so a reader that
// ignores the strides would drift by four values per channel. Half precision is still fine enough
// for the words: below 1.0 its rounding error is under 0.00025, and the scripted decoder rounds
// levels to the nearest 0.001.
TEST(CanaryManagerTest, HalfPrecisionStridedEncoderOutputReadsTheSame) {
  const auto words = levelCodedScript(8, 0.5, 1.5, 0.5);
  ScriptedCanaryOptions options;
  options.halfPrecisionPaddedEncoder = true;
  options.omitEncoderLength = true;  // 188 frames are then taken as valid
  auto scripted = makeScriptedCanary(options);
  CanaryManager manager(scripted.models);
  // 14 s fill only 175 of the 188 frames. The rest are silent, carry word ordinal 0 and match no
  // word, so counting them as valid adds nothing to the text.
  EXPECT_EQ(manager.transcribe(levelCodedAudio(words, 14.0)), levelCodedText(words));
}

TEST(CanaryManagerTest, SilenceAndEmptyAudioGiveEmptyText) {
  auto scripted = makeScriptedCanary();
  CanaryManager manager(scripted.models);
  EXPECT_EQ(manager.transcribe(std::vector<float>(32000, 0.0f)), "");
  EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");
  // The end token at the first step: one decoder run per window.
  EXPECT_EQ(scripted.calls->decoderRuns, 2);
}

// The manager takes the length from the declared shape of the decoder's "input_ids" and falls back
// to 128 when the decoder declares no such input.
TEST(CanaryManagerTest, SequenceLengthComesFromTheDecoder) {
  const auto words = levelCodedScript(3, 0.5, 1.0, 0.5);
  ScriptedCanaryOptions options;
  options.sequenceLength = 64;
  auto scripted = makeScriptedCanary(options);
  CanaryManager manager(scripted.models);
  EXPECT_EQ(manager.decoderSequenceLength(), 64);
  EXPECT_EQ(manager.transcribe(levelCodedAudio(words, 4.0)), levelCodedText(words));
  EXPECT_THAT(scripted.calls->inputIdShapes.front(), ElementsAre(1, 64));

  // `sequenceLength` is still 64 in these options, so the 128 below can only be the manager's own
  // fallback.
  options.declareSequenceLength = false;
  EXPECT_EQ(CanaryManager(makeScriptedCanary(options).models).decoderSequenceLength(), 128);
}

TEST(CanaryManagerTest, PromptThatFillsTheDecoderDecodesNothing) {
  ScriptedCanaryOptions options;
  // Exactly the ten positions of the prompt, which leaves none for a generated token; the decoder
  // must then not be run at all.
  options.sequenceLength = 10;
  auto scripted = makeScriptedCanary(options);
  CanaryManager manager(scripted.models);
  EXPECT_EQ(manager.transcribe(levelCodedAudio(levelCodedScript(3, 0.5, 1.0, 0.5), 4.0)), "");
  EXPECT_EQ(scripted.calls->decoderRuns, 0);
}

// The second constructor argument is the prompt. An empty one is rejected on construction, before
// any audio is seen.
TEST(CanaryManagerTest, EmptyPromptIsRefused) {
  EXPECT_THROW(CanaryManager(makeScriptedCanary().models, {}), ASRError);
}

// A window with more words than decoder positions is decoded again in two
// overlapping halves rather than cut short.
TEST(CanaryManagerTest, SaturatedWindowIsSplitNotTruncated) {
  // At a word every 0.6 s the whole window needs 24 tokens but has 20 positions. Two 9 s halves
  // cover the 15 s with 3 s in common, and each holds about 15 words, which fits. The words of the
  // shared 3 s must still appear once.
  const auto words = levelCodedScript(24, 0.2, 0.6, 0.3);  // 24 words in 15 s
  ScriptedCanaryOptions options;
  options.sequenceLength = 30;  // 20 tokens after the prompt
  auto scripted = makeScriptedCanary(options);
  CanaryManager manager(scripted.models);
  EXPECT_EQ(manager.transcribe(levelCodedAudio(words, 15.0)), levelCodedText(words));
  // The whole window, then halves of 9 s.
  EXPECT_THAT(scripted.calls->audioLengths, ElementsAre(240000, 144000, 144000));
}

TEST(CanaryManagerTest, WindowStillSaturatedAtTheSmallestSizeIsReported) {
  const auto words = levelCodedScript(24, 0.2, 0.6, 0.3);
  ScriptedCanaryOptions options;
  // With two free positions even the smallest piece overflows, so splitting has to stop somewhere.
  // The manager then keeps the text it has and warns on standard error instead of throwing.
  options.sequenceLength = 12;  // two tokens per window
  auto scripted = makeScriptedCanary(options);
  CanaryManager manager(scripted.models);
  // Descriptor 2 is standard error. The capture has to be in place before transcribe, which writes
  // the warning.
  testing::FdCapture err(2);
  const std::string text = manager.transcribe(levelCodedAudio(words, 15.0));
  EXPECT_THAT(err.finish(), HasSubstr("the transcript may miss words"));
  EXPECT_FALSE(text.empty());
}

// Replaces one stage at a time with a model that returns no outputs. The stages before it stay
// scripted and succeed, so the run gets as far as the broken one and the message must name that
// stage.
TEST(CanaryManagerTest, MissingOutputsNameTheModel) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"preprocessor", "Canary preprocessor produced no `processed`"},
      {"encoder", "Canary encoder produced no `encoder`"},
      {"decoder", "Canary decoder produced no `decoder`"},
      {"projection", "Canary projection produced no `logits`"},
  };
  for (const auto& [stage, message] : cases) {
    auto models = makeScriptedCanary().models;
    auto empty = testing::scriptedModel([](const ml::MLFeatureProvider&, ml::MLState*) {
      return std::map<std::string, ml::MLFeatureValue>{};
    });
    (stage == "preprocessor" ? models.preprocessor
     : stage == "encoder"    ? models.encoder
     : stage == "decoder"    ? models.decoder
                             : models.projection) = empty;
    CanaryManager manager(models);
    try {
      manager.transcribe(levelCodedAudio(levelCodedScript(1, 0.5, 1.0, 0.5), 2.0));
      ADD_FAILURE() << stage;
    } catch (const ASRError& e) {
      // The payload is the bare message, while what() puts the general prefix before it.
      EXPECT_EQ(e.payload(), message);
      EXPECT_EQ(std::string(e.what()), "ASR processing failed: " + message);
    }
  }
}

TEST(CanaryManagerTest, EncoderOfTheWrongShapeIsRefused) {
  auto models = makeScriptedCanary().models;
  models.encoder = testing::scriptedModel([](const ml::MLFeatureProvider&, ml::MLState*) {
    // Only the channel count is wrong: 512 instead of CanaryConfig::encoderHidden, with the usual
    // 188 frames.
    auto small = ml::MLMultiArray::make({1, 512, 188}, ml::MLMultiArrayDataType::float32);
    return std::map<std::string, ml::MLFeatureValue>{{"encoder", ml::MLFeatureValue::multiArray(small)}};
  });
  CanaryManager manager(models);
  EXPECT_THROW(manager.transcribe(std::vector<float>(16000, 0.1f)), ASRError);
}

TEST(CanaryManagerTest, DetokenizeJoinsPiecesAndDropsTags) {
  const auto tokenizer =
      Tokenizer::fromJsonText(R"({"1": "\u2581Hello", "2": ",", "3": "\u2581world", "4": "<|en|>", "5": " "})");
  struct Case {
    std::vector<int64_t> ids;
    std::string text;
  };
  // The word-start mark becomes a space, and spaces at either end of the result are trimmed. Id 4
  // is a tag and vanishes wherever it stands; id 99 is not in the vocabulary and is skipped, so
  // {1, 99, 3} reads like {1, 3}.
  const std::vector<Case> cases = {
      {{1, 2, 3}, "Hello, world"},
      {{4, 1, 2, 3}, "Hello, world"},
      {{5, 4, 1, 3, 4, 5}, "Hello world"},
      {{1, 99, 3}, "Hello world"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanaryManager::detokenize(tokenizer, c.ids), c.text);
}

}  // namespace
}  // namespace voxlet
