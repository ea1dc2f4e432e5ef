// Loading a multilingual model folder (which step models, K, packages, warm-up,
// compute units, prediction options) and sharing one loaded set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/nemotron/testing/multilingual_test_peer.h"
#include "voxlet/asr/nemotron/testing/nemotron_standins.h"
#include "voxlet/asr/nemotron/testing/nemotron_test_support.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/testing/ml_fixtures.h"

namespace voxlet {
namespace streaming_nemotron_multilingual_loading_test {

namespace fs = std::filesystem;
using Peer = StreamingNemotronMultilingualAsrManagerTestPeer;
using testing::NemotronStandInOptions;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Samples in one chunk. The sharing test cuts its audio at multiples of this, and rendered audio
// lasts a whole number of chunks.
constexpr int64_t kChunk = 17920;

class MultilingualLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::registerNemotronStandInKernels(); }
  // Each name gets its own folder, so one test can hold several sets side by side and move a
  // recognizer between them.
  fs::path writeSet(const NemotronStandInOptions& options, const std::string& name) {
    testing::writeNemotronMultilingualStandIn(dir.path() / name, options);
    return dir.path() / name;
  }
  voxlet::testing::TempFolder dir;
  // Fixes the settings for the length of a test, so that the outcome does not depend on the
  // process-wide ones.
  testing::ScopedNemotronSettings settings{NemotronMultilingualSettings{0, 2, 0.0025f, false, false}};
};

// Checks that one fused model at most is loaded: arg-max first, then noencproj, then
// decoder_joint. In the slot lists these are the fifth, sixth and fourth entries.
TEST_F(MultilingualLoadingTest, OneFusedStepModelIsLoadedInTheOrderB2B3B1) {
  NemotronStandInOptions all;
  all.decoderJoint = all.decoderJointArgmax = all.decoderJointNoEncProj = true;
  NemotronStandInOptions two = all;
  two.decoderJointArgmax = false;
  testing::LogCapture log;
  StreamingNemotronMultilingualAsrManager r;
  r.loadModels(writeSet(all, "all"));
  EXPECT_EQ(Peer(r).slots(), (Peer::Slots{true, true, true, false, true, false, false}));
  EXPECT_TRUE(log.contains("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"));
  // The dash belongs to the pattern: it keeps the longer names that begin with decoder_joint from
  // matching.
  EXPECT_FALSE(log.contains("Loaded decoder_joint \u2014"));
  EXPECT_FALSE(log.contains("Loaded decoder_joint_noencproj"));

  StreamingNemotronMultilingualAsrManager s;
  s.loadModels(writeSet(two, "two"));
  EXPECT_EQ(Peer(s).slots(), (Peer::Slots{true, true, true, false, false, true, false}));
  // A load replaces the whole set: a later folder's own fused model is the
  // one used, and a folder without any leaves none behind.
  NemotronStandInOptions b1;
  b1.decoderJoint = true;
  // This recognizer still holds the noencproj model, which ranks above decoder_joint. A slot that
  // was not cleared would show up here.
  s.loadModels(writeSet(b1, "b1"));
  EXPECT_EQ(Peer(s).slots(), (Peer::Slots{true, true, true, true, false, false, false}));
  // The same check for a folder without a fused model: the arg-max slot must become empty, not
  // keep its old model.
  r.loadModels(writeSet({}, "bare"));
  EXPECT_EQ(Peer(r).slots(), (Peer::Slots{true, true, true, false, false, false, false}));
  // Only the bare decoder and joint are left, so correct tokens show that decoding has really
  // moved to that pair.
  const auto words = testing::nemotronWordScript(6, 1, 4);
  r.process(testing::renderNemotronWords(words, kChunk * 2));
  EXPECT_THAT(testing::tokenIdsOf(r.finishWithTokenTimings().second),
              ElementsAreArray(testing::expectedNemotronWords(words)));
}

// K comes from the batched model's input shape if that model is loaded; without it the value stays
// 8.
TEST_F(MultilingualLoadingTest, SpeculativeBatchSizeAndItsLogLines) {
  NemotronStandInOptions batched;
  batched.jointBatched = batched.projection = true;
  // Differs from 8, so the check below can tell a K read from the model from the one used without
  // it.
  batched.batchedK = 4;
  {
    testing::LogCapture log;
    StreamingNemotronMultilingualAsrManager r;
    r.loadModels(writeSet(batched, "k4"));
    EXPECT_EQ(Peer(r).batchedK(), 4);
    EXPECT_TRUE(log.contains("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
    EXPECT_TRUE(log.contains("Smart-spec: enabled (default-on; assets present; K=4)"));
  }
  const std::string missing =
      "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
  const fs::path plain = writeSet({}, "plain");
  // The switch is tried unset, set on and set off. The off case is logged with the value as it was
  // written, so the capitals of FALSE must survive.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, missing}, {"1", missing}, {"FALSE", "Smart-spec: explicitly disabled via VOXLET_ENABLE_SMART_SPECULATIVE=FALSE"}};
  for (const auto& [value, line] : cases) {
    testing::ScopedEnvironment env("VOXLET_ENABLE_SMART_SPECULATIVE", value);
    testing::LogCapture log;
    StreamingNemotronMultilingualAsrManager r;
    r.loadModels(plain);
    EXPECT_EQ(Peer(r).batchedK(), 8);
    bool found = false;
    // Goes through the entries and not just the text, because the severity matters as well as the
    // exact message.
    for (const auto& e : log.entries())
      if (e.message == line) {
        found = true;
        // Missing assets warn only when the switch was set on purpose.
        const bool warned = e.type == AppLogger::SystemLogType::error;
        EXPECT_EQ(warned, value == std::optional<std::string>("1")) << line;
      }
    EXPECT_TRUE(found) << line;
  }
}

// The first load compiles the packages and leaves the results in the model folder, where the
// second load finds them.
TEST_F(MultilingualLoadingTest, PackagesAreCompiledOnceAndKeptBesideThem) {
  NemotronStandInOptions packaged;
  packaged.packages = true;
  const fs::path folder = writeSet(packaged, "packaged");
  testing::LogCapture log;
  // Gives this test a temporary folder of its own, so anything the compiler leaves behind can be
  // seen.
  const testing::PrivateTemporaryFolder temporary;
  StreamingNemotronMultilingualAsrManager r;
  r.loadModels(folder);
  EXPECT_TRUE(r.isReady());
  EXPECT_TRUE(fs::is_empty(temporary.path())) << "the compiler's folders go once the copies are moved";
  EXPECT_TRUE(log.contains("Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
  EXPECT_TRUE(fs::exists(folder / "encoder.mlmodelc/metadata.json"));
  EXPECT_TRUE(fs::exists(folder / "decoder.mlmodelc/metadata.json"));
  log.clear();
  // A new recognizer has nothing in memory, so the missing compile line must be due to the bundles
  // on disk.
  StreamingNemotronMultilingualAsrManager again;
  again.loadModels(folder);
  EXPECT_FALSE(log.contains("Compiling"));
}

// Checks the message for each missing file, then what remains loaded after a model that is present
// but unreadable.
TEST_F(MultilingualLoadingTest, MissingFilesAreNamed) {
  // Everything is missing here, yet the error names metadata.json, so that file is checked before
  // the models.
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  StreamingNemotronMultilingualAsrManager r;
  try {
    r.loadModels(empty);
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(std::string(e.what()), "ASR processing failed: metadata.json not found at " + (empty / "metadata.json").string() +
                                         ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
  }
  const fs::path noEncoder = writeSet({}, "no-encoder");
  fs::remove_all(noEncoder / "encoder.mlmodelc");
  try {
    r.loadModels(noEncoder);
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "Could not find encoder.mlmodelc or encoder.mlpackage in " + noEncoder.string());
  }
  // A damaged optional model is fatal; the models before it stay loaded.
  const fs::path damaged = writeSet({}, "damaged");
  // A lone brace is not valid JSON. The bundle still exists, so it cannot pass for an optional
  // model that was left out.
  std::ofstream(damaged / "joint.mlmodelc/metadata.json") << "{";
  StreamingNemotronMultilingualAsrManager d;
  EXPECT_ANY_THROW(d.loadModels(damaged));
  // The joint is the third slot. The two models loaded before it remain, but the recognizer does
  // not count as ready.
  EXPECT_EQ(Peer(d).slots(), (Peer::Slots{true, true, false, false, false, false, false}));
  EXPECT_FALSE(d.isReady());
}

// Encoder state belongs to the model that made it, so moving to a stateless encoder must remove
// it. The decode afterwards shows that the new encoder works without it.
TEST_F(MultilingualLoadingTest, ReloadingFromAStatefulEncoderDropsItsState) {
  NemotronStandInOptions stateful;
  stateful.statefulEncoder = true;
  StreamingNemotronMultilingualAsrManager r;
  r.loadModels(writeSet(stateful, "stateful"));
  EXPECT_TRUE(Peer(r).hasEncoderState());
  r.loadModels(writeSet({}, "plain"));
  EXPECT_FALSE(Peer(r).hasEncoderState());
  const auto words = testing::nemotronWordScript(6, 1, 4);
  r.process(testing::renderNemotronWords(words, kChunk * 2));
  EXPECT_THAT(testing::tokenIdsOf(r.finishWithTokenTimings().second), ElementsAreArray(testing::expectedNemotronWords(words)));
}

// Recorders count the calls to each model, and the peer then shows that the stream's starting
// values are untouched.
TEST_F(MultilingualLoadingTest, WarmUpRunsEachDecodeModelOnceAndChangesNoState) {
  NemotronStandInOptions recorded;
  recorded.recorderPrefix = "warm-";
  recorded.jointBatched = recorded.projection = true;
  // Recorders are found by name and not tied to this recognizer, so old calls are cleared before
  // the counts are taken.
  for (const char* stem : {"encoder", "decoder", "joint", "joint_noencproj_batched"})
    ml::InputRecorder::named(std::string("warm-") + stem)->clear();
  testing::LogCapture log;
  StreamingNemotronMultilingualAsrManager r;
  r.loadModels(writeSet(recorded, "warm"));
  EXPECT_TRUE(log.contains("Model warm-up complete"));
  for (const char* stem : {"encoder", "decoder", "joint", "joint_noencproj_batched"})
    EXPECT_EQ(ml::InputRecorder::named(std::string("warm-") + stem)->count(), 1u) << stem;
  const auto batched = ml::InputRecorder::named("warm-joint_noencproj_batched")->calls().front();
  EXPECT_EQ(batched.at("encoder_proj").multiArrayValue()->shape(), (std::vector<int64_t>{1, 4, 640}));
  Peer peer(r);
  // The decoder has run once by now. State that is still all zero shows that its output was not
  // carried into the stream.
  EXPECT_EQ(peer.hState()->toFloats(), std::vector<float>(16, 0.0f));
  // The encoder has run too, and its cache length must not have been written back over the
  // starting value.
  EXPECT_EQ(peer.cacheLen()->number(0), 1);
  // A token picked during warm-up would otherwise become the input of the first real step.
  EXPECT_EQ(peer.lastToken(), testing::kNemotronStandInBlank);
}

// Each case gives the variable's value, the units expected and the one log line, where an empty
// line means that nothing is logged.
TEST(NemotronComputeUnits, OverrideFromTheEnvironment) {
  ml::MLModelConfiguration base;
  base.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
  // Differs from what an override returns, so the test can tell that this flag is not carried over
  // from the base.
  base.allowLowPrecisionAccumulationOnGPU = true;
  const AppLogger logger("NemotronMultilingualStreaming");
  struct Case {
    std::optional<std::string> value;
    std::optional<ml::MLComputeUnits> units;  // nothing: `base` comes back
    std::string line;
  };
  // Values are put in upper case before matching and logging, but not trimmed, so " ALL" is
  // unknown. A variable set to nothing is also unknown and logged, unlike an unset one. The digits
  // in the messages are the units' enum values.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"cpu", ml::MLComputeUnits::cpuOnly, "VOXLET_ENCODER_CU=CPU \u2192 MLComputeUnits.0"},
      {"Cpu_Only", ml::MLComputeUnits::cpuOnly, "VOXLET_ENCODER_CU=CPU_ONLY \u2192 MLComputeUnits.0"},
      {"cpu_and_ne", ml::MLComputeUnits::cpuAndNeuralEngine, "VOXLET_ENCODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3"},
      {"CPU_AND_GPU", ml::MLComputeUnits::cpuAndGPU, "VOXLET_ENCODER_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"},
      {"all", ml::MLComputeUnits::all, "VOXLET_ENCODER_CU=ALL \u2192 MLComputeUnits.2"},
      {" ALL", std::nullopt, "Unknown value for VOXLET_ENCODER_CU:  ALL; ignoring"},
      {"gpu", std::nullopt, "Unknown value for VOXLET_ENCODER_CU: GPU; ignoring"},
      {"NeuralEngine", std::nullopt, "Unknown value for VOXLET_ENCODER_CU: NEURALENGINE; ignoring"},
      {"", std::nullopt, "Unknown value for VOXLET_ENCODER_CU: ; ignoring"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("absent"));
    // A case without a value runs with the variable removed, whatever the surrounding environment
    // holds.
    testing::ScopedEnvironment env("VOXLET_ENCODER_CU", c.value);
    testing::LogCapture log;
    const auto got = StreamingNemotronMultilingualAsrManager::computeUnitOverride("VOXLET_ENCODER_CU", base, logger);
    if (c.units) {
      EXPECT_EQ(got.computeUnits, *c.units);
      EXPECT_FALSE(got.allowLowPrecisionAccumulationOnGPU);
    } else {
      EXPECT_EQ(got, base);
    }
    // Compares the complete list of messages, so a second or unexpected line fails too.
    EXPECT_EQ(log.messages(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

// An output gets a reusable buffer only if its shape is fixed and it is not fed back as an input.
// Reusing the buffer of a fed-back output would let a step write over the state it is reading.
TEST(NemotronPredictionOptions, BackFixedOutputsThatAreNotFedBack) {
  using voxlet::testing::arrayFeature;
  // Makes a model from output descriptions alone, with no backend, since choosing the buffers runs
  // no prediction.
  auto modelWith = [](std::vector<ml::MLFeatureDescription> outputs) {
    ml::MLModelDescription d;
    for (auto& o : outputs) d.outputDescriptionsByName[o.name] = o;
    return std::make_shared<ml::MLModel>(d, ml::MLModelConfiguration{}, nullptr);
  };
  ml::MLFeatureDescription scalar;
  scalar.name = "count";
  scalar.type = ml::MLFeatureType::int64;
  // Of these six outputs only logits qualifies. h_out, c_out and cache_len_out are fed back,
  // flexible has a dimension of 0 and so no fixed size, and count is not an array.
  auto options = StreamingNemotronMultilingualAsrManager::makePredictionOptions(modelWith(
      {arrayFeature("logits", {1, 1, 1, 5}, ml::MLMultiArrayDataType::float16), arrayFeature("h_out", {2, 1, 8}),
       arrayFeature("c_out", {2, 1, 8}), arrayFeature("flexible", {1, 0, 4}), arrayFeature("cache_len_out", {1}), scalar}));
  ASSERT_TRUE(options);
  ASSERT_EQ(options->outputBackings.size(), 1u);
  EXPECT_EQ(options->outputBackings.at("logits")->dataType(), ml::MLMultiArrayDataType::float16);
  // With no output left to back, no options object is made at all; a null model gives the same
  // result.
  EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::makePredictionOptions(
      modelWith({arrayFeature("h_out", {2, 1, 8}), arrayFeature("mel_cache_out", {1, 128, 9}), scalar})));
  EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::makePredictionOptions(nullptr));
}

// --- Shared model sets ---------------------------------------------------------

TEST_F(MultilingualLoadingTest, RecognizersOnOneSetKeepTheirStreamsApart) {
  NemotronStandInOptions o;
  o.jointBatched = o.projection = true;
  o.statefulEncoder = true;
  const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(writeSet(o, "shared"));
  EXPECT_TRUE(set.encoderIsStateful());
  StreamingNemotronMultilingualAsrManager a, b;
  a.loadFromShared(set);
  b.loadFromShared(set);
  EXPECT_TRUE(a.isReady());
  EXPECT_EQ(Peer(a).encoder(), Peer(b).encoder());
  // Both decoders may run at once, so a common output buffer would let one recognizer overwrite
  // the other's result.
  EXPECT_NE(Peer(a).decoderOptions()->outputBackings.at("decoder_out"),
            Peer(b).decoderOptions()->outputBackings.at("decoder_out"));
  EXPECT_EQ(Peer(a).batchedK(), 4);

  const auto wordsA = testing::nemotronWordScript(10, 1, 4);
  // The scripts differ, so tokens that leak from one stream into the other change the result.
  const auto wordsB = testing::nemotronWordScript(6, 3, 7);
  const auto audioA = testing::renderNemotronWords(wordsA, kChunk * 3);
  const auto audioB = testing::renderNemotronWords(wordsB, kChunk * 3);
  // Chunk by chunk, alternating, and from two threads at once for the last.
  for (int64_t c = 0; c < 2; ++c) {
    a.process(std::span<const float>(audioA).subspan(static_cast<size_t>(c * kChunk), kChunk));
    b.process(std::span<const float>(audioB).subspan(static_cast<size_t>(c * kChunk), kChunk));
  }
  std::thread other([&] { b.process(std::span<const float>(audioB).subspan(2 * kChunk)); });
  a.process(std::span<const float>(audioA).subspan(2 * kChunk));
  // The thread uses b and audioB by reference, so it must end before b is touched again here.
  other.join();
  EXPECT_THAT(testing::tokenIdsOf(a.finishWithTokenTimings().second), ElementsAreArray(testing::expectedNemotronWords(wordsA)));
  // Resetting one leaves the other as it was.
  b.reset();
  a.process(audioA);
  EXPECT_THAT(testing::tokenIdsOf(a.getTokenTimings()), Not(::testing::IsEmpty()));
  b.process(audioB);
  EXPECT_THAT(testing::tokenIdsOf(b.finishWithTokenTimings().second), ElementsAreArray(testing::expectedNemotronWords(wordsB)));
}

// Preloading needs a full way to decode: a fused model, or both the bare decoder and joint. Each
// folder here meets or breaks one condition, and the errors are compared by their text.
TEST_F(MultilingualLoadingTest, PreloadChecksTheDecodePath) {
  testing::LogCapture log;
  NemotronStandInOptions lean;
  // Without the bare pair the fused model must be enough by itself, and the set reports no
  // decoder.
  lean.decoder = lean.joint = false;
  lean.decoderJoint = true;
  const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(writeSet(lean, "lean"));
  EXPECT_TRUE(set.decoderJoint());
  EXPECT_FALSE(set.decoder());
  EXPECT_TRUE(log.contains("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
  EXPECT_TRUE(log.contains("Loaded shared decoder_joint.mlmodelc"));
  EXPECT_TRUE(log.contains("Shared models preload complete \u2014 ready for N consumers"));

  // A decoder without its joint cannot finish a step, and there is no fused model to take over.
  NemotronStandInOptions decoderOnly;
  decoderOnly.joint = false;
  const fs::path folder = writeSet(decoderOnly, "decoder-only");
  try {
    StreamingNemotronMultilingualAsrManager::preloadShared(folder);
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "No decode path in " + folder.string() +
                               ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.");
  }
  // decoder_joint alone could decode this set, but the batched model also needs the bare pair, so
  // preloading refuses the mix.
  NemotronStandInOptions batchedNoJoint;
  batchedNoJoint.joint = false;
  batchedNoJoint.decoderJoint = batchedNoJoint.jointBatched = batchedNoJoint.projection = true;
  try {
    StreamingNemotronMultilingualAsrManager::preloadShared(writeSet(batchedNoJoint, "batched-no-joint"));
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing"));
  }
  const fs::path empty = dir.path() / "nothing";
  fs::create_directories(empty);
  // An empty object gets past the need for a metadata file, so the error that follows is about the
  // encoder.
  std::ofstream(empty / "metadata.json") << "{}";
  try {
    StreamingNemotronMultilingualAsrManager::preloadShared(empty);
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "Neither encoder.mlmodelc nor encoder.mlpackage found in " + empty.string());
  }
}

// Preloads from packages, then attaches the set to a recognizer whose language was chosen
// beforehand.
TEST_F(MultilingualLoadingTest, AttachingReplacesThePromptAndKeepsTheLanguage) {
  NemotronStandInOptions packaged;
  packaged.packages = true;
  const fs::path folder = writeSet(packaged, "packaged");
  testing::LogCapture log;
  const testing::PrivateTemporaryFolder temporary;
  const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(folder);
  EXPECT_TRUE(log.contains("Compiled + loaded shared decoder.mlpackage"));
  EXPECT_FALSE(fs::exists(folder / "decoder.mlmodelc"));  // compiled again at every preload
  EXPECT_TRUE(fs::is_empty(temporary.path())) << "no compiled copy stays behind";
  StreamingNemotronMultilingualAsrManager r;
  // Set before attaching on purpose: the prompt chosen here gives way to 0 on attaching, while the
  // language itself is kept.
  r.setLanguage("de");
  r.loadFromShared(set);
  EXPECT_EQ(r.promptId(), 0);
  // The language stays recorded: a forced prefix seeds it.
  r.setForcedPrefix(true);
  EXPECT_EQ(r.detectedLanguage(), "de");
}

}  // namespace streaming_nemotron_multilingual_loading_test
}  // namespace voxlet
