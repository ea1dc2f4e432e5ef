// The StyleTTS2 engine over scripted models served by a loopback model hub:
// downloads (with an interrupted one), the model store's buckets and compute
// units, the synthesis pipeline's arithmetic and failures, and the manager,
// including one with its own model folder.
#include "voxlet/tts/styletts2/styletts2_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/tts/g2p/g2p_model.h"
#include "voxlet/tts/styletts2/styletts2_error.h"
#include "voxlet/tts/styletts2/styletts2_model_store.h"
#include "voxlet/tts/styletts2/styletts2_noise_source.h"
#include "voxlet/tts/styletts2/styletts2_resource_downloader.h"
#include "voxlet/tts/styletts2/styletts2_text_cleaner.h"
#include "voxlet/tts/testing/g2p_test_models.h"
#include "voxlet/tts/testing/styletts2_test_models.h"

namespace voxlet::tts {
namespace styletts2_manager_test {

using testing::styleTTS2Plan;
// These names and the file prefix used in SetUp() must match what the downloader asks for, or the
// loopback hub has nothing to serve.
constexpr const char* kRepo = "Voxworks/StyleTTS-2-coreml";
constexpr const char* kKokoro = "Voxworks/kokoro-82m-coreml";

// The counterpart of the other test's helper: it yields the text of the StyleTTS2Error raised by
// the callable, which the tests compare whole or by its leading words.
template <class F>
std::string styleFailure(F&& f) {
  return testing::failureText<StyleTTS2Error>(std::forward<F>(f));
}

// Gives each test a hub with scripted StyleTTS2 models, a letter-by-letter phoneme model, a small
// lexicon and a short voice recording. The tests then work with real files and requests, and read
// what the models received from the shared plan.
class StyleTTS2Test : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    // Runs first, because the steps below need the root folder and the hub it prepares.
    TtsHubTest::SetUp();
    // The plan outlives a single test, so it is reset here; otherwise a switch such as
    // bertOneOutput could carry over into the next test.
    styleTTS2Plan() = testing::StyleTTS2Plan{};
    testing::writeStyleTTS2Models(root / "hub-styletts2");
    // In the repository the bundles lie under this prefix, but the downloader puts them directly
    // into its own folder, as the first test checks.
    voxlet::testing::publishFolder(hub, kRepo, root / "hub-styletts2", "iteration_3/compiled/");
    testing::writeLetterG2P(root / "hub-kokoro");
    // Two words and two case-sensitive entries, the counts that the manager's log line reports
    // later. Words outside this list, such as "zebra", have to go through the phoneme model, which
    // lets a test tell the two paths apart.
    std::ofstream(root / "hub-kokoro" / "us_lexicon_cache.json")
        << R"({"lower": {"hello": ["h", "ə", "l", "O"], "world": ["w", "ɜ", "ɹ", "l", "d"]},)"
        << R"( "caseSensitive": {"A": ["A"], "I": ["I"]}})";
    voxlet::testing::publishFolder(hub, kKokoro, root / "hub-kokoro");
    modelsRoot = cacheRoot() / "Models";
    folder = modelsRoot / "styletts2";
    voice = root / "voice.wav";
    // 4800 samples at 24 kHz are 0.2 seconds, which makes 4800 / 300 + 1 = 17 mel frames.
    std::vector<float> samples(4800);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * float(i));
    const auto wav = AudioWAV::data(samples, 24000, false);
    std::ofstream(voice, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
  }
  std::shared_ptr<StyleTTS2ModelStore> loadedStore(ml::MLComputeUnits units = ml::MLComputeUnits::cpuOnly) {
    auto store = std::make_shared<StyleTTS2ModelStore>(std::nullopt, units);
    store->loadIfNeeded();
    return store;
  }
  // Counts the requests that reached the hub, which is how the tests tell a download from a read
  // of files already on disk.
  size_t requests(const std::string& part) const { return hub.requestsTo(part).size(); }
  // Holds 80 values per frame; the synthesizer rejects a list whose size does not match the frame
  // count passed with it.
  static std::vector<float> mel(int64_t frames, float value = -1.0f) {
    return std::vector<float>(size_t(80 * frames), value);
  }
  // The ids run from 1 to 100 and start over, so the pad id 0 does not occur and the values stay
  // inside the symbol table.
  static std::vector<int32_t> ids(int64_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[size_t(i)] = int32_t(1 + i % 100);
    return v;
  }
  std::filesystem::path modelsRoot, folder, voice;
};

// Follows the downloader through a first fetch, a cached call, a broken transfer, single buckets,
// custom folders and failures. The steps build on each other's files, so their order matters.
TEST_F(StyleTTS2Test, DownloaderSetsAndTheirFailures) {
  voxlet::testing::CategoryLog log("StyleTTS2ResourceDownloader");
  EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt), folder);
  for (const auto& name : ModelNames::StyleTTS2::requiredModels()) EXPECT_TRUE(std::filesystem::exists(folder / name));
  // Buckets are not part of the default set; they are fetched when a longer input needs them.
  EXPECT_FALSE(std::filesystem::exists(folder / "bert_fp16_t64.mlmodelc"));
  // Matches any path, so the equal count afterwards shows that a complete cache causes no request
  // at all.
  const size_t before = requests("/");
  StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt);
  EXPECT_EQ(requests("/"), before);
  EXPECT_TRUE(log.contains("StyleTTS2 default models found in cache at " + folder.string()));

  // An interrupted transfer: a bundle's file left as ".partial" is fetched again.
  const auto metadata = folder / "decoder_pre_fp16.mlmodelc" / "metadata.json";
  const std::string whole = download::testing::readFile(metadata);
  // Recreates the state after a broken transfer: the final file is gone and its first 10
  // characters lie beside it. The next call has to restore the file and leave no partial one
  // behind.
  std::filesystem::remove(metadata);
  std::ofstream(metadata.string() + ".partial") << whole.substr(0, 10);
  StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt);
  EXPECT_EQ(download::testing::readFile(metadata), whole);
  EXPECT_TRUE(download::ModelCache::incompleteFiles(folder, ModelNames::StyleTTS2::requiredModels()).empty());

  // This function takes the size of a bucket and not a token count. 100 is not a bucket and is
  // refused here, while bertModel(100) first resolves it to 128.
  EXPECT_EQ(styleFailure([&] { StyleTTS2ResourceDownloader::ensureBucket(100, folder); }),
            "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");
  // One bucket consists of two bundles, the bert model and the sampler of the same length, and
  // both must arrive. Its neighbour at 128 stays untouched.
  StyleTTS2ResourceDownloader::ensureBucket(64, folder);
  EXPECT_TRUE(std::filesystem::exists(folder / "bert_fp16_t64.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(std::filesystem::exists(folder / "fused_diffusion_sampler_fp16_t64.mlmodelc" / "coremldata.bin"));
  EXPECT_FALSE(std::filesystem::exists(folder / "bert_fp16_t128.mlmodelc"));

  // The front end goes under the given folder's "kokoro" folder, and the default cache must not
  // get a copy.
  StyleTTS2ResourceDownloader::ensureG2PAssets(root / "custom");
  EXPECT_TRUE(std::filesystem::exists(root / "custom" / "kokoro" / "g2p_vocab.json"));
  EXPECT_FALSE(std::filesystem::exists(modelsRoot / "kokoro" / "g2p_vocab.json"));
  EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(), modelsRoot / "kokoro");
  EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(root / "custom"), root / "custom" / "kokoro");
  EXPECT_TRUE(std::filesystem::exists(root / "custom" / "kokoro" / "us_lexicon_cache.json"));

  // A new folder forces a fresh download, which now fails. Nothing may stay under the final name,
  // or the next call would take it for a finished file.
  hub.removeFile(kKokoro, "main", "us_lexicon_cache.json");
  EXPECT_EQ(styleFailure([&] { StyleTTS2ResourceDownloader::ensureLexiconCache(root / "other"); })
                .find("StyleTTS2 download failed: us_lexicon_cache.json: "),
            0u);
  EXPECT_FALSE(std::filesystem::exists(root / "other" / "kokoro" / "us_lexicon_cache.json"));
  // Comes last because nothing more can be fetched from here on. Each call below needs files it
  // does not have yet, so the 128 bucket is used and not the 64 one fetched above. The entry
  // points put different words before the cause.
  download::ModelHub::setOfflineMode(true);
  EXPECT_EQ(styleFailure([&] { StyleTTS2ResourceDownloader::ensureG2PAssets(root / "offline"); })
                .find("StyleTTS2 download failed: kokoro G2P assets: "),
            0u);
  EXPECT_EQ(styleFailure([&] { StyleTTS2ResourceDownloader::ensureBucket(128, folder); })
                .find("StyleTTS2 download failed: bucket T=128 \u2014 "),
            0u);
  EXPECT_EQ(styleFailure([&] { StyleTTS2ResourceDownloader::ensureDefaultModels(root / "offline"); })
                .find("StyleTTS2 download failed: "),
            0u);
}

TEST_F(StyleTTS2Test, StoreBucketsComputeUnitsAndUnload) {
  // Asks for CPU and GPU, a setting that just the reference encoder takes over among the models
  // checked here. The others have fixed units, whatever the caller asks for.
  auto store = loadedStore(ml::MLComputeUnits::cpuAndGPU);
  using U = ml::MLComputeUnits;
  EXPECT_EQ(store->textEncoder()->configuration().computeUnits, U::cpuOnly);
  EXPECT_EQ(store->bert()->configuration().computeUnits, U::all);
  EXPECT_EQ(store->refEncoder()->configuration().computeUnits, U::cpuAndGPU);
  EXPECT_EQ(store->fusedDiffusionSampler()->configuration().computeUnits, U::all);
  EXPECT_EQ(store->decoderPre()->configuration().computeUnits, U::cpuAndNeuralEngine);
  EXPECT_EQ(store->decoderUpsample()->configuration().computeUnits, U::cpuOnly);
  // The base models take up to 57 tokens. Asking for 57 returns the loaded model itself, and the
  // hub sees no request for a bucket; 58 is the first length that needs one.
  EXPECT_EQ(store->bertModel(57), store->bert());
  EXPECT_EQ(requests("bert_fp16_t64"), 0u);
  auto t64 = store->bertModel(58);
  EXPECT_NE(t64, store->bert());
  EXPECT_EQ(t64->configuration().computeUnits, U::all);
  EXPECT_GT(requests("bert_fp16_t64"), 0u);
  // The same pointer again, so a bucket is loaded once and then kept.
  EXPECT_EQ(store->bertModel(64), t64);
  EXPECT_NE(store->samplerModel(256), store->samplerModel(128));
  EXPECT_EQ(styleFailure([&] { store->bertModel(257); }), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  // Looks at the buckets alone, which is why 10 gives 64 here, although bertModel() would serve
  // such a length from the base model.
  EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(10), 64);
  EXPECT_EQ(loadedStore()->refEncoder()->configuration().computeUnits, U::cpuOnly);

  store->unload();
  EXPECT_EQ(styleFailure([&] { store->decoderPre(); }), StyleTTS2Error::notInitialized().what());
  EXPECT_EQ(styleFailure([&] { store->bertModel(57); }), StyleTTS2Error::notInitialized().what());
  // After unload() the base models are gone, but the store still knows its folder and can load a
  // bucket from there. A store that was never loaded has no folder, so the same kind of request
  // throws notInitialized below.
  EXPECT_NE(store->bertModel(100), nullptr);
  StyleTTS2ModelStore empty(std::nullopt, U::cpuOnly);
  EXPECT_EQ(styleFailure([&] { empty.samplerModel(100); }), StyleTTS2Error::notInitialized().what());
  EXPECT_EQ(styleFailure([&] { empty.repoDir(); }), StyleTTS2Error::notInitialized().what());

  // A bundle the runtime cannot read.
  std::ofstream(folder / "decoder_upsample_fp16.mlmodelc" / "metadata.json") << "{broken";
  EXPECT_EQ(styleFailure([&] { loadedStore(); }).find("StyleTTS2 model appears corrupted: decoder_upsample_fp16.mlmodelc ("),
            0u);
}

// Shows that the store does not hold its lock during a download: callers after loaded models must
// get them while another thread waits for the network.
TEST_F(StyleTTS2Test, TheStoreAnswersWhileABucketIsDownloading) {
  auto store = loadedStore();
  download::testing::HubGate gate;
  hub.pushFault("bert_fp16_t128", gate.fault());
  auto bucket = std::async(std::launch::async, [&] { return store->bertModel(100); });
  // Waits until the request has arrived at the hub, so the reads below really overlap with the
  // download.
  ASSERT_TRUE(gate.waitUntilReached());
  // The bucket stands still; the loaded models are handed out meanwhile.
  auto reads = std::async(std::launch::async, [&] { return store->textEncoder() && store->bertModel(57); });
  const bool answered = reads.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Opened before the assertions on purpose. A future from std::async waits in its destructor, so
  // leaving the test with the gate shut would block for good.
  gate.open();
  EXPECT_NE(bucket.get(), nullptr);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(reads.get());
  // Lengths 100 and 128 share the 128 bucket, so they give the same model.
  EXPECT_EQ(store->bertModel(128), store->bertModel(100));
}

// An unload() that returns while a download is held open is not undone by
// that download: the default set is not kept, and a bucket goes to the one
// request that asked for it, not into the unloaded store.
TEST_F(StyleTTS2Test, AnUnloadDuringADownloadIsNotUndone) {
  {
    StyleTTS2ModelStore store(std::nullopt, ml::MLComputeUnits::cpuOnly);
    download::testing::HubGate gate;
    hub.pushFault("decoder_upsample_fp16", gate.fault());
    auto loading = std::async(std::launch::async, [&] { store.loadIfNeeded(); });
    ASSERT_TRUE(gate.waitUntilReached());
    // Returns while the loading thread still waits at the gate, which puts the unload clearly
    // before the end of the load.
    store.unload();
    gate.open();
    // The load ends without an exception even though its result is dropped; the checks after it
    // show that no base model was kept.
    loading.get();
    EXPECT_EQ(styleFailure([&] { store.textEncoder(); }), StyleTTS2Error::notInitialized().what());
    EXPECT_EQ(styleFailure([&] { store.decoderUpsample(); }), StyleTTS2Error::notInitialized().what());
    store.loadIfNeeded();  // files on disk now: loads at once
    EXPECT_NE(store.textEncoder(), nullptr);
  }
  auto store = loadedStore();
  download::testing::HubGate gate;
  hub.pushFault("bert_fp16_t128", gate.fault());
  auto bucket = std::async(std::launch::async, [&] { return store->bertModel(100); });
  ASSERT_TRUE(gate.waitUntilReached());
  store->unload();
  gate.open();
  const auto model = bucket.get();
  // The thread that asked for the bucket still gets its model, although the store has been
  // unloaded meanwhile.
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(styleFailure([&] { store->textEncoder(); }), StyleTTS2Error::notInitialized().what());
  // A later request loads the bucket anew from its folder.
  const std::weak_ptr<ml::MLModel> handedOut = model;
  EXPECT_NE(store->bertModel(100), handedOut.lock());
}

// A cleanup() that returns while initialize() waits for a download stands,
// whether the models are coming down or, with the models already handed to
// the manager, the English lexicon.
TEST_F(StyleTTS2Test, ACleanupDuringInitializeIsNotUndone) {
  // The two files stop initialize() at different points: the first before the store is published,
  // the second between that step and the final one. Each is caught by a different generation
  // check.
  for (const char* held : {"decoder_upsample_fp16", "us_lexicon_cache.json"}) {
    SCOPED_TRACE(held);
    // A folder of its own for each round makes the held file download again; with a cached copy
    // the gate would not be reached.
    StyleTTS2Manager manager(root / "own" / held, ml::MLComputeUnits::cpuOnly);
    download::testing::HubGate gate;
    hub.pushFault(held, gate.fault());
    auto initializing = std::async(std::launch::async, [&] { manager.initialize(); });
    ASSERT_TRUE(gate.waitUntilReached());
    manager.cleanup();
    gate.open();
    // Returns normally: a cleanup in between is not an error for the thread that was initializing.
    initializing.get();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(styleFailure([&] { manager.synthesizeIpa("a", voice, 0.3f, 0.7f, 1); }),
              StyleTTS2Error::notInitialized().what());
    EXPECT_EQ(styleFailure([&] { manager.synthesizeText("hello", voice, 0.3f, 0.7f, 1); }),
              StyleTTS2Error::notInitialized().what());
    // The cleanup ends just the run it interrupted. A new call starts with the current generation
    // and completes.
    manager.initialize();
    EXPECT_FALSE(manager.synthesizeIpa("a", voice, 0.3f, 0.7f, 1).empty());
  }
}

// Follows numbers through the whole chain, with scripted models that record their inputs. The plan
// then shows what the host-side steps between the models did to the data.
TEST_F(StyleTTS2Test, PipelineArithmetic) {
  StyleTTS2Synthesizer synthesizer(loadedStore());
  auto& plan = styleTTS2Plan();
  const auto tokens = ids(5);
  auto wav = synthesizer.synthesize(tokens, mel(3), 3, 0.0f, 0.0f, 7);
  // The order of the stages. The later checks on ran[1] and ran[3] depend on bert and the sampler
  // standing at these places.
  EXPECT_EQ(plan.ran, (std::vector<std::string>{"text_encoder", "bert", "ref_encoder", "sampler", "duration_predictor",
                                                "fused_f0n_har_source", "decoder_pre", "decoder_upsample"}));
  EXPECT_EQ(plan.tokens, tokens);
  // Short input is padded to the base length of 57, and the attention mask marks the 5 real
  // tokens, hence its sum of 5.
  EXPECT_EQ(plan.bertT, 57);
  EXPECT_EQ(plan.attentionSum, 5.0f);
  EXPECT_EQ(plan.melFrames, 3);
  // Every token lasts two frames: F = 10, 600 samples a frame, 50 trimmed.
  EXPECT_EQ(plan.asrShape, (std::vector<int64_t>{1, 4, 10}));
  EXPECT_EQ(plan.enShape, (std::vector<int64_t>{1, 2, 10}));
  // 5 tokens of 2 frames are 10 frames, so 10 x 600 = 6000 samples come out before the tail of 50
  // is cut.
  ASSERT_EQ(wav.size(), 6000u - 50u);
  // The predictor's d (token j: [j, -j]) expanded and shifted one frame.
  EXPECT_EQ(std::vector<float>(plan.en.begin(), plan.en.begin() + 10),
            (std::vector<float>{0, 0, 0, 1, 1, 2, 2, 3, 3, 4}));
  // alpha = beta = 0: the reference style's halves go on unchanged.
  EXPECT_EQ(plan.ref, std::vector<float>(plan.refS.begin(), plan.refS.begin() + 128));
  EXPECT_EQ(plan.s, std::vector<float>(plan.refS.begin() + 128, plan.refS.end()));
  EXPECT_FLOAT_EQ(wav[0], plan.refS[0]);
  // The noise is the seed's: 256 then 1,024 draws.
  const auto noise = StyleTTS2NoiseSource(7).nextGaussianArray(1280);
  EXPECT_EQ(plan.noiseInit, std::vector<float>(noise.begin(), noise.begin() + 256));
  EXPECT_EQ(plan.noisesAux, std::vector<float>(noise.begin() + 256, noise.end()));

  // alpha = beta = 1: the sampler's style alone.
  synthesizer.synthesize(tokens, mel(3), 3, 1.0f, 1.0f, 0);
  std::vector<float> sPred(256);
  // The call above used seed 0, which the noise source replaces by this constant. The scripted
  // sampler returns its noise plus 1, which gives the expected style.
  const auto zeroSeed = StyleTTS2NoiseSource(0xDEADBEEFCAFEBABEULL).nextGaussianArray(256);
  for (size_t i = 0; i < 256; ++i) sPred[i] = 1.0f + zeroSeed[i];
  EXPECT_EQ(plan.ref, std::vector<float>(sPred.begin(), sPred.begin() + 128));
  EXPECT_EQ(plan.s, std::vector<float>(sPred.begin() + 128, sPred.end()));

  // Token lengths pick the base models or a bucket.
  const std::vector<std::pair<int64_t, std::string>> lengths = {{57, "bert"}, {58, "bert_t64"}, {128, "bert_t128"}, {129, "bert_t256"},
                                                                {256, "bert_t256"}};
  for (const auto& [n, bert] : lengths) {
    plan.ran.clear();
    synthesizer.synthesize(ids(n), mel(2), 2, 0.3f, 0.7f, 1);
    EXPECT_EQ(plan.ran[1], bert) << n;
    // The sampler must have the same length as bert. For "bert_t64" the part from position 4 is
    // "_t64", so "sampler_t64" is expected.
    EXPECT_EQ(plan.ran[3], bert == "bert" ? "sampler" : "sampler" + bert.substr(4)) << n;
  }
  plan.ran.clear();
  EXPECT_EQ(styleFailure([&] { synthesizer.synthesize(ids(257), mel(2), 2, 0.3f, 0.7f, 1); }),
            "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  // The length is checked before the first model runs, so input that is too long costs no
  // inference.
  EXPECT_TRUE(plan.ran.empty());

  // Tail trim: 51 samples leave one, 50 leave none.
  plan.frames = 1;
  plan.waveformPerFrame = 51;
  EXPECT_EQ(synthesizer.synthesize(ids(1), mel(1), 1, 0.3f, 0.7f, 1).size(), 1u);
  plan.waveformPerFrame = 50;
  EXPECT_TRUE(synthesizer.synthesize(ids(1), mel(1), 1, 0.3f, 0.7f, 1).empty());
}

// Each case breaks one stage and expects an error that names it, together with the shape or count
// found.
TEST_F(StyleTTS2Test, PipelineFailures) {
  auto store = loadedStore();
  StyleTTS2Synthesizer synthesizer(store);
  auto& plan = styleTTS2Plan();
  EXPECT_EQ(styleFailure([&] { synthesizer.synthesize({}, mel(2), 2, 0.3f, 0.7f, 1); }),
            "StyleTTS2 tokens tensor shape mismatch: expected 1 to 256 ids, got 0");
  // Three frames need 80 x 3 = 240 values, but the list holds 160, enough for two.
  EXPECT_EQ(styleFailure([&] { synthesizer.synthesize(ids(3), mel(2), 3, 0.3f, 0.7f, 1); }),
            "StyleTTS2 ref_encoder tensor shape mismatch: expected 80 x 3 values, got count=160");
  plan.bertOneOutput = true;
  EXPECT_EQ(styleFailure([&] { synthesizer.synthesize(ids(3), mel(2), 2, 0.3f, 0.7f, 1); }),
            "StyleTTS2 bert inference failed: expected 2 outputs, got 1");
  // Switched back before the next case, or the missing output would be reported again and hide the
  // rank check.
  plan.bertOneOutput = false;
  plan.dEnRank2 = true;
  EXPECT_EQ(styleFailure([&] { synthesizer.synthesize(ids(3), mel(2), 2, 0.3f, 0.7f, 1); }),
            "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [3, 57]");
  plan.dEnRank2 = false;
  // The synthesizer shares this store and asks it for models on each call, so an unload takes
  // effect without the synthesizer being told.
  store->unload();
  EXPECT_EQ(styleFailure([&] { synthesizer.synthesize(ids(3), mel(2), 2, 0.3f, 0.7f, 1); }),
            StyleTTS2Error::notInitialized().what());
}

// Takes one manager through its life: refused calls, initialization, the ways of speaking, bad
// input, cleanup and a second start.
TEST_F(StyleTTS2Test, ManagerSpeaksTextIpaAndTokens) {
  StyleTTS2Manager manager(std::nullopt, ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(styleFailure([&] { manager.synthesizeText("Hello", voice, 0.3f, 0.7f, 1); }),
            "StyleTTS2 manager has not been initialized. Call initialize() first.");
  EXPECT_EQ(styleFailure([&] { manager.referenceMel(voice); }), StyleTTS2Error::notInitialized().what());
  voxlet::testing::CategoryLog log("StyleTTS2Manager");
  manager.initialize();
  // The second call finds the synthesizer in place and returns at once.
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_TRUE(log.contains("Loaded Misaki lexicon cache: 2 lower entries, 2 case-sensitive entries"));
  EXPECT_TRUE(log.contains("StyleTTS2 ready (compute units: cpuOnly)"));

  auto& plan = styleTTS2Plan();
  auto audio = manager.synthesizeText("Hello world, zebra.", voice, 0.3f, 0.7f, 3);
  // "Hello" is found under its lowercase form, and the lexicon's "O" becomes two phonemes. "zebra"
  // is not in the lexicon and comes from the model, and punctuation is set off by spaces.
  EXPECT_EQ(plan.tokens, StyleTTS2TextCleaner::encode("həloʊ wɜɹld , zɛbɹæ .", true));
  // Counts the leading pad as a token: each id lasts 2 frames of 600 samples, less the trimmed 50.
  EXPECT_EQ(audio.size(), plan.tokens.size() * 2 * 600 - 50);
  EXPECT_EQ(plan.melFrames, 4800 / 300 + 1);

  // A voice's mel computed once serves the token overload.
  const auto voiceMel = manager.referenceMel(voice);
  EXPECT_EQ(voiceMel.frames, 17);
  // Equal ids, mel, weights and seed must give equal samples, so the whole list is compared
  // without a tolerance. The phoneme call below reaches the same result from one stage earlier.
  EXPECT_EQ(manager.synthesizeTokens(plan.tokens, voiceMel.mel, voiceMel.frames, 0.3f, 0.7f, 3), audio);
  EXPECT_EQ(manager.synthesizeIpa("həloʊ wɜɹld , zɛbɹæ .", voice, 0.3f, 0.7f, 3), audio);
  // Token ids pass through as given, without an added pad: 2 x 2 x 600 - 50 = 2350 samples.
  EXPECT_EQ(manager.synthesizeTokens({5, 6}, voice, 0.3f, 0.7f, 3).size(), 2u * 2 * 600 - 50);
  EXPECT_EQ(plan.tokens, (std::vector<int32_t>{5, 6}));

  // An empty text is the pad id alone.
  manager.synthesizeText("", voice, 0.3f, 0.7f, 3);
  EXPECT_EQ(plan.tokens, (std::vector<int32_t>{0}));

  // Long text: chunks of at most 255 phoneme characters, each with the same seed.
  std::string text;
  // A sentence comes to about 14 phoneme characters with its spaces, so 30 of them make roughly
  // 420, more than one chunk may hold.
  for (int i = 0; i < 30; ++i) text += "Hello world. ";
  plan.ran.clear();
  auto longAudio = manager.synthesizeText(text, voice, 0.3f, 0.7f, 7);
  // The text encoder runs once per chunk, so its count is the number of chunks. The reference
  // encoder runs as often, although the mel it receives is computed just once.
  const auto encoders = std::count(plan.ran.begin(), plan.ran.end(), "text_encoder");
  EXPECT_GE(encoders, 2);
  EXPECT_EQ(std::count(plan.ran.begin(), plan.ran.end(), "ref_encoder"), encoders);
  // The plan keeps the noise of the last chunk. That it equals the first draws of seed 7 shows
  // that the stream starts over and does not run on from chunk to chunk.
  const auto noise = StyleTTS2Synthesizer::diffusionNoise(7);
  EXPECT_EQ(plan.noiseInit, std::vector<float>(noise.begin(), noise.begin() + 256));
  EXPECT_GT(longAudio.size(), audio.size());

  std::ofstream(root / "noise.wav") << "not audio at all";
  EXPECT_EQ(styleFailure([&] { manager.synthesizeText("Hello", root / "noise.wav", 0.3f, 0.7f, 1); })
                .find("StyleTTS2 reference audio could not be loaded: "),
            0u);
  EXPECT_EQ(styleFailure([&] { manager.referenceMel(root / "missing.wav"); }).find("StyleTTS2 reference audio could not be loaded: "),
            0u);
  // Neither the lexicon nor the phoneme model has anything for these letters. Text without a
  // single resolved word is an error, unlike the empty text above.
  EXPECT_EQ(styleFailure([&] { manager.synthesizeText("\u00C9\u00C9", voice, 0.3f, 0.7f, 1); }),
            "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='\u00C9\u00C9')");

  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(styleFailure([&] { manager.synthesizeIpa("a", voice, 0.3f, 0.7f, 1); }), StyleTTS2Error::notInitialized().what());
  // A cleaned-up manager can be started again and is not used up.
  manager.initialize();
  EXPECT_FALSE(manager.synthesizeIpa("a", voice, 0.3f, 0.7f, 1).empty());
}

// Checks that a caller's folder is enough by itself: models, phoneme model and lexicon are placed
// there, and the speech made from it is right.
TEST_F(StyleTTS2Test, ACustomFolderHoldsTheWholeFrontEnd) {
  const auto custom = root / "custom";
  auto manager = StyleTTS2Manager::downloadAndCreate(custom, ml::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(std::filesystem::exists(custom / "styletts2" / "bert_fp16.mlmodelc"));
  EXPECT_TRUE(std::filesystem::exists(custom / "kokoro" / "G2PEncoder.mlmodelc"));
  EXPECT_TRUE(std::filesystem::exists(custom / "kokoro" / "us_lexicon_cache.json"));
  // Nothing of the front end in the default cache: the model reads the custom folder.
  EXPECT_FALSE(std::filesystem::exists(modelsRoot / "kokoro" / "g2p_vocab.json"));
  EXPECT_FALSE(std::filesystem::exists(modelsRoot / "kokoro" / "us_lexicon_cache.json"));
  // One word from each source: "hello" needs the lexicon in the custom folder, "zebra" the phoneme
  // model there.
  manager->synthesizeText("hello zebra", voice, 0.3f, 0.7f, 1);
  EXPECT_EQ(styleTTS2Plan().tokens, StyleTTS2TextCleaner::encode("həloʊ zɛbɹæ", true));
}

TEST_F(StyleTTS2Test, AnUnreadableLexiconLeavesTheModelOnly) {
  std::filesystem::create_directories(modelsRoot / "kokoro");
  // Placed before initialize() so that the downloader finds a file and does not fetch a good one;
  // the load then fails while parsing.
  std::ofstream(modelsRoot / "kokoro" / "us_lexicon_cache.json") << "{ not json";
  voxlet::testing::CategoryLog log("StyleTTS2Manager");
  StyleTTS2Manager manager(std::nullopt, ml::MLComputeUnits::cpuOnly);
  manager.initialize();
  EXPECT_TRUE(log.contains("Lexicon cache load failed ("));
  manager.synthesizeText("hello", voice, 0.3f, 0.7f, 1);
  // Spelled letter by letter by the scripted model. The lexicon would have given the "həloʊ" seen
  // in the other tests, so this shows which path was taken.
  EXPECT_EQ(styleTTS2Plan().tokens, StyleTTS2TextCleaner::encode("hɛllɑ", true));
}

}  // namespace styletts2_manager_test
}  // namespace voxlet::tts
