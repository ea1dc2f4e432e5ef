/*
 * Runs the manager from download to audio against a local hub and scripted models. The fixture
 * publishes an English pack, and managers made by its helper share one cache folder but not a
 * store, so a second manager shows what was left on disk by the first. Request logs tell whether
 * anything was downloaded, and a gate halts a download midway so that other calls can be made
 * during it. Fixed seeds make the outputs of different paths comparable sample by sample.
 */
#include "voxlet/tts/pockettts/pocket_tts_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "voxlet/shared/audio_wav.h"

#include "voxlet/tts/pockettts/pocket_tts_resource_downloader.h"
#include "voxlet/tts/testing/pocket_tts_test_models.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPocketRepo = "Voxworks/pocket-tts-coreml";


// Gives each test a hub with a published pack and an empty starting point for the manager, which
// has to download before it can load.
class PocketTtsManagerTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    // Must match the layer count of the English language, which is 6; key discovery rejects a
    // model with any other number of cache outputs.
    options.layers = 6;
    // The pack as the hub publishes it, with files the download must leave out.
    const fs::path published = root / "published";
    testing::writePocketStandInPack(published, options);
    fs::rename(published / "constants_bin" / "alba.safetensors", root / "alba.safetensors");
    voxlet::testing::publishFolder(hub, kPocketRepo, published, "v2.1/english/");
    hub.addFile(kPocketRepo, "main", "v2.1/english/constants_bin/alba.safetensors",
                download::testing::readFile(root / "alba.safetensors"));
    // These three must stay off the disk: a loose audio file, a model for another placement, and a
    // folder whose name is only the beginning of constants_bin.
    hub.addFile(kPocketRepo, "main", "v2.1/english/verify.wav", "RIFF");
    hub.addFile(kPocketRepo, "main", "v2.1/english/flowlm_step_ane.mlmodelc/coremldata.bin", "");
    hub.addFile(kPocketRepo, "main", "v2.1/english/constants/old.bin", "x");
  }
  fs::path languageRoot() const { return cacheRoot() / "Models" / "pocket-tts" / "v2.1" / "english"; }
  // The manager holds a mutex and an atomic and cannot be moved. Returning it like this works
  // because the object is built directly in the caller's variable.
  PocketTtsManager manager() { return PocketTtsManager("alba", PocketTtsLanguage::english, cacheRoot()); }

  testing::PocketStandInOptions options;
};

TEST_F(PocketTtsManagerTest, DownloadsLoadsAndSpeaks) {
  auto m = manager();
  // Synthesis before initialize() must be refused, not trigger a load.
  EXPECT_EQ(testing::errorText([&] { m.synthesize("hello world"); }), "Model PocketTTS model not initialized not found");
  m.initialize();
  EXPECT_TRUE(m.isAvailable());
  EXPECT_TRUE(fs::exists(languageRoot() / "flowlm_step.mlmodelc"));
  EXPECT_FALSE(fs::exists(languageRoot() / "verify.wav"));
  EXPECT_FALSE(fs::exists(languageRoot() / "flowlm_step_ane.mlmodelc"));
  EXPECT_FALSE(fs::exists(languageRoot() / "constants"));
  fs::remove(languageRoot() / "constants_bin" / "alba.safetensors");  // a voice missing on disk comes on demand

  // Batch, streaming and the detailed result agree for one text and seed.
  const auto detailed = m.synthesizeDetailed("hello world", std::nullopt, 0.7f, false, 512, 11);
  // Resolving the default voice brought back the file deleted above.
  EXPECT_TRUE(fs::exists(languageRoot() / "constants_bin" / "alba.safetensors"));
  // The stream has no de-essing option, so the detailed call turns it off; otherwise the samples
  // could not be compared. Text, temperature, chunk limit and seed are the same in both.
  auto stream = m.synthesizeStreaming("hello world", std::nullopt, 0.7f, 512, 11);
  std::vector<float> streamed;
  while (auto f = stream->next()) streamed.insert(streamed.end(), f->samples.begin(), f->samples.end());
  EXPECT_EQ(detailed.samples, streamed);
  EXPECT_EQ(detailed.frameCount, 9);
  EXPECT_EQ(m.synthesize("hello world", std::nullopt, 0.7f, false, 512, 11), detailed.audio);

  // A second manager finds the complete pack and downloads nothing.
  hub.server().clearRequests();
  auto again = manager();
  again.initialize();
  EXPECT_TRUE(hub.server().requests().empty());
  // An unknown voice fails with an error that names both the voice and the language.
  EXPECT_NE(testing::errorText([&] { again.synthesize("hi", std::string("nobody")); }).find("nobody voice prompt (english)"),
            std::string::npos);
  m.cleanup();
  EXPECT_FALSE(m.isAvailable());
}

TEST_F(PocketTtsManagerTest, TheStoreAnswersWhileThePackIsDownloading) {
  download::testing::HubGate gate;
  // The fault has to be in place before initialize() starts, so that the download is certain to
  // run into it.
  hub.pushFault("flow_decoder_fused.mlmodelc", gate.fault());
  auto m = manager();
  std::thread loading([&] { m.initialize(); });
  ASSERT_TRUE(gate.waitUntilReached());
  // The download stands still; the store's reads do not wait for it.
  auto cloning = std::async(std::launch::async, [&] { return m.isVoiceCloningAvailable(); });
  // The limit turns a read that waits for the download into a test failure instead of a hang. The
  // result is noted while the gate is still closed, which is what proves that the read did not
  // wait.
  const bool answered = cloning.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  gate.open();
  loading.join();
  // Asserted only after the join, because leaving the test with a running thread object would end
  // the whole program.
  ASSERT_TRUE(answered);
  EXPECT_FALSE(cloning.get());
  EXPECT_TRUE(m.isAvailable());
}

// A cleanup() that returns while initialize() waits for the pack stands: the
// initialization that ends afterwards does not make the manager available.
TEST_F(PocketTtsManagerTest, ACleanupDuringInitializeIsNotUndone) {
  download::testing::HubGate gate;
  hub.pushFault("flow_decoder_fused.mlmodelc", gate.fault());
  auto m = manager();
  auto initializing = std::async(std::launch::async, [&] { m.initialize(); });
  // Once the gate is reached, initialize() has noted its generation and is inside the load, so the
  // cleanup() below falls between its two locked sections.
  ASSERT_TRUE(gate.waitUntilReached());
  m.cleanup();
  gate.open();
  // An overtaken initialize() returns normally; get() would rethrow an exception if it had failed.
  initializing.get();
  EXPECT_FALSE(m.isAvailable());
  EXPECT_EQ(testing::errorText([&] { m.synthesize("hello world"); }), "Model PocketTTS model not initialized not found");
  // The earlier cleanup() cancels only the call it overlapped, so a fresh one makes the manager
  // available again.
  m.initialize();
  EXPECT_TRUE(m.isAvailable());
}

TEST_F(PocketTtsManagerTest, AnIncompletePackIsFetchedAgain) {
  // This temporary manager only fills the cache folder and is gone at the end of the statement.
  manager().initialize();
  // A bundle that lost its marker file, as an interrupted copy leaves it.
  fs::remove(languageRoot() / "mimi_decoder.mlmodelc" / "coremldata.bin");
  // Cleared so that the requests counted below belong to the second manager alone.
  hub.server().clearRequests();
  auto m = manager();
  m.initialize();
  EXPECT_FALSE(hub.server().requests().empty());
  EXPECT_TRUE(fs::exists(languageRoot() / "mimi_decoder.mlmodelc" / "coremldata.bin"));
}

TEST_F(PocketTtsManagerTest, LoadedOnlyWhenEveryStepSucceeded) {
  manager().initialize();
  // Constants that cannot be read: the models open, the load still fails.
  fs::remove(languageRoot() / "constants_bin" / "bos_emb.bin");
  // Five bytes hold one whole 4-byte float, hence "actual: 1" in the expected message.
  std::ofstream(languageRoot() / "constants_bin" / "bos_emb.bin") << "short";
  auto m = manager();
  EXPECT_EQ(testing::errorText([&] { m.initialize(); }), "invalidSize(bos_emb, expected: 32, actual: 1)");
  EXPECT_FALSE(m.isAvailable());
  // The models had opened by then, yet the store must not report or hand out a partly loaded pack.
  EXPECT_FALSE(m.modelStore()->isLoaded());
  EXPECT_EQ(testing::errorText([&] { m.modelStore()->models(); }), "Model PocketTTS constants not loaded not found");
  // Mended on disk, the next call loads everything again.
  std::vector<float> bos(32, 0.0f);
  // 32 floats of 4 bytes make the 128 bytes the loader expects. The temporary stream closes at the
  // end of the statement, so the data is on disk before the next load.
  std::ofstream(languageRoot() / "constants_bin" / "bos_emb.bin", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bos.data()), 128);
  // The same manager is used again on purpose: a failed load must not be remembered.
  m.initialize();
  EXPECT_TRUE(m.modelStore()->isLoaded());
}

TEST_F(PocketTtsManagerTest, SynthesizeToFileReplacesOnlyOnSuccess) {
  auto m = manager();
  m.initialize();
  const fs::path out = root / "speech.wav";
  std::ofstream(out) << "previous take";
  // The voice cannot be resolved, so the call fails before it writes anything.
  EXPECT_THROW(m.synthesizeToFile("hello world", out, std::string("missing_voice")), std::exception);
  EXPECT_EQ(download::testing::readFile(out), "previous take");
  m.synthesizeToFile("hello world", out, std::nullopt, 0.7f, true, 512, 3);
  const auto wav = download::testing::readFile(out);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // A 44-byte header plus 9 frames of 1,920 samples at 2 bytes each gives 34,604 bytes.
  EXPECT_EQ(wav.size(), 44u + 9 * 1920 * 2);
  // The temporary file is written beside the output, so a leftover would be found in this folder.
  for (const auto& entry : fs::directory_iterator(root)) EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos);
}

TEST_F(PocketTtsManagerTest, ClonesAVoiceFromARecordingAndSpeaksWithIt) {
  const fs::path encoder = root / "encoder";
  const auto script = testing::pocketEncoderScript();
  ml::ScriptedBackend::registerScript("pocket-encoder", script.script);
  ml::ScriptedBackend::writeModelFolder(encoder / "mimi_encoderv2.mlmodelc", script.description, "pocket-encoder");
  // Published without a path prefix, since the encoder sits at the top of the repository and not
  // in a language folder.
  voxlet::testing::publishFolder(hub, kPocketRepo, encoder);

  // 1.5 s of a tone, written as a WAV file and read back through the decoder.
  std::vector<float> tone(36000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
  const auto wav = AudioWAV::data(tone, 24000, false);
  std::ofstream(root / "take.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                           static_cast<std::streamsize>(wav.size()));
  auto m = manager();
  // Being on the hub is not enough; the encoder counts as available only after cloneVoiceToFile()
  // has loaded it.
  EXPECT_FALSE(m.isVoiceCloningAvailable());
  const auto voice = m.cloneVoiceToFile(root / "take.wav", root / "take.voice");  // no initialize() needed
  EXPECT_EQ(voice.promptLength, 19);  // ceil(36,000 / 1,920)
  EXPECT_EQ(voice.audioPrompt.size(), 19u * 1024);

  m.initialize();
  EXPECT_TRUE(m.isVoiceCloningAvailable());
  auto stream = m.synthesizeStreaming("hello world", voice, 0.0f, 512, 4);
  const auto first = stream->next();
  ASSERT_TRUE(first);
  // The cache after the prefill: the vector before the voice, 19 voice frames, then the text.
  const auto ids = m.modelStore()->models().constants->tokenizer->encode(
      PocketTtsSynthesizer::normalizeText("hello world", false, PocketTtsLanguage::english).text);
  // The scripted model reports its cache position in sample 1, so a missing or repeated prompt
  // frame shows up as a wrong count.
  EXPECT_EQ(first->samples[1], static_cast<float>(1 + 19 + ids.size()));
  float keys = 7;
  // Sample 2 carries a running sum to which each voice frame adds its first value, one every 1,024
  // floats, and each text token its id plus one. It shows that the prompt's contents arrived, not
  // just their number.
  for (int f = 0; f < 19; ++f) keys += voice.audioPrompt[static_cast<size_t>(f) * 1024];
  for (const auto id : ids) keys += static_cast<float>(id + 1);
  EXPECT_FLOAT_EQ(first->samples[2], keys);

  const auto loaded = PocketTtsManager::loadClonedVoice(root / "take.voice");
  // Compared exactly: saving and loading must keep every float unchanged, and the same seed then
  // gives identical audio from both voices.
  EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
  EXPECT_EQ(m.synthesize("hello world", loaded, 0.7f, false, 512, 8), m.synthesize("hello world", voice, 0.7f, false, 512, 8));
}

TEST_F(PocketTtsManagerTest, StatefulPlacementLoadsBothFunctionsOfOneModel) {
  // A complete pack on disk: the stateful model, the Mimi decoder and the constants.
  testing::writePocketStandInPack(languageRoot(), options);
  // Prefill and generate are registered as two scripts but belong to a single model folder, which
  // lists them as its functions.
  auto [prefill, generate] = testing::pocketStateScripts(options);
  ml::ScriptedBackend::registerScript("pocket-state-prefill", prefill.script);
  ml::ScriptedBackend::registerScript("pocket-state-generate", generate.script);
  ml::ScriptedBackend::writeModelFolder(languageRoot() / "pocket_state.mlmodelc", generate.description,
                                        "pocket-state-generate",
                                        {{"prefill", "pocket-state-prefill"}, {"generate", "pocket-state-generate"}});
  PocketTtsManager state("alba", PocketTtsLanguage::english, cacheRoot(), PocketTtsPrecision::fp16,
                         PocketTtsModelPlacement::aneState);
  state.initialize();
  // The pack written to disk is complete for this placement, so initialization must not contact
  // the hub.
  EXPECT_TRUE(hub.server().requests().empty());
  const auto models = state.modelStore()->models();
  // This placement fills the stateful pair and leaves the step model empty, so code using the
  // models has to look at which one is present.
  ASSERT_TRUE(models.stateModels);
  EXPECT_FALSE(models.stepModel);
  PocketTtsManager cache("alba", PocketTtsLanguage::english, cacheRoot());
  cache.initialize();
  // Where the cache is kept must not affect the sound: with equal seed and temperature, both
  // placements return the same bytes.
  EXPECT_EQ(state.synthesize("hello world", std::nullopt, 0.0f, false, 512, 1),
            cache.synthesize("hello world", std::nullopt, 0.0f, false, 512, 1));
}

TEST(PocketTtsDownloaderTest, SkipsWhatThePackDoesNotNeed) {
  // The required names decide which model bundles are kept. The cases include near matches, such
  // as flowlm_stepv2 beside flowlm_step and constants beside constants_bin, which a comparison by
  // prefix would get wrong. An ordinary loose file such as the README is not skipped.
  const NameSet required{"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "constants_bin"};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"v2.1/english/.DS_Store", true},
      {"v2.1/english/verify.wav", true},
      {"v2.1/english/model.mlpackage", true},
      {"v2.1/english/model.mlpackage/Data/weights.bin", true},
      {"v2.1/english/flowlm_stepv2.mlmodelc/weights/weight.bin", true},
      {"v2.1/english/flowlm_step.mlmodelc/weights/weight.bin", false},
      {"v2.1/english/constants/x.bin", true},
      {"v2.1/english/constants_bin/bos_emb.bin", false},
      {"v2.1/english/README.md", false},
  };
  for (const auto& [path, skip] : cases) EXPECT_EQ(PocketTtsResourceDownloader::shouldSkipAsset(path, required), skip) << path;
}

}  // namespace
}  // namespace voxlet::tts
