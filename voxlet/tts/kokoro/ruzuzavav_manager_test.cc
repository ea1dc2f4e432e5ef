#include "voxlet/tts/kokoro/ruzuzavav_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/kokoro/ruzuzavav_test_support.h"
#include "voxlet/tts/testing/g2p_test_models.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts::kokoro {
namespace {

using testing::kindOf;
using testing::messageOf;

namespace fs = std::filesystem;
using Kind = RuzuzaVavError::Kind;

// Managers over scripted stage models written into a caller's models folder.
class RuzuzaVavManagerTest : public tts::testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    models = root / "models";
    chain.writeRepository(models / "kokoro-82m-coreml/ANE", "kokoro-manager-test-",
                          {"af_heart", "ef_dora", "ff_siwis", "af_bella"});
  }
  std::unique_ptr<RuzuzaVavManager> make(RuzuzaVavVariant variant, std::optional<std::string> voice = std::nullopt) {
    return std::make_unique<RuzuzaVavManager>(variant, voice, models, RuzuzaVavComputeUnits::cpuOnly());
  }
  fs::path models;
  testing::ScriptedChain chain;
};

TEST_F(RuzuzaVavManagerTest, PhonemesToSpeech) {
  auto manager = make(RuzuzaVavVariant::spanish);
  EXPECT_EQ(manager->defaultVoice(), "ef_dora");
  EXPECT_FALSE(manager->isAvailable());
  EXPECT_TRUE(hub.server().requests().empty());

  auto result = manager->synthesizeFromPhonemesDetailed("abc");
  EXPECT_TRUE(manager->isAvailable());
  EXPECT_EQ(result.inputIds, (std::vector<int32_t>{0, 1, 2, 3, 0}));
  EXPECT_FALSE(result.normalizedText);
  EXPECT_EQ(result.phonemes, "abc");
  EXPECT_EQ(result.samples, (std::vector<float>{0.5f, -0.5f, 0.25f, 0}));
  const auto wav = manager->synthesizeFromPhonemes("abc", std::string("af_bella"), 1.2f);
  ASSERT_EQ(wav.size(), 44u + 8u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 24000);

  // 511 scalars: refused before the chain runs.
  chain.ran.clear();
  EXPECT_EQ(kindOf([&] { manager->synthesizeFromPhonemes(std::string(511, 'a')); }), Kind::phonemeSequenceTooLong);
  EXPECT_TRUE(chain.ran.empty());

  // A voice no repository holds fails at the next synthesis, not in the setter.
  manager->setDefaultVoice("zz_nobody");
  EXPECT_EQ(kindOf([&] { manager->synthesizeFromPhonemes("abc"); }), Kind::voiceNotFound);
}

TEST_F(RuzuzaVavManagerTest, CleanupDuringASynthesisDoesNotBreakIt) {
  auto manager = make(RuzuzaVavVariant::spanish);
  manager->initialize(std::vector<std::string>{"af_bella"});
  ASSERT_TRUE(manager->isAvailable());
  int cleanups = 0;
  chain.during = [&](RuzuzaVavStage stage) {
    if (stage == RuzuzaVavStage::albert || stage == RuzuzaVavStage::vocoder) {
      manager->cleanup();
      ++cleanups;
    }
  };
  auto result = manager->synthesizeFromPhonemesDetailed("hello");
  EXPECT_EQ(cleanups, 2);
  EXPECT_EQ(chain.ran.size(), 7u);
  EXPECT_EQ(result.samples.size(), 4u);
  EXPECT_FALSE(manager->isAvailable());
  chain.during = nullptr;
  manager->synthesizeFromPhonemes("hello");  // loads again
  EXPECT_TRUE(manager->isAvailable());
}

TEST_F(RuzuzaVavManagerTest, FrontEndResolution) {
  // Japanese: text made of phoneme scalars is taken as it is.
  auto japanese = make(RuzuzaVavVariant::japanese);
  EXPECT_EQ(japanese->resolveFrontend("koɲɲiʨiwa"), (std::pair<std::optional<std::string>, std::string>{
                                                        std::nullopt, "koɲɲiʨiwa"}));
  struct Case {
    const char* text;
    bool ipa;
  };
  for (auto c : {Case{"ab c", true}, Case{"«ʃə»—…", true}, Case{"ab1", false}, Case{"a\nb", false},
                 Case{"こんにちは", false}, Case{"θˈɛ", true}})
    EXPECT_EQ(RuzuzaVavManager::looksLikePrecomputedJapaneseIPA(c.text), c.ipa) << c.text;

  // Spanish: punctuation only yields no letters; the message quotes the input.
  auto spanish = make(RuzuzaVavVariant::spanish);
  EXPECT_EQ(messageOf([&] { spanish->phonemes("¡¿...?!"); }),
            "RuzuzaVav input processing failed: G2P produced no phonemes for '¡¿...?!'.");
  auto [normalized, phonemes] = spanish->resolveFrontend("hola");
  EXPECT_TRUE(normalized);
  EXPECT_FALSE(phonemes.empty());

  // Front-ends of another variant are refused.
  EXPECT_EQ(messageOf([&] { spanish->store()->mandarinG2PPipeline(); }),
            "RuzuzaVav input processing failed: Mandarin G2P requested on a non-mandarin store");
  EXPECT_EQ(messageOf([&] { spanish->store()->japaneseG2PPipeline(); }),
            "RuzuzaVav input processing failed: Japanese G2P requested on a non-japanese store");
  EXPECT_EQ(messageOf([&] { spanish->store()->frenchG2PPipeline(); }),
            "RuzuzaVav input processing failed: French G2P requested on a non-french store");
  RuzuzaVavModelStore mandarin(models, RuzuzaVavComputeUnits::cpuOnly(), RuzuzaVavVariant::mandarin);
  EXPECT_EQ(messageOf([&] { mandarin.mandarinG2PPipeline(); }),
            "RuzuzaVav model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
  EXPECT_EQ(messageOf([&] { mandarin.voicePack("zf_001"); }),
            "RuzuzaVav model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
}

// The English front end hands the grammar's reading to the phonemizer: a
// decade, not a count of seconds, and "an" only before a vowel sound.
TEST_F(RuzuzaVavManagerTest, EnglishFrontEndReadsDecadesAndArticles) {
  tts::testing::writeLetterG2P(kokoroFolder());
  auto english = make(RuzuzaVavVariant::english);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Back in the 1990s.", "Back in the nineteen nineties."},
      {"It's a 8 hour trip with a euro coin.", "It's an eight hour trip with a euro coin."},
  };
  for (const auto& [text, spoken] : cases) {
    auto [normalized, phonemes] = english->resolveFrontend(text);
    EXPECT_EQ(normalized, spoken) << text;
  }
}

TEST_F(RuzuzaVavManagerTest, SpanishLexiconRetriesAfterAPause) {
  RuzuzaVavModelStore store(models, RuzuzaVavComputeUnits::cpuOnly(), RuzuzaVavVariant::spanish);
  auto now = RuzuzaVavModelStore::Clock::now();
  store.setClockForTesting([&] { return now; });
  voxlet::testing::CategoryLog log("RuzuzaVavModelStore");
  EXPECT_TRUE(store.spanishLexicon().lower.empty());  // not on the hub
  EXPECT_EQ(log.messages().size(), 1u);
  now += std::chrono::seconds(299);
  EXPECT_TRUE(store.spanishLexicon().lower.empty());
  EXPECT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(hub.requestsTo("es_lexicon_cache.json").size(), 1u);
  hub.addFile("Voxworks/kokoro-82m-coreml", "main", "es_lexicon_cache.json",
              R"({"lower": {"hola": ["ˈo", "l", "a"]}, "caseSensitive": {}})");
  now += std::chrono::seconds(1);
  EXPECT_EQ(store.spanishLexicon().lower.size(), 1u);
}

TEST_F(RuzuzaVavManagerTest, StoreLoadsOnceAndKeepsNothingOfAFailure) {
  RuzuzaVavModelStore store(models, RuzuzaVavComputeUnits::cpuOnly(), RuzuzaVavVariant::english);
  voxlet::testing::CategoryLog log("RuzuzaVavModelStore");
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
  const auto lines = log.messages().size();
  EXPECT_TRUE(log.contains("Loaded vocab (26 entries)"));
  store.loadIfNeeded();
  EXPECT_EQ(log.messages().size(), lines);
  auto pack = store.voicePack("af_bella");
  EXPECT_EQ(store.voicePack("af_bella"), pack);

  store.cleanup();
  fs::remove(models / "kokoro-82m-coreml/ANE/vocab.json");
  EXPECT_ANY_THROW(store.loadIfNeeded());  // the hub has no vocabulary either
  EXPECT_FALSE(store.isLoaded());
  EXPECT_TRUE(store.models()->empty());
}

TEST_F(RuzuzaVavManagerTest, TheStoreAnswersWhileAVoiceIsDownloading) {
  RuzuzaVavModelStore store(models, RuzuzaVavComputeUnits::cpuOnly(), RuzuzaVavVariant::english);
  store.loadIfNeeded();
  std::vector<float> values(RuzuzaVavVoicePack::kElementCount, 0.25f);
  hub.addFile("Voxworks/kokoro-82m-coreml", "main", "ANE/am_slow.bin", RuzuzaVavVoicePack(values).binaryData());
  download::testing::HubGate gate;
  hub.pushFault("am_slow.bin", gate.fault());
  auto voice = std::async(std::launch::async, [&] { return store.voicePack("am_slow"); });
  ASSERT_TRUE(gate.waitUntilReached());
  // The voice stands still; what is loaded is handed out meanwhile.
  auto reads = std::async(std::launch::async, [&] {
    return store.isLoaded() && store.vocab().has_value() && store.voicePack("af_bella") != nullptr;
  });
  const bool answered = reads.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  gate.open();
  const auto slow = voice.get();
  ASSERT_NE(slow, nullptr);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(reads.get());
  EXPECT_EQ(store.voicePack("am_slow"), slow);
}

// A cleanup() that returns while a download is held open leaves the store
// empty: what the download brings serves the request that asked for it and
// is then released, not kept behind the cleanup's back.
TEST_F(RuzuzaVavManagerTest, ACleanupDuringAModelDownloadIsNotUndone) {
  chain.writeRepository(root / "published" / "ANE", "kokoro-published-", {"af_heart"});
  voxlet::testing::publishFolder(hub, "Voxworks/kokoro-82m-coreml", root / "published");
  RuzuzaVavModelStore store(root / "fresh", RuzuzaVavComputeUnits::cpuOnly(), RuzuzaVavVariant::english);
  voxlet::testing::CategoryLog log("RuzuzaVavModelStore");
  download::testing::HubGate gate;
  hub.pushFault("vocab.json", gate.fault());
  auto taking = std::async(std::launch::async, [&] { return store.resourcesForSynthesis("af_heart"); });
  ASSERT_TRUE(gate.waitUntilReached());
  store.cleanup();
  gate.open();
  auto resources = taking.get();

  // The synthesis that asked has everything it needs...
  ASSERT_NE(resources.models, nullptr);
  EXPECT_EQ(resources.models->size(), 7u);
  ASSERT_NE(resources.vocab, nullptr);
  ASSERT_NE(resources.voicePack, nullptr);
  // ...and the store holds none of it.
  EXPECT_FALSE(store.isLoaded());
  EXPECT_TRUE(store.models()->empty());
  EXPECT_FALSE(store.repoDirectory());
  EXPECT_EQ(messageOf([&] { store.voicePack("af_heart"); }),
            "RuzuzaVav model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
  const std::weak_ptr<const RuzuzaVavModels> models = resources.models;
  resources = {};
  EXPECT_TRUE(models.expired());
  const auto messages = log.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Loaded vocab (26 entries)"), 1);
}

// A cleanup while the voice comes down, after the models were loaded: the
// request goes on with what it has instead of loading everything again.
TEST_F(RuzuzaVavManagerTest, ACleanupWhileTheVoiceDownloadsCostsNoSecondLoad) {
  RuzuzaVavModelStore store(models, RuzuzaVavComputeUnits::cpuOnly(), RuzuzaVavVariant::english);
  std::vector<float> values(RuzuzaVavVoicePack::kElementCount, 0.25f);
  hub.addFile("Voxworks/kokoro-82m-coreml", "main", "ANE/am_slow.bin", RuzuzaVavVoicePack(values).binaryData());
  voxlet::testing::CategoryLog log("RuzuzaVavModelStore");
  download::testing::HubGate gate;
  hub.pushFault("am_slow.bin", gate.fault());
  auto taking = std::async(std::launch::async, [&] { return store.resourcesForSynthesis("am_slow"); });
  ASSERT_TRUE(gate.waitUntilReached());
  store.cleanup();
  gate.open();
  const auto resources = taking.get();
  ASSERT_NE(resources.voicePack, nullptr);
  EXPECT_EQ(resources.models->size(), 7u);
  const auto loads = [&] {
    const auto messages = log.messages();
    return std::count(messages.begin(), messages.end(), "Loaded vocab (26 entries)");
  };
  EXPECT_EQ(loads(), 1);
  EXPECT_FALSE(store.isLoaded());
  // The voice was not kept either: once loaded again, the store reads it anew.
  store.loadIfNeeded();
  EXPECT_EQ(loads(), 2);
  EXPECT_NE(store.voicePack("am_slow"), resources.voicePack);
}

TEST_F(RuzuzaVavManagerTest, ACleanupDuringAFrontEndDownloadIsNotUndone) {
  hub.addFile("Voxworks/kokoro-82m-coreml", "main", "es_lexicon_cache.json",
              R"({"lower": {"hola": ["ˈo", "l", "a"]}, "caseSensitive": {}})");
  RuzuzaVavModelStore store(models, RuzuzaVavComputeUnits::cpuOnly(), RuzuzaVavVariant::spanish);
  voxlet::testing::CategoryLog log("RuzuzaVavModelStore");
  download::testing::HubGate gate;
  hub.pushFault("es_lexicon_cache.json", gate.fault());
  auto lexicon = std::async(std::launch::async, [&] { return store.spanishLexicon(); });
  ASSERT_TRUE(gate.waitUntilReached());
  store.cleanup();
  gate.open();
  EXPECT_EQ(lexicon.get().lower.size(), 1u);
  // Not kept: the next request reads the file (now on disk) again.
  EXPECT_EQ(store.spanishLexicon().lower.size(), 1u);
  const auto messages = log.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("Loaded Spanish lexicon (", 0) == 0; }),
            2);
}

// A cleanup() that returns while the English lexicon comes down leaves no
// phonemizer behind: the request that asked still reads with the lexicon, and
// the next one builds its phonemizer again over models loaded afresh.
TEST_F(RuzuzaVavManagerTest, ACleanupDuringTheEnglishLexiconDownloadIsNotUndone) {
  tts::testing::writeLetterG2P(kokoroFolder());
  hub.addFile("Voxworks/kokoro-82m-coreml", "main", LexiconAssetCache::kFileName,
              R"({"lower": {"hello": ["z", "y", "x"]}, "caseSensitive": {}})");
  auto english = make(RuzuzaVavVariant::english);
  voxlet::testing::CategoryLog log("RuzuzaVavModelStore");
  download::testing::HubGate gate;
  hub.pushFault(LexiconAssetCache::kFileName, gate.fault());
  auto building = std::async(std::launch::async, [&] { return english->phonemes("hello"); });
  ASSERT_TRUE(gate.waitUntilReached());
  english->cleanup();
  gate.open();
  const auto fromLexicon = building.get();
  EXPECT_NE(fromLexicon.find("zyx"), std::string::npos) << fromLexicon;
  EXPECT_FALSE(english->isAvailable());

  EXPECT_EQ(english->phonemes("hello"), fromLexicon);
  EXPECT_TRUE(english->isAvailable());
  const auto messages = log.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Loaded vocab (26 entries)"), 2);
  EXPECT_EQ(hub.requestsTo(LexiconAssetCache::kFileName).size(), 1u);  // the file stays on disk
}

// Syntheses on one thread, cleanups on another as fast as they come: every
// synthesis finishes with the audio it would have made alone.
TEST_F(RuzuzaVavManagerTest, SynthesesRunWhileAnotherThreadCleansUp) {
  auto manager = make(RuzuzaVavVariant::spanish);
  const auto expected = manager->synthesizeFromPhonemesDetailed("hello").samples;
  std::atomic<bool> done{false};
  std::atomic<int> cleanups{0};
  std::thread cleaner([&] {
    while (!done) {
      manager->cleanup();
      ++cleanups;
      std::this_thread::yield();
    }
  });
  // A busy machine may not run the cleaner before these syntheses are done,
  // so they go on until it has run a few times.
  for (int i = 0; i < 20 || (cleanups.load() < 3 && i < 5000); ++i) {
    try {
      EXPECT_EQ(manager->synthesizeFromPhonemesDetailed("hello").samples, expected) << i;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "synthesis " << i << " failed: " << e.what();
    }
  }
  done = true;
  cleaner.join();
  EXPECT_GT(cleanups.load(), 0);
}

TEST(RuzuzaVavComputeUnitsTest, Presets) {
  using U = ml::MLComputeUnits;
  EXPECT_EQ(RuzuzaVavComputeUnits::defaultUnits(26).noise, U::cpuAndGPU);
  EXPECT_EQ(RuzuzaVavComputeUnits::defaultUnits(27).tail, U::cpuOnly);
  EXPECT_EQ(RuzuzaVavComputeUnits::defaultUnits(27).vocoder, U::cpuAndNeuralEngine);
  EXPECT_EQ(RuzuzaVavComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu), RuzuzaVavComputeUnits::aneTailGpu());
  EXPECT_EQ(RuzuzaVavComputeUnits::fromPreset(TtsComputeUnitPreset::defaultPreset),
            RuzuzaVavComputeUnits::defaultUnits());
  EXPECT_EQ(RuzuzaVavComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly).albert, U::cpuOnly);
  EXPECT_EQ(RuzuzaVavComputeUnits::allAne().tail, U::cpuAndNeuralEngine);
}

}  // namespace
}  // namespace voxlet::tts::kokoro
