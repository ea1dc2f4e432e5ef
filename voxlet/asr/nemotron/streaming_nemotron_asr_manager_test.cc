// The English recognizer over stand-in model sets whose tokens spell the audio
// (testing/nemotron_standins.h), loaded from folders and through the loopback
// model hub.
#include "voxlet/asr/nemotron/streaming_nemotron_asr_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "voxlet/asr/nemotron/testing/nemotron_standins.h"
#include "voxlet/asr/nemotron/testing/nemotron_test_support.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {

class StreamingNemotronAsrManagerTestPeer {
 public:
  static int waitingOperations(StreamingNemotronAsrManager& r) { return r.partials_.waitingOperations(); }
};

namespace {

namespace fs = std::filesystem;
using testing::NemotronSpokenWord;
using testing::NemotronStandInOptions;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Wraps samples as a 16 kHz mono buffer. The capacity is at least 1 even for an empty span, while
// the frame length is the true count, so an empty input gives a buffer of zero frames.
AudioPCMBuffer bufferOf(std::span<const float> samples) {
  AudioPCMBuffer b(AudioFormat::monoFloat(16000), static_cast<uint32_t>(std::max<size_t>(samples.size(), 1)));
  std::copy(samples.begin(), samples.end(), b.floatChannelData()[0]);
  b.setFrameLength(static_cast<uint32_t>(samples.size()));
  return b;
}

class EnglishTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::registerNemotronStandInKernels(); }
  // Writes a set into a subfolder of the test's own temporary folder and returns its path. Tests
  // that need a damaged set edit or remove files there before loading.
  fs::path writeSet(const NemotronStandInOptions& o, const std::string& name) {
    testing::writeNemotronEnglishStandIn(dir.path() / name, o);
    return dir.path() / name;
  }
  voxlet::testing::TempFolder dir;
};

// Chunk size, call size and decode path must not affect the result. The 101,900 samples are no
// multiple of any chunk size (8960, 17920 or 35840 samples), so finish has a partial chunk to
// transcribe in every combination.
TEST_F(EnglishTest, EveryChunkSizeAndCallSizeSpellsTheSameWords) {
  const auto words = testing::nemotronWordScript(25, 1, 3);
  // The 25 words start at frame 1 and come every 3 frames, so the last is at frame 73, inside the
  // 79.6 frames of audio.
  const auto audio = testing::renderNemotronWords(words, 80 * 1280 - 500);
  for (int64_t frames : {56, 112, 224}) {
    for (bool fused : {false, true}) {
      NemotronStandInOptions o;
      o.chunkMelFrames = frames;
      o.decoderJoint = fused;
      // The recognizer is built for 1120 ms in all rounds, yet the set's own metadata must decide:
      // 56 mel frames give 56 * 160 = 8960 samples per chunk.
      StreamingNemotronAsrManager r(std::nullopt, NemotronChunkSize::ms1120);
      r.loadModels(writeSet(o, "set" + std::to_string(frames) + (fused ? "f" : "")));
      EXPECT_EQ(r.config().chunkSamples(), frames * 160);
      // 1000 samples are fewer than any chunk, so chunks fill up over many calls. 17921 is one
      // more than a 1120 ms chunk, so with that set the leftover grows by one sample per call. The
      // last size feeds everything at once.
      for (size_t size : {size_t{1000}, size_t{17921}, audio.size()}) {
        SCOPED_TRACE(std::to_string(frames) + (fused ? " fused, " : " bare, ") + std::to_string(size));
        r.reset();
        for (size_t i = 0; i < audio.size(); i += size) {
          const auto piece = std::span<const float>(audio).subspan(i, std::min(size, audio.size() - i));
          // Odd pieces go in by append and run, even ones by process(), so both entry points have
          // to share one buffer and keep the sample order.
          if ((i / size) % 2) {
            r.appendAudio(bufferOf(piece));
            r.processBufferedAudio();
          } else {
            EXPECT_EQ(r.process(bufferOf(piece)), "");
          }
        }
        auto [text, timings] = r.finishWithTokenTimings();
        EXPECT_THAT(testing::tokenIdsOf(timings), ElementsAreArray(testing::expectedNemotronWords(words)));
        EXPECT_THAT(testing::startTimesOf(timings), ElementsAreArray(testing::startTimesOf(words)));
        // U+2581 marks a word start inside vocabulary pieces. It has to be gone from the final
        // text, and the text has to begin with a letter, not with the space a first marker would
        // leave.
        EXPECT_EQ(text.find("\u2581"), std::string::npos);
        EXPECT_EQ(text.front(), 'b');
      }
    }
  }
}

TEST_F(EnglishTest, ALoadReplacesTheFusedModelOfTheSetBefore) {
  NemotronStandInOptions fused;
  fused.decoderJoint = true;
  fused.recorderPrefix = "en-reload-first-";
  NemotronStandInOptions bare;
  bare.recorderPrefix = "en-reload-second-";
  // Recorders are looked up by name and can hold calls from earlier use, so they are emptied
  // before the loads.
  for (const char* stem : {"first-decoder_joint", "second-decoder", "second-joint"})
    ml::InputRecorder::named(std::string("en-reload-") + stem)->clear();
  StreamingNemotronAsrManager r;
  r.loadModels(writeSet(fused, "fused"));
  r.loadModels(writeSet(bare, "bare"));
  // The count is taken after both loads, so steps run on the fused model while loading are not
  // mistaken for decoding.
  const auto fusedCalls = ml::InputRecorder::named("en-reload-first-decoder_joint")->count();
  const auto words = testing::nemotronWordScript(4, 1, 3);
  r.process(bufferOf(testing::renderNemotronWords(words, 17920 * 2)));
  auto [text, timings] = r.finishWithTokenTimings();
  EXPECT_THAT(testing::tokenIdsOf(timings), ElementsAreArray(testing::expectedNemotronWords(words)));
  // Every step ran on the second set's own decoder and joint.
  EXPECT_EQ(ml::InputRecorder::named("en-reload-first-decoder_joint")->count(), fusedCalls);
  EXPECT_GT(ml::InputRecorder::named("en-reload-second-decoder")->count(), 0u);
  EXPECT_GT(ml::InputRecorder::named("en-reload-second-joint")->count(), 0u);
}

// The 50,000 samples are 2 * 17920 plus 14,160. The word at frame 30 lies 2 frames into the third
// chunk, which only finish can run because it is not full.
TEST_F(EnglishTest, FinishTranscribesEverySampleFed) {
  const std::vector<NemotronSpokenWord> words{{2, testing::nemotronStandInBins()[1]},
                                              {30, testing::nemotronStandInBins()[4]}};
  StreamingNemotronAsrManager r;
  r.loadModels(writeSet({}, "set"));
  // 50,000 samples with the 1120 ms geometry: two full chunks and a remainder,
  // the second word in the remainder.
  r.appendAudio(bufferOf(testing::renderNemotronWords(words, 50000)));
  auto [text, timings] = r.finishWithTokenTimings();
  EXPECT_THAT(testing::tokenIdsOf(timings), ElementsAreArray(testing::expectedNemotronWords(words)));
  EXPECT_EQ(r.processedChunks(), 3);
  // A second finish has neither samples nor tokens left. It must not run an empty chunk either, as
  // that would move the frame base checked below.
  auto again = r.finishWithTokenTimings();
  EXPECT_EQ(again.first, "");
  EXPECT_TRUE(again.second.empty());
  // Audio after a finish continues the stream: its times go on from the frame base.
  r.process(bufferOf(testing::renderNemotronWords({{45, testing::nemotronStandInBins()[2]}}, 17920 * 4)));
  // The padded remainder counts as a whole chunk, so the base is 3 * 14 = 42 frames. The word at
  // frame 45 of the new audio therefore starts at 87 * 0.08 = 6.96 s.
  EXPECT_THAT(testing::startTimesOf(r.getTokenTimings()), ElementsAre((42 + 45) * 0.08));
}

// With 14 frames per chunk, frame 3 falls in the first chunk and frame 31 in the third. The second
// chunk emits nothing and must not call back, hence two partials, heard at chunk counts 1 and 3.
TEST_F(EnglishTest, PartialTextAfterEachChunkThatEmitted) {
  const std::vector<NemotronSpokenWord> words{{3, testing::nemotronStandInBins()[1]},
                                              {31, testing::nemotronStandInBins()[2]}};
  StreamingNemotronAsrManager r;
  r.loadModels(writeSet({}, "set"));
  std::vector<std::string> partials;
  std::vector<int64_t> chunksThen;
  r.setPartialTranscriptCallback([&](const std::string& t) {
    partials.push_back(t);
    chunksThen.push_back(r.processedChunks());  // heard as each chunk ends, not when the call does
  });
  r.process(bufferOf(testing::renderNemotronWords(words, 17920 * 3)));
  ASSERT_EQ(partials.size(), 2u);
  EXPECT_THAT(chunksThen, ElementsAre(1, 3));
  EXPECT_EQ(partials[1], r.getPartialTranscript());
  // rfind with position 0 is a starts-with test: a later partial holds the whole text so far, not
  // just the new words.
  EXPECT_EQ(partials[1].rfind(partials[0] + " ", 0), 0u);
  // The callback survives a reset and hears the next stream.
  r.reset();
  // One chunk covers frames 0 to 13, so only the first word is heard. Its time of 3 * 0.08 s shows
  // that the reset also took the frame base back to zero.
  r.process(bufferOf(testing::renderNemotronWords(words, 17920)));
  EXPECT_EQ(partials.size(), 3u);
  EXPECT_THAT(testing::startTimesOf(r.getTokenTimings()), ElementsAre(3 * 0.08));
}

// An operation from another thread waits for the one under way, also while
// that one hands its partial transcripts to the callback between chunks: a
// finish() or reset() asked for during a long process() comes after it, and
// once it has returned the transcript stays as it left it.
TEST_F(EnglishTest, AnOperationFromAnotherThreadWaitsForTheChunksUnderWay) {
  // One word in each chunk of 14 frames, so process() makes exactly one partial per chunk.
  const std::vector<NemotronSpokenWord> words{{3, testing::nemotronStandInBins()[1]},
                                              {17, testing::nemotronStandInBins()[2]},
                                              {31, testing::nemotronStandInBins()[3]}};
  StreamingNemotronAsrManager r;
  r.loadModels(writeSet({}, "set"));
  for (const bool finishing : {true, false}) {
    SCOPED_TRACE(finishing ? "finish" : "reset");
    r.reset();
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    std::string finalText;
    std::vector<std::string> partials;
    std::vector<std::thread::id> heardOn;
    int heardAfterReturn = 0;
    std::thread other;
    // The first partial starts the competing operation from inside process() and holds the
    // callback until that operation is queued or done. The test's mutex is released during each
    // wait, so the other thread can report its return.
    r.setPartialTranscriptCallback([&](const std::string& t) {
      std::unique_lock lock(mutex);
      partials.push_back(t);
      heardOn.push_back(std::this_thread::get_id());
      // Counts partials that arrive after the other operation returned. Any such partial would
      // mean that process() was still changing a transcript already finished or reset.
      if (returned) ++heardAfterReturn;
      // Only the first partial may start the thread: assigning to a std::thread that is still
      // joinable ends the program.
      if (partials.size() != 1) return;
      other = std::thread([&] {
        std::string text;
        if (finishing)
          text = r.finish();
        else
          r.reset();
        // The test's mutex is taken only once the operation has returned. Holding it while queued
        // would block the callback, and with it the process() call being waited for.
        std::lock_guard done(mutex);
        returned = true;
        finalText = text;
        changed.notify_all();
      });
      // Until the other operation has run, or waits for its turn.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!returned && StreamingNemotronAsrManagerTestPeer::waitingOperations(r) == 0 &&
             std::chrono::steady_clock::now() < deadline)
        changed.wait_for(lock, std::chrono::milliseconds(1));
    });
    r.process(bufferOf(testing::renderNemotronWords(words, 17920 * 3)));
    // After the join no other thread touches the locals, so the checks below read them without the
    // mutex.
    other.join();
    // Every chunk was run, and heard of, by process() itself.
    ASSERT_EQ(partials.size(), 3u);
    EXPECT_EQ(heardOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_EQ(heardAfterReturn, 0);
    if (finishing) {
      // Finish ran last, so its text must cover all three chunks, just as the last partial does.
      EXPECT_EQ(finalText, partials.back());
    }
    EXPECT_EQ(r.getPartialTranscript(), "");
    EXPECT_TRUE(r.getTokenTimings().empty());
  }
}

TEST_F(EnglishTest, DisplayNameFollowsTheLoadedSet) {
  StreamingNemotronAsrManager r(std::nullopt, NemotronChunkSize::ms560);
  // Nothing is loaded yet, so the name comes from the built-in 2240 ms configuration and not from
  // the 560 ms asked for in the constructor.
  EXPECT_EQ(r.displayName(), "Nemotron 0.6B (2240ms)");
  EXPECT_EQ(r.mlConfiguration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(r.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
  NemotronStandInOptions o;
  o.chunkMelFrames = 56;
  r.loadModels(writeSet(o, "560"));
  EXPECT_EQ(r.displayName(), "Nemotron 0.6B (560ms)");
  // A set without metadata keeps the configuration in force (the built-in one
  // on a fresh recognizer, whose 2240 ms geometry the stand-in does not fit).
  const fs::path bare = writeSet(o, "no-metadata");
  fs::remove(bare / "metadata.json");
  StreamingNemotronAsrManager fresh;
  EXPECT_ANY_THROW(fresh.loadModels(bare));
  EXPECT_EQ(fresh.config(), NemotronStreamingConfig{});
  // The same folder loads here because this recognizer still holds the 560 ms geometry of its
  // previous load.
  r.loadModels(bare);
  EXPECT_EQ(r.displayName(), "Nemotron 0.6B (560ms)");
}

// Swaps the encoder's kernel for one that gives only zeros, leaving the rest of the set as it was.
// The load has to notice from the output, since the model files themselves open normally.
TEST_F(EnglishTest, AnEncoderThatGivesOnlyZerosFailsTheLoad) {
  const fs::path folder = writeSet({}, "zeros");
  nlohmann::json doc = nlohmann::json::parse(download::testing::readFile(folder / "encoder/encoder_int8.mlmodelc/metadata.json"));
  doc["kernel"] = "zeros";
  // The temporary stream closes at the end of this statement, so the new text is on disk before
  // the load reads it.
  std::ofstream(folder / "encoder/encoder_int8.mlmodelc/metadata.json") << doc.dump();
  StreamingNemotronAsrManager r;
  try {
    r.loadModels(folder);
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::encoderInstantiationFailed);
    EXPECT_THAT(e.what(), HasSubstr("the ANE program did not instantiate"));
    EXPECT_THAT(e.what(), HasSubstr("cold-start failure; re-download or update the encoder model."));
  }
  EXPECT_FALSE(r.isReady());
  // A full chunk of 17920 samples is given, so the refusal comes from the failed load and not from
  // a lack of audio.
  EXPECT_THROW(r.process(bufferOf(std::vector<float>(17920))), ASRError);
}

TEST_F(EnglishTest, HalfLoadedOrBadlyShapedSetsAreNotReady) {
  StreamingNemotronAsrManager r;
  // Before any load, running and finishing throw, whereas asking for the partial text just gives
  // an empty string.
  EXPECT_THROW(r.processBufferedAudio(), ASRError);
  EXPECT_THROW(r.finish(), ASRError);
  EXPECT_EQ(r.getPartialTranscript(), "");
  const fs::path noVocabulary = writeSet({}, "no-vocabulary");
  fs::remove(noVocabulary / "tokenizer.json");
  EXPECT_ANY_THROW(r.loadModels(noVocabulary));
  EXPECT_FALSE(r.isReady());
  EXPECT_THROW(r.processBufferedAudio(), ASRError);
  // Each geometry is impossible: no frames in a chunk, a negative count, and a cache of 70 frames
  // that is already larger than the stated total of 65.
  for (const char* metadata : {R"({"chunk_mel_frames": 0})", R"({"chunk_mel_frames": -5})",
                               R"({"chunk_mel_frames": 56, "pre_encode_cache": 70, "total_mel_frames": 65})"}) {
    SCOPED_TRACE(metadata);
    const fs::path folder = writeSet({}, "bad");
    std::ofstream(folder / "metadata.json") << metadata;
    EXPECT_THROW(r.loadModels(folder), ASRError);
    EXPECT_FALSE(r.isReady());
  }
  // The recognizer that refused the sets above must still accept a good one.
  r.loadModels(writeSet({}, "good"));
  EXPECT_TRUE(r.isReady());
  testing::LogCapture log;
  r.cleanup();
  EXPECT_FALSE(r.isReady());
  EXPECT_TRUE(log.contains("StreamingNemotronAsrManager resources cleaned up", "NemotronStreaming"));
}

// The step failure falls in the second chunk. The first chunk's tokens stay, and whatever the
// second had produced before failing must be taken back, or the retry would repeat it.
TEST_F(EnglishTest, ARetriedChunkReplacesItsOwnTokensExactly) {
  const auto words = testing::nemotronWordScript(10, 1, 4);  // frames 1 … 37
  NemotronStandInOptions o;
  o.stepFailsOnceAt = 21;
  StreamingNemotronAsrManager r;
  r.loadModels(writeSet(o, "set"));
  EXPECT_THROW(r.process(bufferOf(testing::renderNemotronWords(words, 17920 * 3))), ml::MLModelError);
  EXPECT_EQ(r.getTokenTimings().size(), 4u);  // frames 1, 5, 9 and 13: the first chunk
  // No audio is passed again: the failed chunk and the one after it must still be buffered.
  r.processBufferedAudio();
  EXPECT_THAT(testing::tokenIdsOf(r.finishWithTokenTimings().second), ElementsAreArray(testing::expectedNemotronWords(words)));
}

TEST_F(EnglishTest, BehindTheCommonStreamingInterface) {
  const auto words = testing::nemotronWordScript(5, 2, 5);
  std::unique_ptr<StreamingAsrManager> engine = std::make_unique<StreamingNemotronAsrManager>();
  // The set is loaded through the concrete type; everything after it goes through the base
  // pointer.
  static_cast<StreamingNemotronAsrManager&>(*engine).loadModels(writeSet({}, "set"));
  engine->appendAudio(bufferOf(testing::renderNemotronWords(words, 17920 * 2)));
  engine->processBufferedAudio();
  const std::string partial = engine->getPartialTranscript();
  // Two whole chunks leave no remainder, so finish has nothing to add to the partial text.
  EXPECT_EQ(engine->finish(), partial);
  engine->reset();
  engine->cleanup();
  EXPECT_THROW(engine->processBufferedAudio(), ASRError);
}

// --- Through the model hub ---------------------------------------------------

class EnglishHubTest : public download::testing::HubTest {
 protected:
  // Publishes a fused 1120 ms set on the loopback hub. The base SetUp() runs first, before root
  // and hub are used. The writer returns names relative to its folder, which serve both as hub
  // paths and to read the files back.
  void SetUp() override {
    HubTest::SetUp();
    testing::registerNemotronStandInKernels();
    NemotronStandInOptions o;
    o.decoderJoint = true;
    for (const auto& file : testing::writeNemotronEnglishStandIn(root / "publish", o))
      hub.addFile("Voxworks/nemotron-speech-streaming-en-0.6b-coreml", "main", "nemotron_coreml_1120ms/" + file,
                  download::testing::readFile(root / "publish" / file));
  }
};

TEST_F(EnglishHubTest, FetchesItsChunkSizeOnceAndLoadsIt) {
  std::vector<double> progress;
  testing::LogCapture log;
  StreamingNemotronAsrManager r(std::nullopt, NemotronChunkSize::ms1120);
  r.loadModels(root / "models", std::nullopt, [&](const download::DownloadProgress& p) {
    progress.push_back(p.fractionCompleted);
  });
  EXPECT_TRUE(r.isReady());
  EXPECT_FALSE(progress.empty());
  EXPECT_TRUE(fs::exists(root / "models/nemotron-streaming/1120ms/encoder/encoder_int8.mlmodelc/metadata.json"));
  EXPECT_TRUE(log.contains("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled", "NemotronStreaming"));
  const auto words = testing::nemotronWordScript(3, 2, 4);
  r.process(bufferOf(testing::renderNemotronWords(words, 17920)));
  EXPECT_THAT(testing::tokenIdsOf(r.finishWithTokenTimings().second), ElementsAreArray(testing::expectedNemotronWords(words)));

  // Forgets the requests of the first load, so the empty list below proves that the second
  // recognizer loaded from disk alone.
  hub.server().clearRequests();
  ml::MLModelConfiguration cpu;
  cpu.computeUnits = ml::MLComputeUnits::cpuOnly;
  StreamingNemotronAsrManager again(std::nullopt, NemotronChunkSize::ms1120);
  again.loadModels(root / "models", cpu, nullptr);
  EXPECT_TRUE(hub.server().requests().empty());
  EXPECT_EQ(again.mlConfiguration(), cpu);
  // Without a chunk size the 2240 ms set is wanted, which this hub lacks.
  StreamingNemotronAsrManager other;
  EXPECT_ANY_THROW(other.loadModels(root / "models", std::nullopt, nullptr));
}

}  // namespace
}  // namespace voxlet
