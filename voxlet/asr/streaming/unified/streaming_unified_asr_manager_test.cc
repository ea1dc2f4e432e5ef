// The streaming and offline Unified recognizers on their stand-in models: a
// word is a run of active 80 ms frames, told by its length (token 100 + k).
#include "voxlet/asr/streaming/unified/streaming_unified_asr_manager.h"

#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/testing/streaming_standins.h"
#include "voxlet/asr/streaming/unified/unified_asr_manager.h"
#include "voxlet/asr/vocabulary/testing/ctc_fixtures.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/testing/fd_capture.h"
#include "voxlet/testing/scoped_environment.h"

namespace voxlet {
namespace streaming_unified_asr_manager_test {

namespace fs = std::filesystem;
using testing::feed;
using testing::lengthSpeech;
using testing::monoBuffer;

// Token ids are the base plus the length, so lengths 2, 3, 1 give "w102 w103 w101".
std::string wordsOfLengths(const std::vector<int>& lengths) {
  std::vector<int> ids;
  for (int k : lengths) ids.push_back(testing::kUnifiedTokenBase + k);
  return testing::wordsOf(ids);
}

// A script whose words fit each preset's look-ahead, repeated to `count` words.
std::vector<int> script(int count, const std::vector<int>& pattern) {
  std::vector<int> out;
  // The modulo wraps the pattern: five words from {2, 1} are 2, 1, 2, 1, 2. The pattern must not
  // be empty.
  for (int i = 0; i < count; ++i) out.push_back(pattern[static_cast<size_t>(i) % pattern.size()]);
  return out;
}

// A recognizer loaded from a model set written for the same config, since the encoder's file name
// carries the context sizes. The folder is declared first and so outlives the recognizer.
struct Streaming {
  testing::TempFolder folder;
  std::unique_ptr<StreamingUnifiedAsrManager> recognizer;

  explicit Streaming(UnifiedConfig config, const testing::StandInOptions& options = {}) {
    testing::writeUnifiedModelSet(folder.path(), config, options);
    recognizer = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config);
    recognizer->loadModels(folder.path());
  }
  StreamingUnifiedAsrManager* operator->() { return recognizer.get(); }
};

// How the audio is cut into calls must affect neither text nor timings, because windows are
// planned from sample totals and not from calls.
TEST(StreamingUnifiedAsrManagerTest, TranscribesTheScriptWhateverTheCallSizes) {
  struct Case {
    UnifiedConfig config;
    std::vector<int> pattern;
  };
  // Wider look-aheads allow longer words: up to 5 frames with 13, 4 with 7, 3 with 2 and 2 with 1.
  const Case cases[] = {{UnifiedConfig::preset(13, 13), {2, 3, 1, 4, 2, 5, 3}},
                        {UnifiedConfig::preset(7, 7), {2, 3, 1, 4}},
                        {UnifiedConfig::preset(2, 2), {2, 3, 1}},
                        {UnifiedConfig::preset(7, 1), {2, 1}}};
  for (const auto& c : cases) {
    const auto words = script(24, c.pattern);
    const auto speech = lengthSpeech(words);
    std::optional<std::vector<TokenTiming>> reference;
    // Covers pieces below one 1280-sample frame, pieces that do not divide into frames, and the
    // whole speech in one call.
    for (size_t piece : {size_t{1000}, size_t{12345}, size_t{16000}, speech.size()}) {
      Streaming s(c.config);
      feed(*s.recognizer, speech, piece);
      EXPECT_EQ(s->finish(), wordsOfLengths(words)) << s->displayName() << " in pieces of " << piece;
      const auto timings = s->consumeTokenTimings();
      if (!reference) reference = timings;
      EXPECT_EQ(timings, *reference) << piece;
    }
    // Each word is timed at its first frame: 4 silent frames, then word, gap.
    ASSERT_EQ(reference->size(), words.size());
    int64_t frame = 4;
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_NEAR((*reference)[i].startTime, 0.08 * static_cast<double>(frame), 1e-9) << i;
      EXPECT_EQ((*reference)[i].token, " w" + std::to_string(100 + words[i]));
      // For lengths 2, 3, 1 the starts are frames 4, 10 and 17, that is 0.32, 0.80 and 1.36 s.
      frame += words[i] + 4;
    }
  }
}

// A chunk and look-ahead of 13 frames each need 26 times 1280 = 33280 samples, so 33279 run
// nothing and one more sample starts the first window.
TEST(StreamingUnifiedAsrManagerTest, WindowsRunOnceTheirAudioIsThere) {
  const auto config = UnifiedConfig::preset(13, 13);
  const auto encoderFile =
      ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, config.contextSuffix());
  auto encoder = ml::InputRecorder::named(encoderFile);  // recorders are named after their model file
  // Recorders are looked up by name and may hold earlier calls, so the counts below need a cleared
  // one.
  encoder->clear();
  Streaming s(config, {false, "", encoderFile});
  const auto speech = lengthSpeech(script(20, {2, 3, 1}));
  s->appendAudio(monoBuffer(speech, 0, 33279));
  s->processBufferedAudio();
  EXPECT_EQ(encoder->count(), 0u);
  s->appendAudio(monoBuffer(speech, 33279, 1));
  s->processBufferedAudio();
  ASSERT_EQ(encoder->count(), 1u);
  // 33280 samples at 160 per mel frame are 208; the zeros that fill up the window are not counted.
  EXPECT_EQ(encoder->calls()[0].at("mel_length").multiArrayValue()->number(0), 208);
  // The second window needs just one more chunk: 13 times 1280 = 16640 samples, 49920 in all.
  s->appendAudio(monoBuffer(speech, 33280, 49920 - 33280));
  s->processBufferedAudio();
  EXPECT_EQ(encoder->count(), 2u);
  // The stream ends exactly at a window end: one more window decodes the look-ahead.
  const std::string text = s->finish();
  EXPECT_EQ(encoder->count(), 3u);
  EXPECT_FALSE(text.empty());
  // Finished: more audio runs no window until reset().
  s->appendAudio(monoBuffer(speech, 49920, 40000));
  // The final flush has been emitted, so the windower gives no plan however much audio follows.
  s->processBufferedAudio();
  EXPECT_EQ(encoder->count(), 3u);
  EXPECT_EQ(s->finish(), text);
  EXPECT_EQ(s->getPartialTranscript(), text);
  s->reset();
  EXPECT_EQ(s->getPartialTranscript(), "");
  EXPECT_EQ(s->finish(), "");  // no audio: an empty text
}

TEST(StreamingUnifiedAsrManagerTest, TimingsAreTakenOnce) {
  Streaming s(UnifiedConfig::preset(7, 7));
  std::vector<std::string> partials;
  s->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
  feed(*s.recognizer, lengthSpeech({2, 3, 1}), 4000);
  s->finish();
  EXPECT_EQ(partials.back(), "w102 w103 w101");
  EXPECT_EQ(partials.front().front(), 'w');  // never a leading space
  // Takes the same pending list that consumeTokenTimings reads, which is why both calls below come
  // back empty.
  const auto words = s->consumeWordTimings();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1].word, "w103");
  EXPECT_TRUE(s->consumeTokenTimings().empty());
  EXPECT_TRUE(s->consumeWordTimings().empty());
}

TEST(StreamingUnifiedAsrManagerTest, PartialsAreHeardAsEachWindowEnds) {
  Streaming s(UnifiedConfig::preset(7, 7));
  std::vector<std::string> partials, transcriptThen;
  // The callback locks the recognizer again through getPartialTranscript, so it can run only after
  // the lock has been released.
  s->setPartialTranscriptCallback([&](const std::string& t) {
    partials.push_back(t);
    transcriptThen.push_back(s->getPartialTranscript());
  });
  const auto speech = lengthSpeech(script(8, {2, 3, 1, 4}));
  s->appendAudio(monoBuffer(speech, 0, speech.size()));
  s->processBufferedAudio();  // many windows in one call
  ASSERT_GT(partials.size(), 1u);
  // Were partials held back until the call ended, each transcript seen here would be the final one
  // and the lists would differ.
  EXPECT_EQ(transcriptThen, partials);
}

TEST(StreamingUnifiedAsrManagerTest, ModelsAreNeededToRunWindows) {
  StreamingUnifiedAsrManager bare;
  // 13 + 13 frames of 80 ms are 2080 ms.
  EXPECT_EQ(bare.displayName(), "Parakeet Unified 0.6B (2080ms)");
  bare.appendAudio(monoBuffer(std::vector<float>(40000, 0.0f), 0, 40000));  // fine without models
  // The unary plus turns both lambdas into plain function pointers, giving the list one element
  // type.
  for (auto call : {+[](StreamingUnifiedAsrManager& m) { m.processBufferedAudio(); },
                    +[](StreamingUnifiedAsrManager& m) { m.finish(); }}) {
    try {
      call(bare);
      FAIL();
    } catch (const ASRError& e) {
      EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
  }
  bare.cleanup();

  Streaming s(UnifiedConfig::preset(13, 13));
  // Cleanup releases the models, so a recognizer that was ready refuses again.
  s->cleanup();
  EXPECT_THROW(s->finish(), ASRError);
}

// A window whose decoding fails loses no words: the frames count as decoded
// only after success, so the next window decodes them from its left context,
// and a failed last window is planned again by the next finish().
TEST(StreamingUnifiedAsrManagerTest, AFailedWindowLosesNoWords) {
  const auto config = UnifiedConfig::preset(13, 13);
  const auto words = script(30, {2, 3, 1, 4, 2, 5, 3});
  const auto speech = lengthSpeech(words);
  auto failure = testing::FailureSwitch::named(std::string(ModelNames::ParakeetUnified::jointDecisionFile));
  // The switch is found by the model file's name and keeps its state, so it is cleared before and
  // after the test.
  failure->clear();
  Streaming s(config, {false, std::string(ModelNames::ParakeetUnified::jointDecisionFile), ""});
  const size_t third = speech.size() / 3;
  feed(*s.recognizer, std::vector<float>(speech.begin(), speech.begin() + third), 8000);
  // Makes one joint prediction fail. The window that meets it throws out of runWindows before
  // decodedFrames moves, so its frames stay open.
  failure->arm(1);
  s->appendAudio(monoBuffer(speech, third, third));
  EXPECT_THROW(s->processBufferedAudio(), std::exception);
  EXPECT_EQ(failure->tripped(), 1);
  s->appendAudio(monoBuffer(speech, 2 * third, speech.size() - 2 * third));
  s->processBufferedAudio();
  failure->arm(1);  // the last window fails once too
  // finish() throws after restoring finalFlushEmitted, which is what lets the call after it plan
  // the last window again.
  EXPECT_THROW(s->finish(), std::exception);
  EXPECT_EQ(s->finish(), wordsOfLengths(words));
  const auto timings = s->consumeTokenTimings();
  ASSERT_EQ(timings.size(), words.size());
  // Strictly rising starts show that no word was decoded twice on the way.
  for (size_t i = 1; i < timings.size(); ++i) EXPECT_LT(timings[i - 1].startTime, timings[i].startTime);
  failure->clear();
}

TEST(StreamingUnifiedAsrManagerTest, SegmentCutsAndLocalTimings) {
  const auto t = [](std::string text, double start) { return TokenTiming{std::move(text), 1, start, start + 0.08, 1}; };
  const std::vector<TokenTiming> words{t(" hello", 1.0), t(" wor", 1.5), t("ld", 1.6)};
  // Seen from the end, "ld" has no leading space and " wor" has one, so the cut is 1 and just "
  // hello" is committed.
  EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(words, false), 1u);
  const std::vector<TokenTiming> oneWord{t(" hello", 1.0), t("wor", 1.5), t("ld", 1.6)};
  // The only leading space is at index 0, where a cut would commit nothing, so the segment waits.
  EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(oneWord, false), std::nullopt);
  EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(oneWord, true), 3u);
  EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({}, true), std::nullopt);

  // The start at 1.0 lies before 1.2 and is dropped; 1.5 becomes 1.5 - 1.2 = 0.3.
  const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(words, 1.2);
  ASSERT_EQ(local.size(), 2u);  // the token before the segment's audio is left out
  EXPECT_NEAR(local[0].startTime, 0.3, 1e-12);
  // An end before the segment start would come out as 1.9 - 2.0 = -0.1 and is raised to 0.
  const auto clipped = StreamingUnifiedAsrManager::segmentLocalTimings({TokenTiming{"x", 1, 2.0, 1.9, 1}}, 2.0);
  EXPECT_EQ(clipped[0].endTime, 0.0);
}

TEST(StreamingUnifiedAsrManagerTest, VocabularyBoostingCommitsSegmentsWithoutChangingPlainText) {
  testing::registerCtcKernels();
  testing::TempFolder ctc;
  // The session reads the CTC tokenizer from the package's models folder.
  const testing::ScopedEnvironment data("XDG_DATA_HOME", (ctc / "data").string());
  // Must follow the environment change, because the default folder is derived from XDG_DATA_HOME.
  testing::writeCtcTokenizer(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
  testing::writeCtcModelFolder(ctc.path());
  const CtcModels ctcModels = CtcModels::loadDirect(ctc.path(), CtcModelVariant::ctc110m);
  CustomVocabularyContext vocabulary;
  // The term is not among the spoken words, so the text must come out as it would without
  // boosting.
  vocabulary.terms.push_back(CustomVocabularyTerm{"quorbex"});

  // Sixty words with their gaps take 394 frames, about 31.5 s, enough for more than one 15 s
  // segment.
  const auto words = script(60, {2, 3, 1, 4});
  const auto speech = lengthSpeech(words);
  Streaming s(UnifiedConfig::preset(13, 13));
  // Some audio before boosting starts: its text is carried over unchanged.
  feed(*s.recognizer, std::vector<float>(speech.begin(), speech.begin() + 60000), 6000);
  // Read from transcriptCache_; once boosting is on, the text comes from rescoredTranscript_ and
  // the open timings instead, and the two must agree.
  const std::string before = s->getPartialTranscript();
  s->configureVocabularyBoosting(vocabulary, ctcModels);
  EXPECT_TRUE(s->vocabularyBoostingEnabled());
  EXPECT_EQ(s->getPartialTranscript(), before);
  feed(*s.recognizer, std::vector<float>(speech.begin() + 60000, speech.end()), 6000);
  EXPECT_EQ(s->finish(), wordsOfLengths(words));
  // Silence alone keeps working with boosting on.
  s->reset();
  EXPECT_TRUE(s->vocabularyBoostingEnabled());
  // Forty seconds pass the segment length without a single word, so there is audio but no timing
  // to cut at.
  feed(*s.recognizer, std::vector<float>(16000 * 40, 0.0f), 16000);
  EXPECT_EQ(s->finish(), "");
}

TEST(UnifiedModelLoaderTest, ComputeUnitsOfTheThreeModels) {
  testing::TempFolder folder;
  const auto config = UnifiedConfig::preset(13, 13);
  testing::writeUnifiedModelSet(folder.path(), config);
  AppLogger logger("UnifiedStreaming");
  struct Case {
    UnifiedEncoderPrecision precision;
    ml::MLComputeUnits asked, encoder;
  };
  // Of these cases only int8 with all units asked is narrowed, to CPU and Neural Engine; fp16
  // keeps all, and an explicit CPU and GPU choice is respected for int8.
  for (const Case& c : {Case{UnifiedEncoderPrecision::int8, ml::MLComputeUnits::all, ml::MLComputeUnits::cpuAndNeuralEngine},
                        Case{UnifiedEncoderPrecision::fp16, ml::MLComputeUnits::all, ml::MLComputeUnits::all},
                        Case{UnifiedEncoderPrecision::int8, ml::MLComputeUnits::cpuAndGPU, ml::MLComputeUnits::cpuAndGPU}}) {
    UnifiedModelSet set;
    ml::MLModelConfiguration asked;
    asked.computeUnits = c.asked;
    UnifiedModelLoader::loadFromFolder(folder.path(), config, c.precision, asked,
                                       UnifiedLoadPlan::streaming(config, c.precision), logger, set);
    EXPECT_EQ(set.encoder->configuration().computeUnits, c.encoder);
    // The decoder and joint models run on the CPU whatever was asked for.
    EXPECT_EQ(set.decoder->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(set.jointDecision->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(set.readyToStream());
    EXPECT_EQ(set.swiftMel->totalFrames, 769);
  }
  // An int8 encoder that cannot load says what to try instead; the error passes through.
  fs::remove_all(folder / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
  UnifiedModelSet set;
  // Descriptor 2 is standard error, where the hint is expected; the capture has to start before
  // the load.
  testing::FdCapture err(2);
  EXPECT_THROW(UnifiedModelLoader::loadFromFolder(folder.path(), config, UnifiedEncoderPrecision::int8, {},
                                                  UnifiedLoadPlan::streaming(config, UnifiedEncoderPrecision::int8),
                                                  logger, set),
               std::exception);
  EXPECT_NE(err.finish().find("int8 unified encoder failed to load."), std::string::npos);
  EXPECT_FALSE(set.readyToStream());
}

// Serves a generated model set from a test hub, so that loadModels can be checked for the files it
// fetches and those it leaves.
class UnifiedHubTest : public download::testing::HubTest {
 protected:
  void publish(const UnifiedConfig& config) {
    const fs::path dir = root / "publish";
    for (const auto& file : testing::writeUnifiedModelSet(dir, config))
      hub.addFile("Voxworks/parakeet-unified-en-0.6b-coreml", "main", file, download::testing::readFile(dir / file));
  }
  fs::path repository() { return root / "models" / Repo(Repo::parakeetUnified).folderName(); }
};

TEST_F(UnifiedHubTest, TheStreamingRecognizerFetchesItsOwnEncoder) {
  const auto config = UnifiedConfig::preset(7, 7);
  publish(config);
  StreamingUnifiedAsrManager s(std::nullopt, config, UnifiedEncoderPrecision::int8);
  s.loadModels(root / "models", std::nullopt, nullptr);
  // The int8 streaming encoder for 7 and 7 must arrive, while neither its counterpart without the
  // int8 suffix nor the offline encoder may be fetched.
  EXPECT_TRUE(fs::exists(repository() / "parakeet_unified_encoder_streaming_70_7_7_int8.mlmodelc"));
  EXPECT_FALSE(fs::exists(repository() / "parakeet_unified_encoder_streaming_70_7_7.mlmodelc"));
  EXPECT_FALSE(fs::exists(repository() / "parakeet_unified_encoder_int8.mlmodelc"));
  feed(s, lengthSpeech({2, 3}), 16000);
  EXPECT_EQ(s.finish(), "w102 w103");
}

TEST_F(UnifiedHubTest, TheOfflineRecognizerFetchesTheOfflineEncoder) {
  publish(UnifiedConfig::preset(13, 13));
  UnifiedAsrManager u(std::nullopt, UnifiedConfig::preset(13, 13), UnifiedEncoderPrecision::fp16);
  u.loadModels(root / "models", std::nullopt, nullptr);
  // The offline file name without a suffix belongs to fp16, the precision asked for above.
  EXPECT_TRUE(fs::exists(repository() / "parakeet_unified_encoder.mlmodelc"));
  EXPECT_FALSE(fs::exists(repository() / "parakeet_unified_encoder_int8.mlmodelc"));
  EXPECT_EQ(u.transcribe(lengthSpeech({2, 3})), "w102 w103");
}

// The offline counterpart of Streaming. The default constructor selects the int8 encoder, which
// the failure test further down relies on.
struct Offline {
  testing::TempFolder folder;
  std::unique_ptr<UnifiedAsrManager> recognizer;
  explicit Offline(const testing::StandInOptions& options = {}) {
    testing::writeUnifiedModelSet(folder.path(), UnifiedConfig::preset(13, 13), options);
    recognizer = std::make_unique<UnifiedAsrManager>();
    recognizer->loadModels(folder.path());
  }
  UnifiedAsrManager* operator->() { return recognizer.get(); }
};

TEST(UnifiedAsrManagerTest, TranscribesARecordingAcrossWindows) {
  Offline o;
  EXPECT_EQ(o->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
  const auto words = script(80, {2, 3, 1, 4, 2, 5, 3});  // about 50 s: four windows
  const auto speech = lengthSpeech(words);
  // Makes sure the recording spans several windows, so that words near the joins are put to the
  // test.
  ASSERT_GT(o->layout().chunkStarts(static_cast<int64_t>(speech.size())).size(), 3u);
  EXPECT_EQ(o->transcribe(speech), wordsOfLengths(words));
  const auto withTimings = o->transcribeWithTimings(speech);
  EXPECT_EQ(withTimings.text, wordsOfLengths(words));
  ASSERT_EQ(withTimings.tokenTimings.size(), words.size());
  EXPECT_LE(withTimings.tokenTimings.back().endTime, static_cast<double>(speech.size()) / 16000.0);
  EXPECT_EQ(o->transcribe(std::vector<float>{}), "");
}

TEST(UnifiedAsrManagerTest, TheStreamingInterfaceTranscribesInFinish) {
  const auto failing = std::string(ModelNames::ParakeetUnified::offlineEncoderInt8File);
  auto failure = testing::FailureSwitch::named(failing);
  failure->clear();
  Offline o({false, failing, ""});
  std::vector<std::string> heard;
  o->setPartialTranscriptCallback([&](const std::string& t) { heard.push_back(t); });
  const auto speech = lengthSpeech({2, 3, 1});
  feed(*o.recognizer, speech, 5000);
  EXPECT_TRUE(heard.empty());  // processing buffers only
  // The encoder is made to fail once inside finish(), the first point at which this recognizer
  // predicts.
  failure->arm(1);
  EXPECT_THROW(o->finish(), std::exception);
  EXPECT_EQ(o->getPartialTranscript(), "");
  EXPECT_EQ(o->finish(), "w102 w103 w101");  // the buffered audio is retried
  EXPECT_EQ(heard, (std::vector<std::string>{"w102 w103 w101"}));
  // Unlike the streaming recognizer, which returns the same text again, a successful finish() here
  // uses up the audio.
  EXPECT_EQ(o->finish(), "");  // the buffer was emptied
  o->reset();
  EXPECT_EQ(o->getPartialTranscript(), "");
  o->cleanup();
  EXPECT_THROW(o->transcribe(speech), ASRError);
  failure->clear();
}

}  // namespace streaming_unified_asr_manager_test
}  // namespace voxlet
