#include "voxlet/tts/pockettts/pocket_tts_synthesis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "voxlet/tts/testing/pocket_tts_test_models.h"

namespace voxlet::tts {
namespace pocket_tts_synthesis_test {

namespace fs = std::filesystem;
using namespace PocketTtsSynthesizer;
using testing::PocketStandInOptions;

constexpr auto synthesisEn = PocketTtsLanguage::english;

// Row k of the embedding table starts with k + 1 and is zero elsewhere, so a token adds its id + 1
// to the key sum: id 4 adds 5. The BOS embedding starts with 0.5, which tells it apart from the
// whole numbers that tokens add. The bundle is built on the first call and shared as const
// afterwards.
std::shared_ptr<const PocketTtsConstantsBundle> constantsBundle() {
  static const auto bundle = [] {
    auto b = std::make_shared<PocketTtsConstantsBundle>();
    b->tokenizer = std::make_shared<const SentencePieceTokenizer>(testing::fixtureTokenizerBytes());
    b->bosEmbedding.assign(32, 0.0f);
    b->bosEmbedding[0] = 0.5f;
    b->textEmbedTable.assign(320 * 1024, 0.0f);
    for (size_t k = 0; k < 320; ++k) b->textEmbedTable[k * 1024] = static_cast<float>(k + 1);
    b->bosBeforeVoice = std::vector<float>(1024, 0.0f);
    (*b->bosBeforeVoice)[0] = 7;
    return std::shared_ptr<const PocketTtsConstantsBundle>(b);
  }();
  return bundle;
}

// A stored voice of 3 positions whose keys each hold 100.
PocketTtsVoiceData storedVoice(int layers, int offset = 3) {
  // voiceCachePosition() reads the layers' offset, not cacheSeqLen, once there are layers. A test
  // can therefore claim a late position such as 494 while just 3 positions hold data.
  PocketTtsVoiceData voice;
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = 3;
  for (int i = 0; i < layers; ++i) {
    PocketTtsVoiceCacheSnapshot::LayerCache layer;
    // Keys fill the first 3 * 1024 floats and values the next 3 * 1024, hence the added 3 * 1024
    // in the index of a value. The three keys give the sum of 300 from which the tests count on.
    layer.cache.assign(3 * 2048, 0.0f);
    for (int q = 0; q < 3; ++q) {
      layer.cache[static_cast<size_t>(q) * 1024] = 100;
      layer.cache[3 * 1024 + static_cast<size_t>(q) * 1024] = 1;
    }
    layer.offset = offset;
    snapshot.layers.push_back(std::move(layer));
  }
  voice.cacheSnapshot = std::move(snapshot);
  return voice;
}

class PocketTtsSynthesisTest : public ::testing::Test {
 protected:
  // The process id and the test's name make the folder unique, so tests running at the same time
  // do not remove each other's files.
  void SetUp() override {
    root = fs::temp_directory_path() / ("pocket-synthesis-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "constants_bin" / "mimi_init_state");
    const float start = 10;
    std::ofstream(root / "constants_bin" / "mimi_init_state" / "attn0_offset.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(&start), 4);
  }
  void TearDown() override { fs::remove_all(root); }

  PocketTtsModelSet models(const PocketStandInOptions& o = {}, bool prefill = true) const {
    PocketTtsModelSet m;
    m.constants = constantsBundle();
    m.condModel = testing::pocketCondStandIn(o);
    m.stepModel = testing::pocketStepStandIn(o);
    m.flowModel = testing::pocketFlowStandIn();
    m.mimiModel = testing::pocketMimiStandIn(o);
    using Kind = PocketTtsLayerKeys::ModelKind;
    m.condLayerKeys = o.split ? PocketTtsLayerKeys::aneKeys(o.layers, Kind::cond)
                              : PocketTtsLayerKeys::discover(*m.condModel, Kind::cond, o.layers, "cond_prefill");
    m.flowlmLayerKeys = o.split ? PocketTtsLayerKeys::aneKeys(o.layers, Kind::flowlm)
                                : PocketTtsLayerKeys::discover(*m.stepModel, Kind::flowlm, o.layers, "flowlm_step");
    if (prefill) {
      m.condPrefillModel = m.condModel;
      m.condPrefillLayerKeys = m.condLayerKeys;
    }
    m.mimiKeys = PocketTtsMimiKeys::discover(*m.mimiModel);
    m.languageRoot = root;
    return m;
  }

  // Blocks until the stream is done. A generation error passes through and the frames collected so
  // far are lost with it, which is why the cache test below keeps its own vector.
  static std::vector<AudioFrame> drain(Stream& stream) {
    std::vector<AudioFrame> frames;
    while (auto f = stream.next()) frames.push_back(std::move(*f));
    return frames;
  }

  fs::path root;
};

// What the stand-ins must report for one chunk spoken after a voice at
// position 3: the cache position, the key sum and the Mimi counter of every
// frame, with end of speech after 4 frames and 3 + 2 frames kept after it.
TEST_F(PocketTtsSynthesisTest, StreamEncodesEveryStepInItsSamples) {
  for (const bool split : {false, true}) {
    for (const bool prefill : {true, false}) {
      SCOPED_TRACE(std::string(split ? "split" : "joint") + (prefill ? " prefill" : " steps"));
      PocketStandInOptions o;
      o.split = split;
      const auto m = models(o, prefill);
      auto stream = Stream::start("hello world", storedVoice(o.layers), 0.0f, 1, 512, synthesisEn, m);
      ASSERT_EQ(stream->chunkCount(), 1);
      const auto frames = drain(*stream);
      // 4 frames up to the end of speech, then 3 + 2 kept after it.
      ASSERT_EQ(frames.size(), 9u);

      const auto normalized = normalizeText("hello world", false, synthesisEn).text;
      const auto ids = constantsBundle()->tokenizer->encode(normalized);
      // Starts from the voice's 3 keys of 100 and adds id + 1 for each token, as the embedding
      // table is laid out.
      float keySum = 300;
      for (const auto id : ids) keySum += static_cast<float>(id + 1);
      int position = 3 + static_cast<int>(ids.size());
      float previousLatent = split ? 0.5f : NAN;  // the first step reads the BOS embedding either way
      for (size_t s = 0; s < frames.size(); ++s) {
        const auto& f = frames[s];
        ASSERT_EQ(f.samples.size(), 1920u);
        EXPECT_EQ(f.frameIndex, static_cast<int>(s));
        EXPECT_EQ(f.chunkIndex, 0);
        EXPECT_EQ(f.chunkCount, 1);
        EXPECT_FALSE(f.utteranceIndex);
        EXPECT_EQ(f.samples[0], 10.0f + static_cast<float>(s));  // no frame skipped, Mimi state carried
        EXPECT_EQ(f.samples[1], static_cast<float>(position));    // cache position of this step
        EXPECT_EQ(f.samples[2], keySum);                          // everything written before it
        // A step writes its input into the cache, so the next frame sees it in the key sum. Step 0
        // writes the BOS value 0.5; a later step writes the previous latent, whose first value is
        // that step's cache position. If the text ends at position 8 with sum K, the frames report
        // K, K + 0.5, then K + 8.5.
        keySum += s == 0 ? 0.5f : previousLatent;
        previousLatent = f.samples[1];
        ++position;
      }
    }
  }
}

TEST_F(PocketTtsSynthesisTest, ChunksShareNoiseAndMimiStateButNotTheCache) {
  const auto m = models();
  const std::string text =
      "The quick brown fox jumps over the lazy dog today. The studio records a podcast interview with a voice model "
      "now.";
  auto stream = Stream::start(text, storedVoice(2), 0.7f, 42, 20, synthesisEn, m);
  // The limit of 20 tokens has to cut this text at least once, or the loop below would meet no
  // chunk boundary.
  ASSERT_GE(stream->chunkCount(), 2);
  const auto frames = drain(*stream);
  int chunk = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Counts over the whole stream and not per chunk: the Mimi state runs on where frameIndex
    // starts again from 0.
    EXPECT_EQ(frames[i].samples[0], 10.0f + static_cast<float>(i));
    if (frames[i].chunkIndex != chunk) {
      EXPECT_EQ(frames[i].chunkIndex, chunk + 1);
      EXPECT_EQ(frames[i].frameIndex, 0);
      chunk = frames[i].chunkIndex;
    }
  }
  EXPECT_EQ(chunk, stream->chunkCount() - 1);

  // The same seed gives the same samples; another seed other noise.
  const auto again = drain(*Stream::start(text, storedVoice(2), 0.7f, 42, 20, synthesisEn, m));
  // The temporary stream lives until the end of the full expression, so it outlasts drain().
  const auto other = drain(*Stream::start(text, storedVoice(2), 0.7f, 43, 20, synthesisEn, m));
  ASSERT_EQ(again.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(again[i].samples, frames[i].samples);
  EXPECT_NE(other.front().samples, frames.front().samples);
}

TEST_F(PocketTtsSynthesisTest, BatchCollectsTheStreamAndWritesPeakNormalisedWav) {
  const auto m = models();
  // Both paths use the same seed, which is what allows an exact comparison of the samples.
  const auto streamed = drain(*Stream::start("hello world", storedVoice(2), 0.7f, 5, 512, synthesisEn, m));
  const auto result = synthesize("hello world", storedVoice(2), 0.7f, 5, false, 512, synthesisEn, m);
  std::vector<float> joined;
  for (const auto& f : streamed) joined.insert(joined.end(), f.samples.begin(), f.samples.end());
  EXPECT_EQ(result.samples, joined);
  EXPECT_EQ(result.frameCount, static_cast<int64_t>(streamed.size()));
  EXPECT_FALSE(result.eosStep);

  const auto& wav = result.audio;
  // 44 header bytes and two bytes a sample; nine frames would give 44 + 9 * 1920 * 2 = 34,604
  // bytes.
  ASSERT_EQ(wav.size(), 44 + joined.size() * 2);
  // WAV fields are little-endian. The shift binds tighter than the |, so the second byte becomes
  // the high one.
  const auto u16 = [&](size_t at) { return static_cast<uint16_t>(wav[at] | wav[at + 1] << 8); };
  const auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(u16(20), 1);       // PCM
  EXPECT_EQ(u16(22), 1);       // mono
  EXPECT_EQ(u32(24), 24000u);  // sample rate
  EXPECT_EQ(u16(34), 16);      // bits
  int peak = 0;
  // The cast to int16_t brings the sign back, and abs() then works on an int, so even -32768 would
  // not overflow.
  for (size_t i = 44; i < wav.size(); i += 2) peak = std::max(peak, std::abs(static_cast<int16_t>(u16(i))));
  EXPECT_EQ(peak, 32767);

  // De-essing may change sample values but not their number.
  const auto deEssed = synthesize("hello world", storedVoice(2), 0.7f, 5, true, 512, synthesisEn, m);
  EXPECT_NE(deEssed.samples, joined);
  EXPECT_EQ(deEssed.samples.size(), joined.size());
}

TEST_F(PocketTtsSynthesisTest, SetUpAndGenerationErrors) {
  // Turns the outcome into a string, so that a missing exception shows up as "no error" in the
  // comparison.
  const auto message = [](auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  auto m = models();
  // Missing models and keys are reported by start() itself, so nothing is read here. The bad model
  // outputs further down appear while frames are being made and need drain() to surface.
  m.flowModel = nullptr;
  EXPECT_EQ(message([&] { Stream::start("hi", storedVoice(2), 0, 1, 512, synthesisEn, m); }),
            "Model PocketTTS flow_decoder model not loaded not found");
  m = models();
  m.mimiKeys.reset();
  EXPECT_EQ(message([&] { Stream::start("hi", storedVoice(2), 0, 1, 512, synthesisEn, m); }),
            "Model PocketTTS mimi_decoder keys not discovered not found");

  // A voice so long that the cache fills before the end of speech.
  m = models();
  // The single word "hi" is passed on by the chunker even when it does not fit, so set-up succeeds
  // and the failure comes during generation. Conditioning starts at 494, so the "position 5"
  // expected below is the beginning of a three-digit number.
  auto stream = Stream::start("hi", storedVoice(2, 494), 0, 1, 512, synthesisEn, m);
  std::vector<AudioFrame> frames;
  const auto error = message([&] {
    while (auto f = stream->next()) frames.push_back(*f);
  });
  EXPECT_TRUE(error.starts_with(
      "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
      "position 5"))
      << error;
  // The error is thrown after the frames made before it, so some must have arrived.
  EXPECT_FALSE(frames.empty());
  EXPECT_FALSE(stream->next());  // finished after the error

  // Garbage model outputs are errors, not samples.
  PocketStandInOptions nan;
  nan.nanAudio = true;
  EXPECT_EQ(message([&] { drain(*Stream::start("hi", storedVoice(2), 0, 1, 512, synthesisEn, models(nan))); }),
            "Processing failed: PocketTTS mimi_decoder audio holds NaN");
  PocketStandInOptions shortOut;
  shortOut.shortTransformer = true;
  EXPECT_EQ(message([&] { drain(*Stream::start("hi", storedVoice(2), 0, 1, 512, synthesisEn, models(shortOut))); }),
            "Processing failed: PocketTTS flowlm_step transformer output holds 512 values, expected 1024");
}

TEST_F(PocketTtsSynthesisTest, CancelEndsTheStreamWithoutError) {
  auto stream = Stream::start("hello world", storedVoice(2), 0, 1, 512, synthesisEn, models());
  // One frame is read first, so the cancel meets a running stream. Frames still queued at that
  // moment are dropped, not delivered.
  ASSERT_TRUE(stream->next());
  stream->cancel();
  EXPECT_FALSE(stream->next());
}

// A Mimi decoder that counts its calls and, from call `stallAt` on, waits
// until the test opens the gate: a slow step the reader should not see.
struct GatedMimi {
  // Guards `calls` and `open`. One condition variable serves both directions, a call announced to
  // the test and the gate opened for the decoder, so both sides use notify_all().
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  int stallAt = 1 << 30;
  bool open = false;

  ml::MLModelPtr model() {
    // The script captures `this`, so this object has to outlive the model and any stream using it.
    auto standIn = testing::pocketMimiScript({});
    auto inner = standIn.script;
    standIn.script = [this, inner](const ml::MLFeatureProvider& in, ml::MLState* state) {
      {
        // The call is counted before it waits, so waitForCalls(3) returns while the third call is
        // still blocked. With stallAt = 3, calls 1 and 2 pass and the third waits for release().
        // The lock ends with this block and is not held while the inner script runs.
        std::unique_lock lock(mutex);
        ++calls;
        changed.notify_all();
        changed.wait(lock, [&] { return open || calls < stallAt; });
      }
      return inner(in, state);
    };
    return testing::inMemory(standIn);
  }
  bool waitForCalls(int n) {
    // The time limit turns a generation that hangs into a failed assertion.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return calls >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST_F(PocketTtsSynthesisTest, FramesAreMadeAheadOfTheReader) {
  const auto expected = drain(*Stream::start("hello world", storedVoice(2), 0.7f, 9, 512, synthesisEn, models()));
  ASSERT_GT(expected.size(), 3u);

  // Nothing is read, yet every frame of the text is made and waits.
  GatedMimi mimi;
  auto m = models();
  m.mimiModel = mimi.model();
  auto stream = Stream::start("hello world", storedVoice(2), 0.7f, 9, 512, synthesisEn, m);
  // This relies on the text being short: past framesAheadOfReader + 1 frames, generation would
  // wait for a reader and the count would not be reached. The last frame may still be decoding
  // here; drain() waits for it.
  ASSERT_TRUE(mimi.waitForCalls(static_cast<int>(expected.size())));
  const auto frames = drain(*stream);
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].samples, expected[i].samples) << i;
    EXPECT_EQ(frames[i].frameIndex, expected[i].frameIndex) << i;
  }
  EXPECT_FALSE(stream->next());
}

TEST_F(PocketTtsSynthesisTest, AStalledStepDoesNotHoldBackFramesAlreadyMade) {
  GatedMimi mimi;
  mimi.stallAt = 3;
  auto m = models();
  m.mimiModel = mimi.model();
  auto stream = Stream::start("hello world", storedVoice(2), 0, 1, 512, synthesisEn, m);
  // A failing ASSERT returns early, and locals are destroyed in reverse order. Declared after the
  // stream, the opener frees the blocked decoder first; the other way round, the stream's
  // destructor would wait for a thread that cannot finish.
  struct Opener {
    GatedMimi& mimi;
    ~Opener() { mimi.release(); }  // before the stream waits for its thread
  } opener{mimi};
  ASSERT_TRUE(mimi.waitForCalls(3));  // the third frame's decoding hangs
  for (int i = 0; i < 2; ++i) {
    const auto frame = stream->next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frameIndex, i);
  }
  // Cancelled during the slow step: the stream ends at once, without error
  // and without waiting for that step.
  stream->cancel();
  EXPECT_FALSE(stream->next());
  // Lets the third frame finish after the cancel; it must not reach the reader any more.
  mimi.release();
  EXPECT_FALSE(stream->next());
}

// A reader that falls behind holds generation back: at most
// framesAheadOfReader frames wait for it, plus the one being made, and
// generation goes on as it reads, to the last frame.
TEST_F(PocketTtsSynthesisTest, GenerationStaysABoundedWayAheadOfASlowReader) {
  PocketStandInOptions o;
  o.eosAfterFrames = 1 << 20;  // no end of speech: the estimate sets each chunk's length
  const std::string text = "one two three four five six seven eight nine ten";
  auto m = models(o);
  const auto expected = drain(*Stream::start(text, storedVoice(o.layers), 0.7f, 5, 512, synthesisEn, m));
  const int total = static_cast<int>(expected.size());
  // More than 2 * 51 = 102 frames, so the bound still matters well after the first reads.
  ASSERT_GT(total, 2 * (framesAheadOfReader + 1));

  testing::ReadAheadMeter meter;
  m.mimiModel = meter.mimi(o);
  auto stream = Stream::start(text, storedVoice(o.layers), 0.7f, 5, 512, synthesisEn, m);
  // Before the first read, generation stops at the bound and stays there.
  ASSERT_TRUE(meter.waitForMade(framesAheadOfReader + 1));
  // 50 frames fill the queue and the thread holds the 51st in push(), so no further one may be
  // made while nothing is read.
  EXPECT_FALSE(meter.runsPast(framesAheadOfReader + 1, std::chrono::milliseconds(500)));
  std::vector<AudioFrame> frames;
  const int read = meter.readSlowly(
      [&] {
        auto frame = stream->next();
        // Moving out the frame leaves the optional engaged, so has_value() below still tells a
        // frame from the end.
        if (frame) frames.push_back(std::move(*frame));
        return frame.has_value();
      },
      total, framesAheadOfReader + 1);
  EXPECT_EQ(read, total);
  EXPECT_LE(meter.mostAhead, framesAheadOfReader + 1);
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].samples, expected[i].samples) << i;
}

TEST_F(PocketTtsSynthesisTest, ACancelReachesAGenerationHeldBackByItsReader) {
  PocketStandInOptions o;
  o.eosAfterFrames = 1 << 20;
  testing::ReadAheadMeter meter;
  auto m = models(o);
  m.mimiModel = meter.mimi(o);
  auto stream = Stream::start("one two three four five six seven eight nine ten", storedVoice(o.layers), 0.7f, 5,
                              512, synthesisEn, m);
  // From here the thread is held by a full queue. cancel() has to wake it, or the reset() below
  // would not return.
  ASSERT_TRUE(meter.waitForMade(framesAheadOfReader + 1));
  stream->cancel();
  EXPECT_FALSE(stream->next());
  stream.reset();  // waits for the generation thread
  std::lock_guard lock(meter.mutex);
  EXPECT_LE(meter.made, framesAheadOfReader + 1);
}

TEST_F(PocketTtsSynthesisTest, WritesFilesAtomically) {
  const auto target = root / "out.wav";
  std::ofstream(target) << "old";
  writeFileAtomically(target, {1, 2, 3});
  EXPECT_EQ(fs::file_size(target), 3u);
  // The folder does not exist, so the write fails. The count below then shows that neither call
  // left a temporary file in the root.
  EXPECT_THROW(writeFileAtomically(root / "missing" / "out.wav", {1}), fs::filesystem_error);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);  // constants_bin + out.wav
}

}  // namespace pocket_tts_synthesis_test
}  // namespace voxlet::tts
