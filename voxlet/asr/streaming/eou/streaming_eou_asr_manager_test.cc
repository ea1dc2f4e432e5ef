// The end-of-utterance recognizer on its stand-in models: tones at mel band
// frequencies are words, a tone of the marker band ends an utterance.
#include "voxlet/asr/streaming/eou/streaming_eou_asr_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/testing/streaming_standins.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/testing/scoped_environment.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using testing::feed;
using testing::monoBuffer;
using testing::toneSpeech;
using testing::wordsOf;

const std::vector<int> kWords{40, 55, 70, 85, 100, 62};

// A loaded recognizer with the default debounce of 1280 ms on its own model folder. The folder is
// declared first, so it is destroyed after the recognizer.
struct Eou {
  testing::TempFolder folder;
  std::unique_ptr<StreamingEouAsrManager> recognizer;

  explicit Eou(StreamingChunkSize size, const testing::StandInOptions& options = {}) {
    testing::writeEouModelSet(folder.path(), size, options);
    recognizer = std::make_unique<StreamingEouAsrManager>(ml::MLModelConfiguration{}, size);
    recognizer->loadModels(folder.path());
  }
  StreamingEouAsrManager* operator->() { return recognizer.get(); }
};

TEST(StreamingEouAsrManagerTest, TranscribesTheScriptWhateverTheCallSizes) {
  const auto speech = toneSpeech(kWords);
  for (auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
    std::optional<std::vector<int64_t>> times;
    // 1000 samples are less than the smallest chunk, so some calls complete none; the last size
    // passes all the speech at once, so one call may complete many.
    for (size_t piece : {size_t{1000}, size_t{4096}, size_t{16000}, speech.size()}) {
      Eou eou(size);
      feed(*eou.recognizer, speech, piece);
      // Read before finish(), which empties the list.
      const auto t = eou->getTokenTimestampsMs();
      EXPECT_EQ(eou->finish(), wordsOf(kWords)) << eou->displayName() << " in pieces of " << piece;
      if (!times) times = t;
      EXPECT_EQ(t, *times) << piece;
    }
    // Each word's time lies at its tone's start.
    ASSERT_EQ(times->size(), kWords.size());
    for (size_t i = 0; i < kWords.size(); ++i) {
      // Speech starts after 2560 samples and each word takes 6400; 16 samples make 1 ms. Word 1
      // starts at 8960 / 16 = 560 ms, so its time must lie in 520 to 660 ms.
      const int64_t startMs = (2560 + static_cast<int64_t>(i) * 6400) / 16;
      EXPECT_GE((*times)[i], startMs - 40) << i;
      EXPECT_LE((*times)[i], startMs + 100) << i;
    }
  }
}

TEST(StreamingEouAsrManagerTest, ChunkGeometryAndTheInterface) {
  struct Case {
    StreamingChunkSize size;
    const char* name;
  };
  // The ms320 name shows 630 because it is built from the audio window, not from the enumerator or
  // the shift.
  for (const Case& c : {Case{StreamingChunkSize::ms160, "Parakeet EOU 120M (160ms)"},
                        Case{StreamingChunkSize::ms320, "Parakeet EOU 120M (630ms)"},
                        Case{StreamingChunkSize::ms1280, "Parakeet EOU 120M (1280ms)"}})
    EXPECT_EQ(StreamingEouAsrManager(ml::MLModelConfiguration{}, c.size).displayName(), c.name);

  Eou eou(StreamingChunkSize::ms320);
  int calls = 0;
  eou->setPartialCallback([&](const std::string&) { ++calls; });
  // 15200 = 10080 + 5120, exactly two ms320 chunks with their overlap.
  const std::vector<float> silence(15200, 0.0f);
  // One sample short of a chunk, to test the exact boundary.
  eou->appendAudio(monoBuffer(silence, 0, 10079));
  eou->processBufferedAudio();  // less than a chunk: nothing
  EXPECT_EQ(eou->processedChunks(), 0);
  eou->appendAudio(monoBuffer(silence, 0, 15200 - 10079));
  eou->processBufferedAudio();  // 0..10079 and 5120..15199
  EXPECT_EQ(eou->processedChunks(), 2);
  EXPECT_EQ(calls, 0);
  // 4960 samples remain after two chunks, and 100 more still do not fill a third.
  EXPECT_EQ(eou->process(monoBuffer(silence, 0, 100)), "");
  // The buffer now holds 13060 samples, more than a chunk, yet nothing is decoded because
  // injectSilence() only appends. reset() has to discard them, or finish() below would decode
  // them.
  eou->injectSilence(0.5);
  eou->reset();
  EXPECT_EQ(eou->processedChunks(), 0);
  EXPECT_EQ(eou->finish(), "");
}

TEST(StreamingEouAsrManagerTest, CallbacksAreHeardAsEachChunkEnds) {
  // One call over a whole utterance: every partial and the end of the
  // utterance reach their callbacks while the call is still running.
  auto speech = toneSpeech({50, 60, testing::kEouMarkerBand});
  // Three seconds of silence outlast the 1280 ms debounce and leave chunks to decode after the
  // confirmation.
  speech.resize(speech.size() + 3 * 16000, 0.0f);
  Eou eou(StreamingChunkSize::ms320);
  std::vector<std::string> partials, transcriptThen;
  std::vector<int64_t> chunksAtEou;
  eou->setPartialCallback([&](const std::string& text) {
    partials.push_back(text);
    // getPartialTranscript() locks the recognizer's mutex, so this call could not return if
    // callbacks ran with the lock held.
    transcriptThen.push_back(eou->getPartialTranscript());
  });
  eou->setEouCallback([&](const std::string&) { chunksAtEou.push_back(eou->processedChunks()); });
  eou->appendAudio(monoBuffer(speech, 0, speech.size()));
  eou->processBufferedAudio();
  ASSERT_GE(partials.size(), 2u);
  // Equal texts show that each partial arrives before the next chunk adds words to the transcript.
  EXPECT_EQ(transcriptThen, partials);
  ASSERT_EQ(chunksAtEou.size(), 1u);
  // The callback saw a smaller chunk count than the final one, so it ran before the call had
  // finished its work.
  EXPECT_LT(chunksAtEou[0], eou->processedChunks());
}

TEST(StreamingEouAsrManagerTest, FinishDecodesEverythingFed) {
  const auto speech = toneSpeech({50, 60, 75});
  Eou eou(StreamingChunkSize::ms160);
  // All of it appended, nothing processed: finish() still hears every word.
  eou->appendAudio(monoBuffer(speech, 0, speech.size()));
  EXPECT_EQ(eou->finish(), wordsOf({50, 60, 75}));
  // The returned text and the lists go together: finish() empties them for the next text.
  EXPECT_TRUE(eou->getTokenTimestampsMs().empty());
  EXPECT_TRUE(eou->getRawTokenStrings().empty());
  // 100 samples decode as one chunk padded with zeros.
  eou->appendAudio(monoBuffer(speech, 0, 100));
  // finish() does not restart the count, so the test compares with the value before it.
  const int64_t before = eou->processedChunks();
  EXPECT_EQ(eou->finish(), "");
  EXPECT_EQ(eou->processedChunks(), before + 1);
}

TEST(StreamingEouAsrManagerTest, ConfirmsTheEndOfAnUtteranceOnce) {
  // Two words, the end marker, then silence well past the debounce.
  auto speech = toneSpeech({50, 60, testing::kEouMarkerBand});
  // The silence has to last longer than the debounce, as time passes only while chunks are
  // processed.
  speech.resize(speech.size() + 3 * 16000, 0.0f);
  Eou eou(StreamingChunkSize::ms320);
  std::vector<std::string> heard;
  eou->setEouCallback([&](const std::string& text) { heard.push_back(text); });
  feed(*eou.recognizer, speech, 3200);
  EXPECT_TRUE(eou->eouDetected());
  // The marker ends the utterance but adds no text of its own.
  ASSERT_EQ(heard, (std::vector<std::string>{"w50 w60"}));
  const auto eouTimes = eou->getEouTimestampsMs();
  ASSERT_EQ(eouTimes.size(), 1u);
  // The marker starts at 2560 + 2 × 6400 samples; confirmation waits 1280 ms more.
  EXPECT_GE(eouTimes[0], (2560 + 2 * 6400) / 16 + 1280);
  // The upper bound is the marker's end at 1360 ms, plus the debounce, plus one 320 ms shift: 2960
  // ms. The lower bound is 960 + 1280 = 2240 ms.
  EXPECT_LE(eouTimes[0], (2560 + 3 * 6400) / 16 + 1280 + 320);

  // Later ends of utterance are not confirmed again until reset().
  feed(*eou.recognizer, speech, 3200);
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(eou->getEouTimestampsMs().size(), 1u);
  // Clears the confirmed end but keeps the callback, so the same speech is heard a second time.
  eou->reset();
  EXPECT_FALSE(eou->eouDetected());
  feed(*eou.recognizer, speech, 3200);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(StreamingEouAsrManagerTest, WordsCancelAPendingEndAndNoDebounceConfirmsAtOnce) {
  // The marker in the first 1280 ms chunk, words in the next: the pending end
  // of utterance is dropped before the debounce runs out.
  auto speech = toneSpeech({testing::kEouMarkerBand});
  // Fixes the length at one chunk plus 2560 samples, so the words added next begin inside the
  // second chunk.
  speech.resize(20480 + 2560, 0.0f);
  const auto words = toneSpeech({50, 60}, 0);
  speech.insert(speech.end(), words.begin(), words.end());
  speech.resize(3 * 20480, 0.0f);
  Eou eou(StreamingChunkSize::ms1280);
  feed(*eou.recognizer, speech, 20480);
  EXPECT_EQ(eou->getPartialTranscript(), "w50 w60");
  // The second chunk ends 1280 ms after the first, which would satisfy the debounce, but its
  // tokens are looked at first and cancel the pending end. The third chunk has neither a marker
  // nor a pending end.
  EXPECT_FALSE(eou->eouDetected());

  // Without a debounce the first token-free chunk with the marker confirms.
  auto quick = toneSpeech({50});
  // Exactly one chunk for the word, so the marker falls in the second chunk, where no token can
  // cancel it.
  quick.resize(20480, 0.0f);
  const auto marker = toneSpeech({testing::kEouMarkerBand});
  quick.insert(quick.end(), marker.begin(), marker.end());
  quick.resize(2 * 20480, 0.0f);
  Eou now(StreamingChunkSize::ms1280);
  // With zero the marker's own chunk passes the check, since the elapsed time of 0 already meets
  // the debounce.
  now->setEouDebounceMs(0);
  feed(*now.recognizer, quick, 20480);
  EXPECT_TRUE(now->eouDetected());
  // Two shifts of 20480 samples at 16 per millisecond make 2560 ms.
  EXPECT_EQ(now->getEouTimestampsMs(), (std::vector<int64_t>{2560}));
}

TEST(StreamingEouAsrManagerTest, UnknownIdsKeepTheirPlaceInTheRawPieces) {
  Eou eou(StreamingChunkSize::ms1280);
  // The vocabulary is read when models load, so replacing the file takes effect only with the
  // second loadModels() below.
  testing::writeStandInVocabulary(eou.folder.path(), 60);  // band 70 has no piece
  eou->loadModels(eou.folder.path());
  feed(*eou.recognizer, toneSpeech({50, 70, 55}), 20480);
  // Raw pieces keep the U+2581 word mark and a placeholder for the unknown id; the decoded text
  // below has neither.
  EXPECT_EQ(eou->getRawTokenStrings(), (std::vector<std::string>{"\u2581w50", "<id:70>", "\u2581w55"}));
  EXPECT_EQ(eou->getPartialTranscript(), "w50 w55");
}

// A decode that fails mid-stream keeps the chunk and its caches: processing
// again resumes as if nothing had failed.
TEST(StreamingEouAsrManagerTest, AFailedChunkIsDecodedAgainWithTheSameCaches) {
  const auto speech = toneSpeech(kWords);
  auto encoderCalls = ml::InputRecorder::named("streaming_encoder.mlmodelc");
  // The joint runs after the encoder, so when it fails the encoder has already produced new
  // caches. That makes the test show that those are thrown away.
  auto failure = testing::FailureSwitch::named("joint_decision.mlmodelc");
  failure->clear();

  encoderCalls->clear();
  Eou clean(StreamingChunkSize::ms320, {false, "joint_decision.mlmodelc", "streaming_encoder.mlmodelc"});
  feed(*clean.recognizer, speech, speech.size());
  // Taken before finish(), as for the second recognizer below, so both lists cover the same
  // chunks.
  const auto cleanCalls = encoderCalls->calls();
  const auto cleanTimes = clean->getTokenTimestampsMs();
  const std::string cleanText = clean->finish();
  ASSERT_EQ(cleanText, wordsOf(kWords));

  encoderCalls->clear();
  Eou flaky(StreamingChunkSize::ms320, {false, "joint_decision.mlmodelc", "streaming_encoder.mlmodelc"});
  const size_t half = speech.size() / 2;
  feed(*flaky.recognizer, std::vector<float>(speech.begin(), speech.begin() + half), half);
  // The number of completed chunks is also the index of the encoder call whose decoding is about
  // to fail.
  const int64_t done = flaky->processedChunks();
  failure->arm(1);
  flaky->appendAudio(monoBuffer(speech, half, speech.size() - half));
  EXPECT_THROW(flaky->processBufferedAudio(), std::exception);
  EXPECT_EQ(failure->tripped(), 1);
  // The count stands still, so the first chunk after arming was the one that failed and it was not
  // counted.
  EXPECT_EQ(flaky->processedChunks(), done);
  // No audio is added: the failed chunk has to come from the buffer.
  flaky->processBufferedAudio();
  const auto calls = encoderCalls->calls();
  EXPECT_EQ(flaky->getTokenTimestampsMs(), cleanTimes);
  EXPECT_EQ(flaky->finish(), cleanText);

  // The retried chunk was given the caches of the failed attempt.
  ASSERT_EQ(calls.size(), cleanCalls.size() + 1);
  const auto len = [](const auto& call) { return call.at("cache_last_channel_len").multiArrayValue()->number(0); };
  const auto pre = [](const auto& call) { return call.at("pre_cache").multiArrayValue()->toFloats(); };
  const auto failed = static_cast<size_t>(done);
  // Equal inputs on both attempts mean that the failure did not move the caches on.
  EXPECT_EQ(len(calls[failed]), len(calls[failed + 1]));
  EXPECT_EQ(pre(calls[failed]), pre(calls[failed + 1]));
  // The failed attempt adds one call, so from the retry on, call i matches call i - 1 of the
  // undisturbed run.
  for (size_t i = failed + 1; i < calls.size(); ++i) EXPECT_EQ(len(calls[i]), len(cleanCalls[i - 1])) << i;
  failure->clear();
}

TEST(StreamingEouAsrManagerTest, TheFusedPathGivesTheSameText) {
  const auto speech = toneSpeech(kWords);
  // Only "1" turns the fused model on. The other two values leave it off although its file is
  // there, and the text has to be the same either way.
  for (const char* value : {"1", "true", "01"}) {
    // Set before the recognizer is made, because the variable is read while the models load, which
    // happens in Eou's constructor.
    const testing::ScopedEnvironment fused("VOXL_EOU_FUSED", value);
    Eou eou(StreamingChunkSize::ms160, {true, "", ""});
    feed(*eou.recognizer, speech, 4096);
    EXPECT_EQ(eou->finish(), wordsOf(kWords)) << value;
  }
  // Asked for but absent: the reference path, with a warning.
  const testing::ScopedEnvironment fused("VOXL_EOU_FUSED", "1");
  Eou plain(StreamingChunkSize::ms160);
  feed(*plain.recognizer, speech, 4096);
  EXPECT_EQ(plain->finish(), wordsOf(kWords));
}

TEST(StreamingEouAsrManagerTest, WithoutModelsAndAfterCleanup) {
  StreamingEouAsrManager bare(ml::MLModelConfiguration{}, StreamingChunkSize::ms160);
  bare.cleanup();  // never loaded: still fine
  // 4000 samples exceed the 2560 of one chunk; with fewer, the loop would not run and nothing
  // would be thrown.
  bare.appendAudio(monoBuffer(std::vector<float>(4000, 0.0f), 0, 4000));
  try {
    bare.processBufferedAudio();
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
  }
  EXPECT_EQ(bare.getPartialTranscript(), "");

  Eou eou(StreamingChunkSize::ms160);
  std::vector<std::string> first, second;
  eou->setPartialTranscriptCallback([&](const std::string& t) { first.push_back(t); });
  // There is one slot for the partial callback, so this replaces the first; the empty list below
  // confirms it.
  eou->setPartialTranscriptCallback([&](const std::string& t) { second.push_back(t); });
  feed(*eou.recognizer, toneSpeech({50, 60}), 2560);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.back(), "w50 w60");
  // Partials are decoded text, so the word mark of the raw pieces must not appear in them.
  for (const auto& t : second) EXPECT_EQ(t.find("\u2581"), std::string::npos);
  eou->reset();
  feed(*eou.recognizer, toneSpeech({70}), 2560);
  EXPECT_EQ(second.back(), "w70");  // the callback survives a reset
  // Releases the models and caches, so the next whole chunk fails just as on a recognizer that was
  // never loaded.
  eou->cleanup();
  eou->appendAudio(monoBuffer(std::vector<float>(4000, 0.0f), 0, 4000));
  EXPECT_THROW(eou->processBufferedAudio(), ASRError);
}

TEST(StreamingEouAsrManagerTest, DebugFeaturesAreDumped) {
  testing::TempFolder folder;
  testing::writeEouModelSet(folder.path(), StreamingChunkSize::ms160);
  // Built directly instead of through Eou, which leaves debug features off.
  StreamingEouAsrManager eou(ml::MLModelConfiguration{}, StreamingChunkSize::ms160, 1280, true);
  eou.loadModels(folder.path());
  // Exactly one chunk, which gives 17 mel frames of 128 bands, or 2176 values.
  feed(eou, std::vector<float>(2560, 0.1f), 2560);
  eou.saveDebugFeatures(folder / "features.json");
  std::ifstream in(folder / "features.json");
  const auto doc = nlohmann::json::parse(in);
  EXPECT_EQ(doc["count"], 128 * 17);
  EXPECT_EQ(doc["mel_features"].size(), 128u * 17u);
}

class StreamingEouHubTest : public download::testing::HubTest {};

TEST_F(StreamingEouHubTest, LoadsThroughTheModelHub) {
  const fs::path publish = root / "publish";
  // The set is written locally first and then published file by file under the "160ms/" folder of
  // the repository.
  for (const auto& file : testing::writeEouModelSet(publish, StreamingChunkSize::ms160))
    hub.addFile("Voxworks/parakeet-realtime-eou-120m-coreml", "main", "160ms/" + file,
                download::testing::readFile(publish / file));
  StreamingEouAsrManager eou(ml::MLModelConfiguration{}, StreamingChunkSize::ms160);
  int progress = 0;
  eou.loadModels(root / "models", ml::MLModelConfiguration{}, [&](const download::DownloadProgress&) { ++progress; });
  // The files land in the given base followed by the repository's folder name, which ends in the
  // chunk size, so sets of different sizes do not overwrite one another.
  EXPECT_TRUE(fs::exists(root / "models" / "parakeet-eou-streaming" / "160ms" / "streaming_encoder.mlmodelc"));
  EXPECT_GT(progress, 0);
  // Transcribing shows that the downloaded files were also loaded, not just stored.
  feed(eou, toneSpeech({44, 66}), 8000);
  EXPECT_EQ(eou.finish(), "w44 w66");
  EXPECT_EQ(StreamingEouAsrManager::defaultCacheDirectory().filename(), "parakeet-eou-streaming");
}

}  // namespace
}  // namespace voxlet
