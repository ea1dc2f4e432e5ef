#include "voxlet/tts/pockettts/pocket_tts_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "voxlet/tts/testing/pocket_tts_test_models.h"

namespace voxlet::tts {
namespace pocket_tts_session_test {

namespace fs = std::filesystem;
using namespace PocketTtsSynthesizer;
using testing::PocketStandInOptions;
constexpr auto en = PocketTtsLanguage::english;

class PocketTtsSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders, which TearDown deletes.
    root = fs::temp_directory_path() / ("pocket-session-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Must come first: the constants and the voice below are read from this folder.
    testing::writePocketStandInPack(root, options);
    models = PocketTtsModelSet{};
    auto constants = std::make_shared<PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    models.constants = constants;
    models.condModel = testing::pocketCondStandIn(options);
    models.stepModel = testing::pocketStepStandIn(options);
    models.flowModel = testing::pocketFlowStandIn();
    models.mimiModel = testing::pocketMimiStandIn(options);
    using Kind = PocketTtsLayerKeys::ModelKind;
    models.condLayerKeys = PocketTtsLayerKeys::discover(*models.condModel, Kind::cond, options.layers, "cond_prefill");
    models.flowlmLayerKeys = PocketTtsLayerKeys::discover(*models.stepModel, Kind::flowlm, options.layers, "flowlm_step");
    models.condPrefillModel = models.condModel;
    models.condPrefillLayerKeys = models.condLayerKeys;
    models.mimiKeys = PocketTtsMimiKeys::discover(*models.mimiModel);
    models.languageRoot = root;
    voice = PocketTtsConstantsLoader::loadVoice("alba", root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Blocks until the session ends, so a test must call finish() first or expect a failure;
  // otherwise this would wait for ever.
  static std::vector<AudioFrame> drain(PocketTtsSession& s) {
    std::vector<AudioFrame> frames;
    while (auto f = s.nextFrame()) frames.push_back(std::move(*f));
    return frames;
  }

  PocketStandInOptions options;
  fs::path root;
  PocketTtsModelSet models;
  PocketTtsVoiceData voice;
};

// One text through a session must give the same samples and chunk numbers as the stream, with and
// without the fast prefill.
TEST_F(PocketTtsSessionTest, SpeaksLikeTheStreamForOneText) {
  const std::string text = "The quick brown fox jumps over the lazy dog. Hello world again.";
  for (const bool prefill : {true, false}) {
    SCOPED_TRACE(prefill);
    // Removing the keys alone is enough to leave the fast route, since both model and keys are
    // needed. The change stays in the fixture, so this case runs second.
    if (!prefill) models.condPrefillLayerKeys.reset();
    // At a temperature above 0 the noise affects the result, so equal samples also show that both
    // routes draw it in the same order from seed 21.
    auto stream = Stream::start(text, voice, 0.7f, 21, 512, en, models);
    std::vector<AudioFrame> streamed;
    while (auto f = stream->next()) streamed.push_back(*f);
    auto session = PocketTtsSession::make(voice, 0.7f, 21, en, models);
    EXPECT_EQ(session->voiceCachePosition(), 3);
    session->enqueue(text);
    session->finish();
    const auto spoken = drain(*session);
    ASSERT_EQ(spoken.size(), streamed.size());
    for (size_t i = 0; i < spoken.size(); ++i) {
      EXPECT_EQ(spoken[i].samples, streamed[i].samples) << i;
      EXPECT_EQ(spoken[i].chunkIndex, streamed[i].chunkIndex);
      EXPECT_EQ(spoken[i].utteranceIndex, 0);
    }
  }
}

TEST_F(PocketTtsSessionTest, UtterancesFollowEachOtherAndBlankTextIsSkipped) {
  auto session = PocketTtsSession::make(voice, 0.0f, 1, en, models);
  session->enqueue("hello world");
  session->enqueue("   \n");
  session->enqueue("good morning");
  session->finish();
  // Comes after finish(), so it must add no frames to the 18 counted below.
  session->enqueue("never spoken");
  const auto frames = drain(*session);
  ASSERT_EQ(frames.size(), 18u);  // 9 frames each
  for (size_t i = 0; i < frames.size(); ++i) {
    // Frames 0 to 8 belong to utterance 0 and 9 to 17 to utterance 1; the blank text between them
    // takes no number.
    EXPECT_EQ(frames[i].utteranceIndex, i < 9 ? 0 : 1);
    EXPECT_EQ(frames[i].frameIndex, static_cast<int>(i % 9));
    // Frame 9 opens the second utterance and must give 9; a decoder state restarted there would
    // give 0.
    EXPECT_EQ(frames[i].samples[0], static_cast<float>(i));  // one Mimi state for the whole session
    // Each chunk starts from the voice (3 positions) plus its own text, not the previous utterance.
    if (frames[i].frameIndex == 0) {
      EXPECT_LT(frames[i].samples[1], 40.0f);
    }
  }
  // Asking again after the end returns no value instead of waiting.
  EXPECT_FALSE(session->nextFrame());
}

TEST_F(PocketTtsSessionTest, ErrorsEndTheFramesAfterWhatWasMade) {
  options.nanAudio = true;
  // The decoder from SetUp was built before nanAudio was set, so it has to be replaced before the
  // session copies the model set.
  models.mimiModel = testing::pocketMimiStandIn(options);
  auto session = PocketTtsSession::make(voice, 0.0f, 1, en, models);
  session->enqueue("hello world");
  // Not spoken: the failure of the first text ends the worker's loop and clears the queue.
  session->enqueue("again");
  try {
    session->nextFrame();
    FAIL() << "no error";
  } catch (const PocketTTSError& e) {
    EXPECT_STREQ(e.what(), "Processing failed: PocketTTS mimi_decoder audio holds NaN");
  }
  // The error is delivered once; after it the session simply reads as ended.
  EXPECT_FALSE(session->nextFrame());
  // The failed session has closed its input, so this call must return without effect.
  session->enqueue("dropped");
}

TEST_F(PocketTtsSessionTest, CancelAndDropReleaseEverything) {
  // A session holds its own copy of the model set, which raises this count. Returning to the
  // baseline right after the drop shows that the thread has ended and the copy is gone.
  const auto baseline = models.stepModel.use_count();
  {
    auto session = PocketTtsSession::make(voice, 0.0f, 1, en, models);
    EXPECT_GT(models.stepModel.use_count(), baseline);
    session->enqueue("hello world");
    // Waiting for one frame makes sure that the worker has begun generating before the session is
    // dropped.
    ASSERT_TRUE(session->nextFrame());
    // Dropped while generating and never finished.
  }
  EXPECT_EQ(models.stepModel.use_count(), baseline);
  {
    // Here the worker sleeps on the text queue, and the destructor has to wake it or the join
    // would hang.
    auto idle = PocketTtsSession::make(voice, 0.0f, 1, en, models);  // waiting for text
  }
  EXPECT_EQ(models.stepModel.use_count(), baseline);

  auto session = PocketTtsSession::make(voice, 0.0f, 1, en, models);
  session->enqueue("hello world, this is a longer text for the studio to speak now");
  ASSERT_TRUE(session->nextFrame());
  session->cancel();
  // Counts what was still queued at the cancel. The loop ends although finish() was not called,
  // because cancelling also ends the frames.
  size_t rest = 0;
  while (session->nextFrame()) ++rest;
  EXPECT_LT(rest, 40u);

  // A cloned voice needs the vector before it.
  PocketTtsVoiceData cloned;
  // Two prompt rows of 1024 values make 2048. No cache snapshot is set, so this voice has to be
  // prefilled from its prompt.
  cloned.promptLength = 2;
  cloned.audioPrompt.assign(2048, 0.0f);
  auto noVector = models;
  // A copy of the bundle loses the vector, so the original in the fixture still has it for the
  // session made afterwards.
  auto constants = std::make_shared<PocketTtsConstantsBundle>(*models.constants);
  constants->bosBeforeVoice.reset();
  noVector.constants = constants;
  // In the cache placement the voice is prefilled inside make(), so the missing vector is reported
  // there and not through the frames.
  EXPECT_THROW(PocketTtsSession::make(cloned, 0.0f, 1, en, noVector), PocketTTSError);
  auto clonedSession = PocketTtsSession::make(cloned, 0.0f, 1, en, models);
  // One row before the voice plus two prompt rows.
  EXPECT_EQ(clonedSession->voiceCachePosition(), 3);
}

// A session read slower than it speaks holds at most framesAheadOfReader
// frames for its reader (plus the one being made), speaks every utterance to
// the end as the reader catches up, and ends after finish().
TEST_F(PocketTtsSessionTest, GenerationStaysABoundedWayAheadOfASlowReader) {
  options.eosAfterFrames = 1 << 20;  // no end of speech: the estimate sets each chunk's length
  models.stepModel = testing::pocketStepStandIn(options);
  const std::vector<std::string> texts = {"one two three four five six seven", "eight nine ten eleven"};
  // An unhindered session with the same seed and texts gives the number of frames to expect from
  // the slow one.
  auto reference = PocketTtsSession::make(voice, 0.7f, 4, en, models);
  for (const auto& text : texts) reference->enqueue(text);
  reference->finish();
  const int total = static_cast<int>(drain(*reference).size());
  // Guards the test itself: with too few frames the generation could finish without ever being
  // held back.
  ASSERT_GT(total, 2 * (framesAheadOfReader + 1));

  testing::ReadAheadMeter meter;
  // Replaces the decoder with one that counts its frames. The reference session keeps its own copy
  // of the earlier set and is not counted.
  models.mimiModel = meter.mimi(options);
  auto session = PocketTtsSession::make(voice, 0.7f, 4, en, models);
  for (const auto& text : texts) session->enqueue(text);
  session->finish();
  // With nobody reading, the queue fills up and one further frame is decoded, which then waits to
  // be pushed.
  ASSERT_TRUE(meter.waitForMade(framesAheadOfReader + 1));
  // Half a second without another frame shows that the worker is really waiting and not just slow.
  EXPECT_FALSE(meter.runsPast(framesAheadOfReader + 1, std::chrono::milliseconds(500)));
  std::vector<int> utterances;
  const int read = meter.readSlowly(
      [&] {
        const auto frame = session->nextFrame();
        if (frame) utterances.push_back(frame->utteranceIndex.value_or(-1));
        return frame.has_value();
      },
      total, framesAheadOfReader + 1);
  EXPECT_EQ(read, total);
  EXPECT_LE(meter.mostAhead, framesAheadOfReader + 1);
  // Sorted numbers mean that the utterances did not mix, and a last number of 1 means that the
  // second text was reached.
  EXPECT_TRUE(std::is_sorted(utterances.begin(), utterances.end()));
  EXPECT_EQ(utterances.back(), 1);
}

TEST_F(PocketTtsSessionTest, ACancelReachesAGenerationHeldBackByItsReader) {
  options.eosAfterFrames = 1 << 20;
  models.stepModel = testing::pocketStepStandIn(options);
  testing::ReadAheadMeter meter;
  models.mimiModel = meter.mimi(options);
  auto session = PocketTtsSession::make(voice, 0.7f, 4, en, models);
  session->enqueue("one two three four five six seven eight nine ten");
  // Puts the worker in the state under test: it is blocked on a full queue, so setting a flag
  // alone would not reach it and the queue must be closed.
  ASSERT_TRUE(meter.waitForMade(framesAheadOfReader + 1));
  session->cancel();  // returns once the generation thread has ended
  // What was made stays readable, and nothing more.
  int rest = 0;
  while (session->nextFrame()) ++rest;
  EXPECT_LE(rest, framesAheadOfReader + 1);
  std::lock_guard lock(meter.mutex);
  // The decoder count shows that the released worker stopped without making another frame, which
  // the number of readable frames alone would not prove.
  EXPECT_LE(meter.made, framesAheadOfReader + 1);
}

}  // namespace pocket_tts_session_test
}  // namespace voxlet::tts

namespace voxlet::tts {
namespace pocket_tts_session_test {

// The stateful placement: six layers, as the English pack has.
class PocketTtsStateSessionTest : public PocketTtsSessionTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which uses the layer count to write the pack and to find the
    // keys.
    options.layers = 6;
    PocketTtsSessionTest::SetUp();
    // Takes over the constants and folder; the models and their keys are then replaced by fresh
    // ones with the same options.
    kv = models;
    using Kind = PocketTtsLayerKeys::ModelKind;
    kv.condModel = testing::pocketCondStandIn(options);
    kv.stepModel = testing::pocketStepStandIn(options);
    kv.mimiModel = testing::pocketMimiStandIn(options);
    kv.condLayerKeys = PocketTtsLayerKeys::discover(*kv.condModel, Kind::cond, 6, "cond_prefill");
    kv.flowlmLayerKeys = PocketTtsLayerKeys::discover(*kv.stepModel, Kind::flowlm, 6, "flowlm_step");
    kv.condPrefillModel = kv.condModel;
    kv.condPrefillLayerKeys = kv.condLayerKeys;
    kv.mimiKeys = PocketTtsMimiKeys::discover(*kv.mimiModel);
    // Starts from an empty set, so the conditioning, step and flow models stay unset and the
    // stateful route has to manage without them.
    state = PocketTtsModelSet{};
    state.constants = models.constants;
    state.stateModels = testing::pocketStateStandIns(options);
    // Both sets share one decoder, so a difference in the audio must come from the language model
    // side.
    state.mimiModel = kv.mimiModel;
    state.mimiKeys = kv.mimiKeys;
    state.languageRoot = root;
  }
  // Returns frames that own their samples, so it can be given the temporary stream made inside the
  // same expression.
  static std::vector<AudioFrame> drainStream(Stream& s) {
    std::vector<AudioFrame> frames;
    while (auto f = s.next()) frames.push_back(std::move(*f));
    return frames;
  }
  PocketTtsModelSet kv, state;
};

TEST_F(PocketTtsStateSessionTest, StatefulModelSpeaksLikeTheCacheModels) {
  const std::string text = "The quick brown fox jumps over the lazy dog. Hello world again.";
  // At temperature 0 every cached value is a small integer, exact in half precision.
  auto viaCache = drainStream(*Stream::start(text, voice, 0.0f, 5, 512, en, kv));
  auto viaState = drainStream(*Stream::start(text, voice, 0.0f, 5, 512, en, state));
  ASSERT_EQ(viaState.size(), viaCache.size());
  for (size_t i = 0; i < viaState.size(); ++i) {
    EXPECT_EQ(viaState[i].samples, viaCache[i].samples) << i;
    EXPECT_EQ(viaState[i].utteranceIndex, 0);
  }

  // Batch, stream and session agree on the stateful model for one seed.
  const auto batch = synthesize(text, voice, 0.7f, 9, false, 512, en, state);
  // Seed, temperature and text match the batch call above, so the joined frames must equal its
  // samples exactly.
  auto session = PocketTtsSession::make(voice, 0.7f, 9, en, state);
  session->enqueue(text);
  session->finish();
  std::vector<float> spoken;
  while (auto f = session->nextFrame()) spoken.insert(spoken.end(), f->samples.begin(), f->samples.end());
  EXPECT_EQ(spoken, batch.samples);
  std::vector<float> streamed;
  for (const auto& f : drainStream(*Stream::start(text, voice, 0.7f, 9, 512, en, state)))
    streamed.insert(streamed.end(), f.samples.begin(), f.samples.end());
  EXPECT_EQ(streamed, batch.samples);
}

TEST_F(PocketTtsStateSessionTest, ClonedVoicesAndSecondUtterancesStartFromTheVoice) {
  PocketTtsVoiceData cloned;
  cloned.promptLength = 2;
  cloned.audioPrompt.assign(2048, 0.0f);
  // Marks the first value of each of the two prompt rows with a different number, so that the rows
  // are not all alike.
  cloned.audioPrompt[0] = 11;
  cloned.audioPrompt[1024] = 13;
  auto viaCache = PocketTtsSession::make(cloned, 0.0f, 2, en, kv);
  auto viaState = PocketTtsSession::make(cloned, 0.0f, 2, en, state);
  // Both sessions get the same two texts and generate at the same time, each on its own thread.
  for (auto* s : {viaCache.get(), viaState.get()}) {
    s->enqueue("hello world");
    s->enqueue("good morning");
    s->finish();
  }
  size_t count = 0;
  while (true) {
    const auto a = viaCache->nextFrame();
    const auto b = viaState->nextFrame();
    // Reading in step shows the first difference at its frame, and a session that ends early fails
    // here before the values are used.
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) break;
    EXPECT_EQ(a->samples, b->samples);
    EXPECT_EQ(a->utteranceIndex, b->utteranceIndex);
    ++count;
  }
  // Two texts of 9 frames each, as with the stored voice.
  EXPECT_EQ(count, 18u);
}

TEST_F(PocketTtsStateSessionTest, EngineSnapshotsAndErrors) {
  PocketTtsStateEngine engine(*state.stateModels, 6);
  const auto snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, 6);
  EXPECT_EQ(snapshot.position, 3.0f);
  engine.reset(snapshot);
  EXPECT_EQ(engine.position(), 3.0f);
  const auto captured = engine.captureSnapshot();
  // Restoring a snapshot and capturing it again must leave the buffers unchanged.
  EXPECT_EQ(captured.kBuffers, snapshot.kBuffers);
  // One call with 300 rows moves the position from 3 to 303.
  engine.prefill(std::vector<float>(300 * 1024, 1.0f), 300);
  EXPECT_EQ(engine.position(), 303.0f);
  EXPECT_THROW(engine.prefill(std::vector<float>(1024, 1.0f), 210), PocketTTSError);  // 303 + 210 > 512
  engine.resetToZero();
  EXPECT_EQ(engine.position(), 0.0f);

  // Returns the error text, or a fixed phrase when nothing is thrown, so a missing error shows up
  // as a plain text mismatch.
  const auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, 24); }),
            "Processing failed: voice snapshot layer count 6 != model layer count 24");
  auto wrong = *voice.cacheSnapshot;
  // Only the declared length changes, to 600 against a capacity of 512, so the refusal must rest
  // on that number.
  wrong.cacheSeqLen = 600;
  EXPECT_EQ(message([&] { PocketTtsStateEngine::fp16Snapshot(wrong, 6); }),
            "Processing failed: voice snapshot seqLen 600 exceeds capacity 512");

  // A model whose state is single precision is refused by name.
  auto [prefill, generate] = testing::pocketStateScripts(options);
  for (auto& [name, d] : generate.description.stateDescriptionsByName)
    d.arrayConstraint.dataType = ml::MLMultiArrayDataType::float32;
  // Construction succeeds with the wrong type; the error is expected when the state is first
  // written.
  PocketTtsStateEngine wide({testing::inMemory(prefill), testing::inMemory(generate)}, 6);
  try {
    wide.resetToZero();
    FAIL();
  } catch (const PocketTtsStateEngine::StateError& e) {
    EXPECT_EQ(e.kind(), PocketTtsStateEngine::StateError::Kind::unsupportedStateLayout);
    EXPECT_STREQ(e.what(), "PocketTTS state buffer k_cache0 is not float16");
  }
}

TEST_F(PocketTtsStateSessionTest, ATemperatureThatCannotScaleTheNoiseIsRefusedAtTheStart) {
  const std::vector<std::pair<float, std::string>> temperatures = {
      {-0.5f, "-0.5"}, {NAN, "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}};
  for (const auto& [temperature, text] : temperatures) {
    SCOPED_TRACE(text);
    const std::string expected =
        "Processing failed: PocketTTS temperature must be a finite number of at least 0, got " + text;
    // Session, stream and batch must give the same message in both placements, and for the session
    // it must come from make() itself.
    for (const auto* set : {&kv, &state}) {
      EXPECT_EQ(testing::errorText([&] { PocketTtsSession::make(voice, temperature, 1, en, *set); }), expected);
      EXPECT_EQ(testing::errorText([&] { Stream::start("hello world", voice, temperature, 1, 512, en, *set); }),
                expected);
      EXPECT_EQ(testing::errorText([&] { synthesize("hello world", voice, temperature, 1, false, 512, en, *set); }),
                expected);
    }
  }
}

// Positions come back from the model as floats; one that cannot index the
// cache is refused where it is read, and the engine keeps the position it had.
TEST_F(PocketTtsStateSessionTest, APositionThatIsNoCacheIndexIsRefused) {
  // Covers the ways a float can fail as an index: not finite, too large, negative or fractional.
  // 2147483648 is one above the largest 32-bit int, so converting before checking would be
  // undefined, and 3.5 would pass as 3 if it were cut off.
  const std::vector<std::pair<float, std::string>> reported = {
      {NAN, "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {1e30f, "1e+30"},
      {2147483648.0f, "2.14748e+09"}, {-1.0f, "-1"}, {3.5f, "3.5"}};
  const auto snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, 6);
  for (const auto& [value, text] : reported) {
    SCOPED_TRACE(text);
    auto [prefill, generate] = testing::pocketStateScripts(options);
    // The original script still runs and updates the state; only the position it reports is
    // replaced.
    prefill.script = [inner = prefill.script, value](const ml::MLFeatureProvider& in, ml::MLState* state) {
      auto out = inner(in, state);
      out["new_position"] = ml::MLFeatureValue::multiArray(testing::pocket_detail::scalar(value));
      return out;
    };
    const PocketTtsStateModels broken{testing::inMemory(prefill), testing::inMemory(generate)};
    PocketTtsStateEngine engine(broken, 6);
    engine.reset(snapshot);
    EXPECT_EQ(testing::errorText([&] { engine.prefill(std::vector<float>(2 * 1024, 1.0f), 2); }),
              "Processing failed: PocketTTS prefill new_position " + text + " is not a cache position");
    // Neither the bad value nor the expected 5 is taken over after the failed prefill.
    EXPECT_EQ(engine.position(), 3.0f);
    // Only the prefill model is broken, so generation goes on from the kept position, 3 to 4.
    EXPECT_NO_THROW(engine.generateFrame(std::vector<float>(32, 0.0f), std::vector<float>(32, 0.0f)));
    EXPECT_EQ(engine.position(), 4.0f);

    // A snapshot carrying such a position is refused before anything is written.
    auto bad = snapshot;
    bad.position = value;
    EXPECT_EQ(testing::errorText([&] { engine.reset(bad); }),
              "Processing failed: PocketTTS state snapshot position " + text + " is not a cache position");
    // Still 4: had the bad snapshot been applied even in part, the position could have changed.
    EXPECT_EQ(engine.position(), 4.0f);

    // A session on that model ends its frames with the same error.
    auto withBroken = state;
    withBroken.stateModels = broken;
    // Making the session succeeds because the voice is already a stored snapshot and the broken
    // prefill first runs on the worker, with the text. The error therefore appears while draining.
    auto session = PocketTtsSession::make(voice, 0.0f, 3, en, withBroken);
    session->enqueue("hello world");
    session->finish();
    EXPECT_EQ(testing::errorText([&] { drain(*session); }),
              "Processing failed: PocketTTS prefill new_position " + text + " is not a cache position");
  }
}

}  // namespace pocket_tts_session_test
}  // namespace voxlet::tts
