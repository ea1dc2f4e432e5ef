/*
 * Runs the manager, the downloader and the model store against a test hub, with small test models
 * in place of real downloads. SetUp() publishes a repository on the hub and writes a prompt
 * recording, and each test then works in a cache folder under its own root. Counting hub requests
 * before and after a step shows whether it downloaded anything. The plan object is shared by the
 * whole process, so it is reset before each test.
 */
#include "voxlet/tts/luxtts/luxtts_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "voxlet/repo.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/tts/testing/luxtts_test_models.h"

namespace voxlet::tts {
namespace luxtts_manager_test {

const std::string kRepo = "Voxworks/luxtts-coreml";
// A reference, not a copy: assigning to it changes the object that the test models share.
testing::LuxTtsPlan& plan = testing::luxTtsPlan();

// The token table: the pad and every scalar of the phonemes the tests speak.
std::string tokenTable() {
  // Each line is a symbol, a tab and an id. The pad takes 0 and the rest count up from 1, so the
  // space is 1, the comma 2 and the full stop 3.
  std::string table = "_\t0\n";
  int id = 1;
  for (const char* s : {" ", ",", ".", "!", "?", ";", ":", "ˈ", "ˌ", "ː", "a", "b", "d", "e", "f", "h", "i", "k", "l",
                        "m", "n", "o", "p", "s", "t", "u", "v", "w", "z", "æ", "ð", "ŋ", "ɐ", "ɑ", "ɔ", "ə", "ɚ", "ɛ",
                        "ɜ", "ɡ", "ɪ", "ɹ", "ɾ", "ʃ", "ʊ", "ʌ", "θ", "ᵻ", "j", "ɒ", "ʒ", "ɬ", "x", "r", "g", "y",
                        "c", "j̃"})
    table += std::string(s) + "\t" + std::to_string(id++) + "\n";
  return table;
}

class LuxTtsManagerTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    // Clears the call counts and settings an earlier test may have left in the shared plan.
    plan = testing::LuxTtsPlan{};
    const auto staging = root / "staging";
    testing::writeLuxTtsRepo(staging, tokenTable());
    voxlet::testing::publishFolder(hub, kRepo, staging);
    prompt = root / "prompt.wav";
    // One second at 48 kHz, filled with a 150 Hz sine at 0.3 of full scale.
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 150.0 * i / 48000.0));
    const auto wav = AudioWAV::data(samples, 48000, false);
    std::ofstream(prompt, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                  static_cast<std::streamsize>(wav.size()));
  }
  std::filesystem::path repoFolder(const std::filesystem::path& base) const {
    return base / Repo(Repo::luxtts).folderName();
  }
  // Equal counts before and after a step mean that it fetched nothing.
  size_t hubRequests() const { return hub.requestsTo("/").size(); }
  std::filesystem::path prompt;
};

TEST_F(LuxTtsManagerTest, DownloadsOnceThenSpeaksTextInThePromptsVoice) {
  const auto base = root / "cache";
  voxlet::testing::CategoryLog log("LuxTtsManager");
  auto manager = LuxTtsManager::downloadAndCreate(base, "gpu", ml::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(manager->isAvailable());
  EXPECT_TRUE(log.contains("LuxTTS ready (variant: gpu)"));
  for (const auto& f : ModelNames::LuxTts::requiredFiles(std::string("gpu")))
    EXPECT_TRUE(std::filesystem::exists(repoFolder(base) / f)) << f;
  const size_t requests = hubRequests();
  manager->initialize();  // already ready: nothing happens
  EXPECT_EQ(hubRequests(), requests);
  // Loading the models must not run them, so the encoder has seen no call yet.
  EXPECT_EQ(plan.encoderCalls, 0);

  const auto a = manager->synthesize("Read the text aloud, please.", prompt, "Hello there, said the host.", 1.0f, 5);
  EXPECT_EQ(a.sampleRate, 48000);
  EXPECT_EQ(a.promptFrames, 94);
  EXPECT_GT(a.generatedFrames, 1);
  // One frame fewer than generated, at 512 samples each: 63 frames would give 62 × 512 = 31744
  // samples, about two thirds of a second.
  EXPECT_EQ(a.samples.size(), static_cast<size_t>((a.generatedFrames - 1) * 512));
  // The same input and seed must give an identical result, samples included.
  EXPECT_EQ(a, manager->synthesize("Read the text aloud, please.", prompt, "Hello there, said the host.", 1.0f, 5));
  // Phonemes and token ids go the same road.
  const auto g2p = manager->englishG2p();
  // synthesize() makes the same phonemes from the same two texts, so entering one stage later must
  // not change the result.
  const auto viaPhonemes = manager->synthesizePhonemes(g2p->phonemize("Read the text aloud, please."), prompt,
                                                       g2p->phonemize("Hello there, said the host."), 1.0f, 5);
  EXPECT_EQ(viaPhonemes, a);
  const auto ids = manager->synthesizeTokenIds({3, 4, 5, 6}, prompt, {7, 8, 9, 10, 11, 12}, 1.0f, 5);
  EXPECT_EQ(ids.generatedFrames, 63);  // ceil(94 / 6 × 4)
}

TEST_F(LuxTtsManagerTest, NothingSpeaksBeforeInitializeOrAfterCleanup) {
  LuxTtsManager manager(root / "cache", "gpu", ml::MLComputeUnits::cpuOnly);
  // Returns the kind of error a call throws. downloadFailed marks a call that did not throw, since
  // none of the checks below expects that kind.
  auto kind = [&](auto&& call) {
    try {
      call();
    } catch (const LuxTtsError& e) {
      return e.kind();
    }
    return LuxTtsError::Kind::downloadFailed;
  };
  using K = LuxTtsError::Kind;
  EXPECT_EQ(kind([&] { manager.synthesize("hi", prompt, "hi"); }), K::notInitialized);
  EXPECT_EQ(kind([&] { manager.synthesizePhonemes("hi", prompt, "hi"); }), K::notInitialized);
  // The missing synthesizer is noticed before the prompt file is opened, so the error is about
  // initialisation and not about audio.
  EXPECT_EQ(kind([&] { manager.synthesizeTokenIds({1}, prompt, {1}); }), K::notInitialized);
  // The front end needs no models and outlives them.
  const auto g2p = manager.englishG2p();
  // The front end was built from the local bundle, without asking the hub.
  EXPECT_EQ(hubRequests(), 0u);
  manager.initialize();
  // The pointer is compared, not the contents: initialising must keep the front end already built,
  // and so must the cleanup below.
  EXPECT_EQ(manager.englishG2p(), g2p);
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(manager.englishG2p(), g2p);
  EXPECT_EQ(kind([&] { manager.synthesize("hi", prompt, "hi"); }), K::notInitialized);
  const size_t requests = hubRequests();
  manager.initialize();  // loads again from the cache, no download
  EXPECT_EQ(hubRequests(), requests);
  EXPECT_TRUE(manager.isAvailable());
}

TEST_F(LuxTtsManagerTest, SeedsPromptsAndTranscripts) {
  LuxTtsManager manager(root / "cache", "gpu", ml::MLComputeUnits::cpuOnly);
  manager.initialize();
  const auto a = manager.synthesizeTokenIds({3, 4, 5}, prompt, {7, 8, 9, 10}, 1.0f, 1);
  // The stand-in flow ends on the text condition whatever the noise, so the
  // seed shows only through the velocity the decoder was given: equal seeds
  // give equal results, and seed 0 stands for its documented constant.
  EXPECT_EQ(a, manager.synthesizeTokenIds({3, 4, 5}, prompt, {7, 8, 9, 10}, 1.0f, 1));
  EXPECT_EQ(manager.synthesizeTokenIds({3, 4, 5}, prompt, {7, 8, 9, 10}, 1.0f, 0),
            manager.synthesizeTokenIds({3, 4, 5}, prompt, {7, 8, 9, 10}, 1.0f, 0xDEADBEEFCAFEBABEULL));

  const auto bad = root / "not-audio.wav";
  std::ofstream(bad) << "this is not a sound file";
  try {
    // The reader's own exception must come out as a prompt error that still names the file.
    manager.synthesizeTokenIds({3}, bad, {4}, 1.0f, 1);
    ADD_FAILURE();
  } catch (const LuxTtsError& e) {
    EXPECT_EQ(e.kind(), LuxTtsError::Kind::invalidPromptAudio);
    EXPECT_EQ(std::string(e.what()).rfind("LuxTTS prompt audio invalid: cannot load " + bad.string() + ": ", 0), 0u)
        << e.what();
  }
  try {
    // The token table has "a" and "b" but no "Ж", so the text yields ids and the prompt yields
    // none. The message has to blame the prompt.
    manager.synthesizePhonemes("ab", prompt, "ЖЖЖ", 1.0f, 1);
    ADD_FAILURE();
  } catch (const LuxTtsError& e) {
    EXPECT_STREQ(e.what(), "LuxTTS tokenizer failure: prompt produced no tokens");
  }
}

// Adds nothing to the fixture; it groups the tests that address the downloader and the store
// directly.
class LuxTtsStoreTest : public LuxTtsManagerTest {};

TEST_F(LuxTtsStoreTest, CacheFoundOrFetchedAgainWhenIncomplete) {
  const auto base = root / "cache";
  // The cache is empty, so this call must fetch. Its request count is the base for the check that
  // a second call fetches nothing.
  LuxTtsResourceDownloader::ensureModels(base, "gpu");
  const size_t afterFirst = hubRequests();
  ASSERT_GT(afterFirst, 0u);
  {
    voxlet::testing::CategoryLog log("LuxTtsResourceDownloader");
    EXPECT_EQ(LuxTtsResourceDownloader::ensureModels(base, "gpu"), repoFolder(base));
    EXPECT_EQ(hubRequests(), afterFirst);
    EXPECT_TRUE(log.contains("LuxTTS assets found in cache at " + repoFolder(base).string()));
  }
  // A missing file the engine never reads still brings the download back.
  std::filesystem::remove(repoFolder(base) / "config.json");
  LuxTtsResourceDownloader::ensureModels(base, "gpu");
  EXPECT_TRUE(std::filesystem::exists(repoFolder(base) / "config.json"));
  // An interrupted download: the vocoder folder is there, unfinished.
  for (const auto& broken : {std::string("coremldata.bin"), std::string("")}) {
    const auto vocoder = repoFolder(base) / "vocoder" / "Vocoder555.mlmodelc";
    if (!broken.empty())
      std::filesystem::remove(vocoder / broken);
    else
      std::ofstream(vocoder / "weights.bin.partial") << "half";
    // Counted after the damage is done, so any increase comes from the repair.
    const size_t before = hubRequests();
    LuxTtsResourceDownloader::ensureModels(base, "gpu");
    EXPECT_GT(hubRequests(), before);
    EXPECT_TRUE(std::filesystem::exists(vocoder / "coremldata.bin"));
    // A new store has nothing in memory, so it has to read the repaired folder from disk.
    LuxTtsModelStore store(base, "gpu", std::nullopt);
    store.loadIfNeeded();
    EXPECT_NE(store.vocoder(555), nullptr);
    // Clears what the second pass wrote. When there is no such file, remove() returns false and
    // does not throw.
    std::filesystem::remove(vocoder / "weights.bin.partial");
  }
}

TEST_F(LuxTtsStoreTest, LoadsVariantsVocodersAndUnloads) {
  const auto base = root / "cache";
  LuxTtsModelStore store(base, "gpu", std::nullopt);
  // Nothing has been loaded yet, so the store cannot serve a vocoder. After loadIfNeeded() it can,
  // even once unloaded, as checked further down.
  EXPECT_THROW(store.vocoder(282), LuxTtsError);
  // The variant picks the compute units: "gpu" the GPU, "ane" the Neural Engine. The vocoder stays
  // on the GPU even under "ane", unless an override is given, which then applies to it as well.
  EXPECT_EQ(store.variantComputeUnits(), ml::MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(LuxTtsModelStore(base, "ane", std::nullopt).variantComputeUnits(), ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(LuxTtsModelStore(base, "ane", std::nullopt).vocoderComputeUnits(), ml::MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(LuxTtsModelStore(base, "ane", ml::MLComputeUnits::cpuOnly).vocoderComputeUnits(),
            ml::MLComputeUnits::cpuOnly);
  store.loadIfNeeded();
  EXPECT_EQ(store.textEncoder()->configuration().computeUnits, ml::MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(store.tokenizer()->padId(), 0);
  const auto other = store.vocoder(999);
  // The same size asked for twice must give the same object, not a second load.
  EXPECT_EQ(other, store.vocoder(999));
  EXPECT_NE(other, store.vocoder(555));  // cached per bucket value
  store.unload();
  try {
    store.textEncoder();
    ADD_FAILURE();
  } catch (const LuxTtsError& e) {
    EXPECT_STREQ(e.what(), "LuxTTS is not initialized. Call initialize() first.");
  }
  EXPECT_NE(store.vocoder(282), nullptr);  // the folder is still known
  // Damages one model on disk. A store created afterwards has to report it by its path inside the
  // repository.
  std::filesystem::remove_all(repoFolder(base) / "gpu" / "FmDecoder.mlmodelc" / "metadata.json");
  LuxTtsModelStore broken(base, "gpu", std::nullopt);
  try {
    broken.loadIfNeeded();
    ADD_FAILURE();
  } catch (const LuxTtsError& e) {
    EXPECT_EQ(e.kind(), LuxTtsError::Kind::corruptedModel);
    EXPECT_EQ(std::string(e.what()).rfind("LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ", 0), 0u) << e.what();
  }
  EXPECT_NE(broken.textEncoder(), nullptr);  // what loaded before the failure stays
}

TEST_F(LuxTtsStoreTest, DownloadFailuresAreReported) {
  // With one required file gone from the hub, the download cannot complete.
  hub.removeFile(kRepo, "main", "tokens.txt");
  LuxTtsManager manager(root / "cache", "gpu", std::nullopt);
  try {
    manager.initialize();
    ADD_FAILURE();
  } catch (const LuxTtsError& e) {
    EXPECT_EQ(e.kind(), LuxTtsError::Kind::downloadFailed);
    EXPECT_EQ(std::string(e.what()).rfind("LuxTTS model download failed: ", 0), 0u);
  }
  // initialize() publishes the store and synthesizer after loading succeeds, so a failed download
  // leaves the manager as it was.
  EXPECT_FALSE(manager.isAvailable());
}

}  // namespace luxtts_manager_test
}  // namespace voxlet::tts
