// The multilingual recognizer over stand-in model sets whose tokens spell the
// audio (see testing/nemotron_standins.h): every decode path gives the same
// words at the same times, wherever the audio is cut, and a chunk that fails
// is decoded again exactly once.
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/nemotron/testing/nemotron_standins.h"
#include "voxlet/asr/nemotron/testing/nemotron_test_support.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace streaming_nemotron_multilingual_asr_manager_test {

namespace fs = std::filesystem;
using testing::NemotronStandInOptions;
using testing::NemotronSpokenWord;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr int64_t kChunk = 17920;  // 112 mel frames, 14 encoder frames

struct Transcript {
  std::string text;
  std::vector<int64_t> words;
  std::vector<double> starts;
  std::optional<std::string> language;
};

Transcript finishOf(StreamingNemotronMultilingualAsrManager& r) {
  auto [text, timings] = r.finishWithTokenTimings();
  return {text, testing::tokenIdsOf(timings), testing::startTimesOf(timings), r.lastDecodeStats().detectedLanguage};
}

// Feeds the audio in calls of `size` samples (the last one shorter).
void feed(StreamingNemotronMultilingualAsrManager& r, const std::vector<float>& audio, size_t size) {
  for (size_t i = 0; i < audio.size(); i += size)
    r.process(std::span<const float>(audio.data() + i, std::min(size, audio.size() - i)));
}

class MultilingualTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::registerNemotronStandInKernels(); }

  fs::path writeSet(const NemotronStandInOptions& options, const std::string& name = "set") {
    const fs::path folder = dir.path() / name;
    testing::writeNemotronMultilingualStandIn(folder, options);
    return folder;
  }
  std::unique_ptr<StreamingNemotronMultilingualAsrManager> load(const NemotronStandInOptions& options,
                                                                const std::string& name = "set") {
    auto r = std::make_unique<StreamingNemotronMultilingualAsrManager>();
    r->loadModels(writeSet(options, name));
    return r;
  }

  voxlet::testing::TempFolder dir;
  // Rescue off unless a test turns it on: these streams never need it.
  testing::ScopedNemotronSettings settings{NemotronMultilingualSettings{0, 2, 0.0025f, false, false}};
};

// --- Decode paths -----------------------------------------------------------

struct PathCase {
  const char* name;
  NemotronStandInOptions options;
  bool speculative;
};

std::vector<PathCase> pathCases() {
  auto with = [](auto change) {
    NemotronStandInOptions o;
    change(o);
    return o;
  };
  using DT = ml::MLMultiArrayDataType;
  return {
      {"bare", {}, false},
      {"B1", with([](auto& o) { o.decoder = o.joint = false, o.decoderJoint = true; }), false},
      {"B1 float16 logits", with([](auto& o) {
         o.decoder = o.joint = false, o.decoderJoint = true, o.logitsType = DT::float16;
       }), false},
      {"B2", with([](auto& o) { o.decoder = o.joint = false, o.decoderJointArgmax = true; }), false},
      {"B3+B1", with([](auto& o) { o.decoder = o.joint = false, o.decoderJointNoEncProj = true, o.projection = true; }),
       false},
      {"B3+B1 without a projection falls back to bare",
       with([](auto& o) { o.decoderJointNoEncProj = true; }), false},
      {"speculative K=4", with([](auto& o) { o.jointBatched = true, o.projection = true; }), true},
      {"speculative K=3 float16", with([](auto& o) {
         o.jointBatched = true, o.projection = true, o.batchedK = 3, o.projectionType = DT::float16,
         o.logitsType = DT::float16;
       }), true},
      {"speculative with B2 drain", with([](auto& o) {
         o.jointBatched = true, o.projection = true, o.decoderJointArgmax = true;
       }), true},
      {"speculative with B3+B1 drain from a float16 projection", with([](auto& o) {
         o.jointBatched = true, o.projection = true, o.decoderJointNoEncProj = true, o.projectionType = DT::float16;
       }), true},
      {"stateful encoder", with([](auto& o) { o.statefulEncoder = true; }), false},
      {"stateful encoder, speculative", with([](auto& o) {
         o.statefulEncoder = true, o.jointBatched = true, o.projection = true;
       }), true},
  };
}

TEST_F(MultilingualTest, EveryDecodePathSpellsTheSameWordsAtTheSameTimes) {
  // Words two frames apart, some at chunk edges, and a frame that yields a
  // word at the very end of the stream.
  const auto words = testing::nemotronWordScript(22, 1, 3);
  const auto audio = testing::renderNemotronWords(words, kChunk * 5 - 700);
  const auto cases = pathCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto r = load(c.options, "set-" + std::to_string(i));
    ASSERT_TRUE(r->isReady());
    r->process(audio);
    const Transcript t = finishOf(*r);
    EXPECT_THAT(t.words, ElementsAreArray(testing::expectedNemotronWords(words)));
    EXPECT_THAT(t.starts, ElementsAreArray(testing::startTimesOf(words)));
    EXPECT_EQ(t.language, "en");
    EXPECT_EQ(t.text.rfind("b", 0), 0u) << t.text;
    const auto stats = r->statistics();
    if (c.speculative) {
      EXPECT_GT(stats.specWindowsTotal, 0);
      EXPECT_EQ(stats.specWindowsTotal, stats.specWindowsAllBlank + stats.specWindowsHitNonBlank);
    } else {
      EXPECT_EQ(stats.specWindowsTotal, 0);
    }
  }
}

TEST_F(MultilingualTest, SpeculativeCanBeSwitchedOffAndGivesTheSameWords) {
  const auto words = testing::nemotronWordScript(8, 2, 4);
  const auto audio = testing::renderNemotronWords(words, kChunk * 3);
  NemotronStandInOptions o;
  o.jointBatched = o.projection = true;
  for (const char* value : {"FALSE", "No", "0"}) {
    testing::ScopedEnvironment off("VOXLET_ENABLE_SMART_SPECULATIVE", value);
    auto r = load(o, std::string("off-") + value);
    r->process(audio);
    EXPECT_THAT(finishOf(*r).words, ElementsAreArray(testing::expectedNemotronWords(words))) << value;
    EXPECT_EQ(r->statistics().specWindowsTotal, 0) << value;
  }
  for (const char* value : {"off", "", "1"}) {
    testing::ScopedEnvironment on("VOXLET_ENABLE_SMART_SPECULATIVE", value);
    auto r = load(o, std::string("on-") + value);
    r->process(audio);
    EXPECT_THAT(finishOf(*r).words, ElementsAreArray(testing::expectedNemotronWords(words))) << value;
    EXPECT_GT(r->statistics().specWindowsTotal, 0) << value;
  }
}

TEST_F(MultilingualTest, SpeculativeWindowsSkipBlankRunsKFramesAtATime) {
  NemotronStandInOptions o;
  o.jointBatched = o.projection = true;
  o.batchedK = 4;
  auto r = load(o);
  // One silent chunk: 14 frames in windows of 4, 4, 4 and 2.
  r->process(std::vector<float>(kChunk, 0.0f));
  auto stats = r->statistics();
  EXPECT_EQ(stats.specWindowsTotal, 4);
  EXPECT_EQ(stats.specWindowsAllBlank, 4);
  // One word at frame 5 of the next chunk: windows 0-3 blank, 4-7 hits at row
  // 1, the language tag and the word come out of frame 5, then 6-9, 10-13.
  const auto audio = testing::renderNemotronWords({{14 + 5, testing::nemotronStandInBins()[3]}}, kChunk * 2);
  r->process(std::span<const float>(audio).subspan(kChunk));
  stats = r->statistics();
  EXPECT_EQ(stats.specWindowsTotal, 8);
  EXPECT_EQ(stats.specWindowsHitNonBlank, 1);
  EXPECT_EQ(stats.specWindowsAllBlank, 7);
  EXPECT_THAT(finishOf(*r).starts, ElementsAre(19 * 0.08));
}

// --- Streaming run ----------------------------------------------------------

TEST_F(MultilingualTest, CallSizesDoNotChangeTheTokensOrTheirTimes) {
  const auto words = testing::nemotronWordScript(30, 0, 3);
  const auto audio = testing::renderNemotronWords(words, kChunk * 6 + 5000);
  NemotronStandInOptions speculative;
  speculative.jointBatched = speculative.projection = true;
  for (const auto& options : {NemotronStandInOptions{}, speculative}) {
    auto r = load(options, options.jointBatched ? "speculative" : "bare");
    for (size_t size : {size_t{1}, size_t{333}, size_t{kChunk}, size_t{kChunk + 1}, size_t{50000}, audio.size()}) {
      SCOPED_TRACE(size);
      r->reset();
      feed(*r, audio, size);
      const Transcript t = finishOf(*r);
      EXPECT_THAT(t.words, ElementsAreArray(testing::expectedNemotronWords(words)));
      EXPECT_THAT(t.starts, ElementsAreArray(testing::startTimesOf(words)));
    }
  }
}

TEST_F(MultilingualTest, FinishTranscribesEverySampleFed) {
  // Two and a half chunks given with appendAudio alone; words in every part,
  // the last one in the final half chunk.
  const std::vector<NemotronSpokenWord> words{{3, testing::nemotronStandInBins()[0]},
                                              {20, testing::nemotronStandInBins()[5]},
                                              {33, testing::nemotronStandInBins()[9]}};
  const auto audio = testing::renderNemotronWords(words, kChunk * 5 / 2);
  auto r = load({});
  AudioPCMBuffer buffer(AudioFormat::monoFloat(16000), static_cast<uint32_t>(audio.size()));
  std::copy(audio.begin(), audio.end(), buffer.floatChannelData()[0]);
  buffer.setFrameLength(static_cast<uint32_t>(audio.size()));
  r->appendAudio(buffer);
  const Transcript t = finishOf(*r);
  EXPECT_THAT(t.words, ElementsAreArray(testing::expectedNemotronWords(words)));
  EXPECT_EQ(r->lastDecodeStats().processedChunks, 3);
  // A second finish has nothing left: empty text, no tokens, the language kept.
  const Transcript again = finishOf(*r);
  EXPECT_EQ(again.text, "");
  EXPECT_TRUE(again.words.empty());
  EXPECT_EQ(r->lastDecodeStats(), (StreamingNemotronMultilingualAsrManager::DecodeStats{0, "en", 3}));
}

TEST_F(MultilingualTest, PartialCallbackGetsTheWholeStreamAfterEachChunkThatEmitted) {
  const std::vector<NemotronSpokenWord> words{{2, testing::nemotronStandInBins()[1]},
                                              {40, testing::nemotronStandInBins()[2]}};
  auto r = load({});
  std::vector<std::string> partials, transcriptThen;
  r->setPartialCallback([&](const std::string& text) {
    partials.push_back(text);
    // The callback may call back in: the recognizer holds no lock by then,
    // and it hears of each chunk before the next is run.
    transcriptThen.push_back(r->getPartialTranscript());
  });
  r->process(testing::renderNemotronWords(words, kChunk * 4));
  EXPECT_EQ(transcriptThen, partials);
  const auto b1 = testing::nemotronStandInPiece(testing::nemotronStandInWord(2, words[0].bin)).substr(3);
  const auto b2 = testing::nemotronStandInPiece(testing::nemotronStandInWord(40, words[1].bin)).substr(3);
  // Chunks 1 and 3 emitted (the first also the language tag, which the text leaves out); 2 and 4 did not.
  EXPECT_THAT(partials, ElementsAre(b1, b1 + " " + b2));
}

TEST_F(MultilingualTest, NextChunkIsPreparedAheadWithTheSameResult) {
  const auto words = testing::nemotronWordScript(12, 1, 3);
  const auto audio = testing::renderNemotronWords(words, kChunk * 3);
  NemotronStandInOptions o;
  o.recorderPrefix = "prepared-";
  auto encoderCalls = ml::InputRecorder::named("prepared-encoder");
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    std::optional<testing::ScopedEnvironment> off;
    if (disabled) off.emplace("VOXLET_DISABLE_TRIPLE_STAGE", "0");
    auto r = load(o, disabled ? "off" : "on");
    encoderCalls->clear();
    r->process(audio);  // three chunks in one call: the 2nd and 3rd are prepared ahead
    EXPECT_EQ(encoderCalls->count(), 3u);
    EXPECT_THAT(finishOf(*r).words, ElementsAreArray(testing::expectedNemotronWords(words)));
    // Each encoder call carried the channel cache the previous one left.
    std::vector<double> positions;
    for (const auto& call : encoderCalls->calls()) positions.push_back(call.at("cache_channel").multiArrayValue()->number(0));
    EXPECT_THAT(positions, ElementsAre(0, 14, 28));
  }
}

TEST_F(MultilingualTest, AFailedPreparationLeavesTheDeliveredChunkAndTheNextOneEncodesItself) {
  const auto words = testing::nemotronWordScript(12, 1, 3);
  const auto audio = testing::renderNemotronWords(words, kChunk * 3);
  NemotronStandInOptions o;
  o.encoderFailsOnceAt = 14;  // the preparation of the second chunk
  testing::LogCapture log;
  auto r = load(o);
  r->process(audio);
  EXPECT_TRUE(log.contains("Preparing the next chunk failed"));
  const Transcript t = finishOf(*r);
  EXPECT_THAT(t.words, ElementsAreArray(testing::expectedNemotronWords(words)));
  EXPECT_EQ(r->lastDecodeStats().processedChunks, 3);
}

TEST_F(MultilingualTest, ALastingEncoderFailureBelongsToTheChunkThatNeedsIt) {
  const auto words = testing::nemotronWordScript(12, 1, 3);
  const auto audio = testing::renderNemotronWords(words, kChunk * 3);
  NemotronStandInOptions o;
  o.encoderFailsAt = 14;
  auto r = load(o);
  EXPECT_THROW(r->process(audio), ml::MLModelError);
  // The first chunk was delivered and stays; the stream stops at the second.
  std::vector<int64_t> firstChunk;
  for (const auto& w : words)
    if (w.frame < 14) firstChunk.push_back(testing::nemotronStandInWord(w.frame, w.bin));
  std::vector<int64_t> got;
  for (const auto& t : r->getTokenTimings()) got.push_back(t.tokenId);
  EXPECT_THAT(got, ElementsAreArray(firstChunk));
  EXPECT_THROW(r->process({}), ml::MLModelError);
  EXPECT_EQ(r->getTokenTimings().size(), firstChunk.size());
}

TEST_F(MultilingualTest, ARetriedChunkReplacesItsOwnTokensExactly) {
  const auto words = testing::nemotronWordScript(14, 1, 3);  // frames 1 … 40
  const auto audio = testing::renderNemotronWords(words, kChunk * 3);
  auto with = [](auto change) {
    NemotronStandInOptions o;
    change(o);
    return o;
  };
  const std::pair<const char*, NemotronStandInOptions> cases[] = {
      {"bare", with([](auto& o) { o.stepFailsOnceAt = 22; })},
      {"speculative", with([](auto& o) { o.stepFailsOnceAt = 22, o.jointBatched = o.projection = true; })},
      {"stateful encoder", with([](auto& o) { o.stepFailsOnceAt = 22, o.statefulEncoder = true; })},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    auto r = load(cases[i].second, "retry-" + std::to_string(i));
    // The second chunk fails after some of its words were emitted.
    EXPECT_THROW(r->process(audio), ml::MLModelError);
    EXPECT_EQ(r->getTokenTimings().size(), 5u);  // the first chunk's words only
    r->process({});                              // retries the second chunk, then the third
    EXPECT_THAT(finishOf(*r).words, ElementsAreArray(testing::expectedNemotronWords(words)));
  }
}

// --- Voice-activity gate ----------------------------------------------------

TEST_F(MultilingualTest, GateSkipsQuietChunksAfterTheHangoverAndKeepsTheTimeLine) {
  testing::ScopedNemotronSettings gate(NemotronMultilingualSettings{0.01f, 2, 0.0025f, false, false});
  const auto bins = testing::nemotronStandInBins();
  // Chunk 1 speaks, chunks 2 to 4 are silent, chunk 5 speaks.
  const std::vector<NemotronSpokenWord> words{{3, bins[0]}, {60, bins[4]}};
  auto r = load({});
  r->process(testing::renderNemotronWords(words, kChunk * 5));
  const auto stats = r->statistics();
  EXPECT_EQ(stats.chunkCount, 5);
  EXPECT_EQ(stats.vadSkipCount, 2);  // the first quiet chunk is decoded, the next two skipped
  const Transcript t = finishOf(*r);
  EXPECT_EQ(r->lastDecodeStats().processedChunks, 3);
  // Times stay on the stream's line; the stand-in encoder, whose caches the
  // skipped chunks never reached, counts 28 frames fewer.
  EXPECT_THAT(t.starts, ElementsAre(3 * 0.08, 60 * 0.08));
  EXPECT_THAT(t.words, ElementsAre(testing::nemotronStandInWord(3, bins[0]), testing::nemotronStandInWord(32, bins[4])));
}

TEST_F(MultilingualTest, GateDoesNotPrepareAQuietNextChunk) {
  testing::ScopedNemotronSettings gate(NemotronMultilingualSettings{0.01f, 2, 0.0025f, false, false});
  NemotronStandInOptions o;
  o.recorderPrefix = "gated-";
  auto encoderCalls = ml::InputRecorder::named("gated-encoder");
  auto r = load(o);
  encoderCalls->clear();
  // A loud chunk followed by a quiet one: the quiet one is not prepared ahead,
  // so its own call (the first quiet chunk, under the hangover) encodes it.
  auto audio = testing::renderNemotronWords({{3, testing::nemotronStandInBins()[0]}}, kChunk * 2);
  r->process(audio);
  EXPECT_EQ(encoderCalls->count(), 2u);
  EXPECT_EQ(r->statistics().vadSkipCount, 0);
}

// --- Language, prompt and forced prefix -------------------------------------

TEST_F(MultilingualTest, LanguageChoosesThePromptAndTheTagNamesTheLanguage) {
  const auto words = testing::nemotronWordScript(3, 2, 3);
  const auto audio = testing::renderNemotronWords(words, kChunk);
  auto r = load({});
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "en"}, {"de", "de"}, {"fr_CA", "fr"}, {"JA", "ja"}, {"xx", "en"}};
  for (const auto& [code, detected] : cases) {
    SCOPED_TRACE(code.value_or("nil"));
    r->setLanguage(code);
    r->reset();
    r->process(audio);
    EXPECT_EQ(finishOf(*r).language, detected);
  }
  // A prompt chosen before a load gives way to the set's default.
  StreamingNemotronMultilingualAsrManager fresh;
  fresh.setLanguage("de");
  EXPECT_EQ(fresh.promptId(), 101);
  fresh.loadModels(dir.path() / "set");
  EXPECT_EQ(fresh.promptId(), 0);
  fresh.setPromptId(3);
  EXPECT_EQ(fresh.promptId(), 3);
  EXPECT_THROW(fresh.setPromptId(int64_t{1} << 40), std::out_of_range);
}

TEST_F(MultilingualTest, ForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
  const auto words = testing::nemotronWordScript(3, 2, 3);
  const auto audio = testing::renderNemotronWords(words, kChunk);
  testing::LogCapture log;
  auto r = load({});
  r->setForcedPrefix(true);
  r->setLanguage("ja");
  EXPECT_TRUE(log.contains("Forced prefix: seeded decoder with lang-tag token id 1027 for ja"));
  EXPECT_EQ(r->detectedLanguage(), "ja");
  // The seeded network emits no tag of its own: the words alone come out.
  r->process(audio);
  const Transcript t = finishOf(*r);
  EXPECT_THAT(t.words, ElementsAreArray(testing::expectedNemotronWords(words)));
  EXPECT_EQ(t.language, "ja");
  // A reset seeds it again; a language without a tag is skipped with a line.
  r->reset();
  EXPECT_EQ(r->detectedLanguage(), "ja");
  r->setLanguage("xx");
  EXPECT_TRUE(log.contains("Forced prefix: no lang-tag token for xx; skipping seed"));
  // Without the bare decoder nothing is seeded.
  NemotronStandInOptions fused;
  fused.decoder = fused.joint = false;
  fused.decoderJoint = true;
  auto lean = load(fused, "lean");
  lean->setForcedPrefix(true);
  lean->setLanguage("de");
  EXPECT_EQ(lean->detectedLanguage(), std::nullopt);
}

// --- Readiness ---------------------------------------------------------------

TEST_F(MultilingualTest, NothingRunsBeforeAWholeModelSetIsLoaded) {
  StreamingNemotronMultilingualAsrManager r;
  EXPECT_FALSE(r.isReady());
  const std::vector<float> chunk(kChunk, 0.0f);
  EXPECT_THROW(r.process(chunk), ASRError);
  EXPECT_THROW(r.finish(), ASRError);
  EXPECT_EQ(r.getPartialTranscript(), "");

  // A folder whose vocabulary is missing fails after every model loaded, and
  // the recognizer is not ready with them.
  const fs::path broken = writeSet({}, "broken");
  fs::remove(broken / "tokenizer.json");
  EXPECT_ANY_THROW(r.loadModels(broken));
  EXPECT_FALSE(r.isReady());
  try {
    r.process(chunk);
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
  }
  // An encoder alone loads but gives no decode path.
  NemotronStandInOptions encoderOnly;
  encoderOnly.decoder = encoderOnly.joint = false;
  StreamingNemotronMultilingualAsrManager bare;
  bare.loadModels(writeSet(encoderOnly, "encoder-only"));
  EXPECT_FALSE(bare.isReady());
  // A whole set makes it ready; cleanup takes it back.
  r.loadModels(writeSet({}, "whole"));
  EXPECT_TRUE(r.isReady());
  r.cleanup();
  EXPECT_FALSE(r.isReady());
  EXPECT_THROW(r.process(chunk), ASRError);
}

TEST_F(MultilingualTest, AChunkOfNoMelFramesIsRefusedAtLoading) {
  for (int frames : {0, -8}) {
    const fs::path folder = writeSet({}, "zero" + std::to_string(-frames));
    std::ofstream(folder / "metadata.json") << "{\"chunk_mel_frames\": " << frames << "}";
    StreamingNemotronMultilingualAsrManager r;
    try {
      r.loadModels(folder);
      FAIL();
    } catch (const ASRError& e) {
      EXPECT_THAT(e.what(), HasSubstr("chunk_mel_frames"));
    }
    EXPECT_FALSE(r.isReady());
  }
}

TEST_F(MultilingualTest, ResetKeepsSettingsAndCumulativeStatistics) {
  testing::ScopedNemotronSettings gate(NemotronMultilingualSettings{0.01f, 1, 0.0025f, false, false});
  auto r = load({});
  std::vector<std::string> partials;
  r->setPartialCallback([&](const std::string& t) { partials.push_back(t); });
  r->setAppendTerminalPunctuation(true);
  r->process(std::vector<float>(kChunk, 0.0f));  // skipped by the gate
  const auto before = r->statistics();
  EXPECT_EQ(before.vadSkipCount, 1);
  r->reset();
  EXPECT_EQ(r->statistics(), before);
  const auto words = testing::nemotronWordScript(2, 2, 3);
  r->process(testing::renderNemotronWords(words, kChunk));
  const auto [text, timings] = r->finishWithTokenTimings();
  EXPECT_EQ(text.back(), '.');
  EXPECT_EQ(text.front(), 'B');
  EXPECT_EQ(timings.front().startTime, 2 * 0.08);  // times start again at 0
  EXPECT_EQ(partials.size(), 1u);
}

TEST(MultilingualPunctuation, TidyTerminalPunctuation) {
  struct Case {
    std::string text;
    std::optional<std::string> language;
    std::string tidied;
  };
  const Case cases[] = {
      {"hello world", "en", "Hello world."},
      {"  hello \n", std::nullopt, "Hello."},
      {"\u4f60\u597d", "zh-Hans", "\u4f60\u597d\u3002"},
      {"\u4f60\u597d", "ZH", "\u4f60\u597d."},
      {"\u3053\u3093\u306b\u3061\u306f", "ja", "\u3053\u3093\u306b\u3061\u306f\u3002"},
      {"why?", "en", "Why?"},
      {"and so\u2026", "en", "And so\u2026"},
      {"\u00dfe", "de", "SSe."},  // the first letter fully upper-cased
      {"   ", "en", "   "},
      {"", "en", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(c.text, c.language), c.tidied) << c.text;
}

}  // namespace streaming_nemotron_multilingual_asr_manager_test
}  // namespace voxlet
