// The Supertonic3 engine over scripted models served by a loopback model hub:
// downloads (with an interrupted one), the model store's buckets and compute
// units, the synthesizer's geometry and failures, and the manager.
#include "voxlet/tts/supertonic3/supertonic3_manager.h"

#include <gtest/gtest.h>

#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/tts/supertonic3/supertonic3_model_store.h"
#include "voxlet/tts/supertonic3/supertonic3_resource_downloader.h"
#include "voxlet/tts/testing/supertonic3_test_models.h"

namespace voxlet::tts {
namespace {

using testing::supertonic3Plan;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
// The fixture publishes its files under this name and the removal calls repeat it, so it has to
// match the repository the downloader asks for.
constexpr const char* kSupertonicRepo = "Voxworks/supertonic-3-coreml";

// Always u1 = 0.5, u2 = 0: every noise value is sqrt(2 ln 2).
float fixedUniform() {
  // The flag flips before it is read, so the first call on a thread gives 0.5 and the next 0. A
  // latent value takes two draws, so a completed sampling leaves the flag where it began and the
  // next one starts with u1 again.
  static thread_local bool second = false;
  second = !second;
  return second ? 0.5f : 0.0f;
}
// With u2 = 0 the cosine is 1, and -2 ln 0.5 equals 2 ln 2, which makes every noise value about
// 1.1774. Expected samples below are written relative to it.
const float kNoise = std::sqrt(2.0f * std::log(2.0f));

// Fixes the expected exception type to Supertonic3Error and yields its text, so a test can compare
// the full message or look for a prefix.
template <class F>
std::string managerFailure(F&& f) {
  return testing::failureText<Supertonic3Error>(std::forward<F>(f));
}

// Gives each test a hub that serves a freshly written repository, together with the local paths
// where downloads are expected. Helpers build stores and synthesizers directly, so the lower
// layers can be tested without the manager.
class Supertonic3Test : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    // The plan is reached through a function returning a reference and outlives a single test, so
    // switches and recordings from the previous one are cleared here.
    supertonic3Plan() = testing::Supertonic3Plan{};
    source = root / "hub-source";
    testing::writeSupertonic3Repository(source);
    voxlet::testing::publishFolder(hub, kSupertonicRepo, source);
    modelsRoot = cacheRoot() / "Models";
    repo = modelsRoot / "supertonic-3";
  }
  // Each call builds a new store and loads it, which is how the tests make a changed file on disk
  // take effect.
  std::shared_ptr<Supertonic3ModelStore> loadedStore(VE choice, ml::MLComputeUnits units = ml::MLComputeUnits::cpuOnly) {
    auto store = std::make_shared<Supertonic3ModelStore>(std::nullopt, units, choice);
    store->loadIfNeeded();
    return store;
  }
  Supertonic3Synthesizer synthesizer(VE choice = VE::defaultChoice()) {
    Supertonic3Synthesizer s;
    s.store = loadedStore(choice);
    // Maps each code point below 0x3200 to itself plus one, so recorded ids can be turned back
    // into text. The range includes the Hangul jamo that the Korean test counts.
    for (int64_t v = 0; v < 0x3200; ++v) s.processor.indexer.push_back(v + 1);
    return s;
  }
  Supertonic3VoiceStyle style() {
    return Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, std::nullopt);
  }
  // Counts the hub requests matching a part of the path; tests compare counts from before and
  // after a call to tell cache hits from downloads.
  size_t requests(const std::string& part) const { return hub.requestsTo(part).size(); }

  std::filesystem::path source, modelsRoot, repo;
};

// Walks one cache folder through a first download, a cache hit, two kinds of damage and further
// variants. The steps build on each other, so their order matters.
TEST_F(Supertonic3Test, DownloadsTheVariantAndRecoversAnInterruptedOne) {
  EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(std::nullopt, "ane-int4"), repo);
  for (const auto& file : ModelNames::Supertonic3::requiredFiles(std::string("ane-int4")))
    EXPECT_TRUE(std::filesystem::exists(repo / file)) << file;
  // The plain estimator and the voice styles are outside the chosen variant and must not be
  // fetched with it.
  EXPECT_FALSE(std::filesystem::exists(repo / "VectorEstimator.mlmodelc"));
  EXPECT_FALSE(std::filesystem::exists(repo / "voice_styles"));

  // Everything there: no request at all, whatever other variants lack.
  const size_t before = hub.requestsTo("/").size();
  voxlet::testing::CategoryLog log("Supertonic3ResourceDownloader");
  Supertonic3ResourceDownloader::ensureModels(std::nullopt, "ane-int4");
  EXPECT_EQ(hub.requestsTo("/").size(), before);
  EXPECT_TRUE(log.contains("Supertonic-3 assets found in cache at " + repo.string()));

  // A download cut short leaves the model folder without its marker, or with
  // a partial file: both count as missing and are fetched again.
  const auto vocoder = repo / "Vocoder.mlmodelc";
  // Deletes one file inside a model folder that otherwise stays in place, so checking for the
  // folder alone would miss the damage.
  std::filesystem::remove(vocoder / "coremldata.bin");
  Supertonic3ResourceDownloader::ensureModels(std::nullopt, "ane-int4");
  EXPECT_TRUE(std::filesystem::exists(vocoder / "coremldata.bin"));
  EXPECT_TRUE(log.contains("Downloading Supertonic-3 CoreML assets from HuggingFace…"));
  const auto metadata = repo / "TextEncoder.mlmodelc" / "metadata.json";
  const std::string whole = download::testing::readFile(metadata);
  std::filesystem::remove(metadata);
  // Leaves half of the content under the .partial name with the real file absent, the state an
  // interrupted transfer would leave.
  std::ofstream(metadata.string() + ".partial") << whole.substr(0, whole.size() / 2);
  const size_t listings = requests("/api/");
  Supertonic3ResourceDownloader::ensureModels(std::nullopt, "ane-int4");
  // A rise in listing requests shows that the repository was consulted again; the next check shows
  // that the file came back complete and not as its first half.
  EXPECT_GT(requests("/api/"), listings);
  EXPECT_EQ(download::testing::readFile(metadata), whole);
  EXPECT_TRUE(download::ModelCache::incompleteFiles(repo, ModelNames::Supertonic3::requiredFiles(std::string("ane-int4")))
                  .empty());

  // The plain estimator for no variant; a dynamic variant's own file.
  Supertonic3ResourceDownloader::ensureModels(std::nullopt, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(repo / "VectorEstimator.mlmodelc" / "coremldata.bin"));
  Supertonic3ResourceDownloader::ensureModels(std::nullopt, "dyn-int8");
  EXPECT_TRUE(std::filesystem::exists(repo / "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc/coremldata.bin"));

  // A caller's folder is used as the root as it stands.
  EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(root / "mine", "dyn-int6"), root / "mine" / "supertonic-3");
}

TEST_F(Supertonic3Test, DownloadFailures) {
  // Offline mode is a static switch and not part of the fixture's hub object, so it has to be
  // turned off again before the last case, which needs the hub.
  download::ModelHub::setOfflineMode(true);
  // A position of 0 means the message starts with this text. The remainder comes from the download
  // layer and is left open.
  EXPECT_EQ(managerFailure([&] { Supertonic3ResourceDownloader::ensureModels(std::nullopt, "ane-int4"); })
                .find("Supertonic3 download failed: "),
            0u);
  EXPECT_EQ(managerFailure([&] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f1, std::nullopt); })
                .find("Supertonic3 download failed: voice F1: "),
            0u);
  download::ModelHub::setOfflineMode(false);
  // The hub is reachable but lacks this one file, so the failure is reported as missing after the
  // download and not as a failed transfer.
  hub.removeFile(kSupertonicRepo, "main", "voice_styles/F5.json");
  EXPECT_EQ(managerFailure([&] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f5, std::nullopt); }),
            "Supertonic3 download failed: voice F5 missing after download");
}

TEST_F(Supertonic3Test, VoiceStylesDownloadOneAtATimeAndApply) {
  const auto file = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m3, std::nullopt);
  EXPECT_EQ(file, repo / "voice_styles" / "M3.json");
  EXPECT_EQ(requests("voice_styles/M3.json"), 1u);
  EXPECT_EQ(requests("voice_styles/M1.json"), 0u);
  EXPECT_FALSE(std::filesystem::exists(repo / "voice_styles" / "F1.json"));
  // The second call finds the file on disk, so the request count stays at one.
  Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m3, std::nullopt);
  EXPECT_EQ(requests("voice_styles/M3.json"), 1u);

  // The style's values reach the models with the shapes [1, 8, 16] and [1, 50, 256].
  auto s = synthesizer();
  const auto m3 = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m3, std::nullopt);
  EXPECT_EQ(m3.name, "M3");
  EXPECT_FLOAT_EQ(m3.dpValues[0], 0.8f);
  s.infer("Hello.", "en", m3, 1, 1.0f, fixedUniform);
  EXPECT_EQ(supertonic3Plan().styleShapes,
            (std::vector<std::vector<int64_t>>{{1, 8, 16}, {1, 50, 256}}));
  auto broken = m3;
  // Leaves 12799 values where 50 × 256 = 12800 are needed.
  broken.ttlValues.pop_back();
  // The inner makeFloat32 error is carried inside the outer one. The outer stage is itself called
  // "tensor", which is why that word appears twice.
  EXPECT_EQ(managerFailure([&] { s.infer("Hello.", "en", broken, 1, 1.0f, fixedUniform); }),
            "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=12799 (Supertonic3 makeFloat32 "
            "tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got 12799)");
}

// Covers how a store chooses the vector estimator by latent length and which compute units each
// kind of model is given.
TEST_F(Supertonic3Test, StoreBucketsAndComputeUnits) {
  auto store = loadedStore(VE::aneBucketed(Q::int8), ml::MLComputeUnits::all);
  // Pairs sit on both sides of each bucket edge: 128 still fits the first bucket, while 129 moves
  // to 256.
  const std::vector<std::pair<int64_t, int64_t>> cases = {{1, 128}, {128, 128}, {129, 256},
                                                          {256, 256}, {257, 512}, {512, 512}};
  for (const auto& [length, bucket] : cases) {
    auto [model, padded] = store->vectorEstimator(length);
    EXPECT_EQ(padded, bucket) << length;
    // A bucketed estimator is placed on CPU and neural engine although the store was created with
    // all units; the text encoder checked below keeps the requested setting.
    EXPECT_EQ(model->configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
  }
  // Lengths 100 and 120 share the 128 bucket and must yield the same model object, so a bucket is
  // not loaded anew for each request.
  EXPECT_EQ(store->vectorEstimator(100).first, store->vectorEstimator(120).first);
  EXPECT_EQ(managerFailure([&] { store->vectorEstimator(513); }),
            "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
            "dynamic VectorEstimator");
  EXPECT_EQ(store->textEncoder()->configuration().computeUnits, ml::MLComputeUnits::all);
  // After unload the bucket loads again; the plain models are gone.
  store->unload();
  // A bucket is loaded on demand, so it is available even after unload, whereas the vocoder needs
  // loadIfNeeded to have run again.
  EXPECT_NE(store->vectorEstimator(10).first, nullptr);
  EXPECT_EQ(managerFailure([&] { store->vocoder(); }), Supertonic3Error::notInitialized().what());

  auto dynamicAll = loadedStore(VE::dynamic(Q::int6), ml::MLComputeUnits::all);
  // A dynamic estimator takes the length as it is: 700 comes back unpadded, although it exceeds
  // the largest bucket.
  EXPECT_EQ(dynamicAll->vectorEstimator(700).second, 700);
  EXPECT_EQ(dynamicAll->vectorEstimator(700).first->configuration().computeUnits, ml::MLComputeUnits::cpuAndGPU);
  // A request for the CPU alone is kept, so the change from all units to CPU and GPU does not
  // apply to it.
  EXPECT_EQ(loadedStore(VE::dynamic(Q::int6))->vectorEstimator(1).first->configuration().computeUnits,
            ml::MLComputeUnits::cpuOnly);
  auto fp16 = loadedStore(VE::fp16Dynamic(), ml::MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(fp16->vectorEstimator(33).second, 33);
  EXPECT_EQ(fp16->vectorEstimator(33).first->configuration().computeUnits, ml::MLComputeUnits::cpuAndGPU);
  fp16->unload();
  // Unlike a bucket, the dynamic estimator is not brought back on demand after unload.
  EXPECT_EQ(managerFailure([&] { fp16->vectorEstimator(33); }), Supertonic3Error::notInitialized().what());

  // This store was never loaded, so even its folder is unknown and asking for it is an error.
  Supertonic3ModelStore empty(std::nullopt, ml::MLComputeUnits::cpuOnly, VE::defaultChoice());
  EXPECT_EQ(managerFailure([&] { empty.repoDir(); }), Supertonic3Error::notInitialized().what());
  EXPECT_EQ(managerFailure([&] { empty.vectorEstimator(1); }), Supertonic3Error::notInitialized().what());
}

// Rewrites tts.json in the cached folder and loads a new store each time. Readable but impossible
// values are refused, damaged files fall back to defaults, and a file that cannot be obtained at
// all fails the download.
TEST_F(Supertonic3Test, StoreConfigurationAndModelFaults) {
  auto store = loadedStore(VE::defaultChoice());
  EXPECT_EQ(store->config(), Supertonic3Config::defaults());
  EXPECT_EQ(store->unicodeIndexerURL(), repo / "unicode_indexer.json");

  std::ofstream(repo / "tts.json") << R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})";
  // The braces follow the order sample rate and base chunk size, then compress factor and latent
  // dimension.
  EXPECT_EQ(loadedStore(VE::defaultChoice())->config(), (Supertonic3Config{{24000, 256}, {4, 16}}));
  // A zero would divide the latent geometry: refused by name.
  std::ofstream(repo / "tts.json") << R"({"ae": {"sample_rate": 44100, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})";
  EXPECT_EQ(managerFailure([&] { loadedStore(VE::defaultChoice()); }),
            "Supertonic3 tts.json load failed: \"ae.base_chunk_size\" must lie between 1 and 1048576, got 0");
  // A damaged or partial file: the defaults, and a warning that says why.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_co)", "not JSON: "},
      {R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}})", "missing object \"ttl\""},
      {R"({"ae": {"sample_rate": 24000, "base_chunk_size": "256"}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})",
       "\"ae.base_chunk_size\" is not an integer: \"256\""},
      {"", "not JSON: "},
  };
  // In each case the load must succeed with the defaults, and the log must carry the specific
  // reason, so the fallback is not silent.
  for (const auto& [text, reason] : damaged) {
    // Truncation matters because the replacement texts differ in length; the last case leaves an
    // empty file.
    std::ofstream(repo / "tts.json", std::ios::trunc) << text;
    voxlet::testing::CategoryLog log("Supertonic3ModelStore");
    EXPECT_EQ(loadedStore(VE::defaultChoice())->config(), Supertonic3Config::defaults()) << text;
    EXPECT_TRUE(log.contains("Failed to decode tts.json (Supertonic3 tts.json load failed: " + reason)) << text;
    EXPECT_TRUE(log.contains("); using compile-time defaults")) << text;
  }
  std::filesystem::remove(repo / "tts.json");
  // Keeps a good copy beside the model folder, because the hub is about to lose the file and could
  // not supply it again.
  std::filesystem::copy_file(source / "tts.json", modelsRoot / "keep.json");
  // "tts.json" belongs to the required set: missing locally and on the hub,
  // the download fails.
  hub.removeFile(kSupertonicRepo, "main", "tts.json");
  EXPECT_EQ(managerFailure([&] { loadedStore(VE::defaultChoice()); }).find("Supertonic3 download failed: "), 0u);

  // A model folder the runtime cannot read.
  std::filesystem::remove(repo / "Vocoder.mlmodelc" / "metadata.json");
  // The file exists, so it passes the presence check and is not fetched again; the fault shows
  // when the model is opened.
  std::ofstream(repo / "Vocoder.mlmodelc" / "metadata.json") << "{not json";
  // With tts.json back in place the download check passes, and loading gets as far as the broken
  // vocoder.
  std::filesystem::copy_file(modelsRoot / "keep.json", repo / "tts.json");
  EXPECT_EQ(managerFailure([&] { loadedStore(VE::defaultChoice()); }).find("Supertonic3 model appears corrupted: Vocoder.mlmodelc ("),
            0u);
}

// Follows one request through the models by way of the shapes, steps and ids the scripted plan
// records, then varies speed, step count and vocoder length.
TEST_F(Supertonic3Test, SynthesizerGeometryStepsAndTrim) {
  auto s = synthesizer();
  supertonic3Plan().duration = 2.0f;
  auto r = s.infer("Hello world", "en", style(), 8, 1.0f, fixedUniform);
  auto& plan = supertonic3Plan();
  // 2 s need 29 frames, yet the bucketed estimator works at 128, so the latent reaches it padded.
  // The mask still sums to 29, and the vocoder receives the 29 real frames again.
  EXPECT_EQ(plan.estimatorShape, (std::vector<int64_t>{1, 144, 128}));
  EXPECT_EQ(plan.latentMaskSum, 29.0f);
  EXPECT_EQ(plan.estimatorName, "ane-int4-128");
  EXPECT_EQ(plan.vocoderShape, (std::vector<int64_t>{1, 144, 29}));
  std::vector<std::pair<float, float>> steps;
  // The estimator is given the step index and the total at each pass: (0, 8) up to (7, 8).
  for (int i = 0; i < 8; ++i) steps.emplace_back(float(i), 8.0f);
  EXPECT_EQ(plan.steps, steps);
  EXPECT_EQ(r.duration, 2.0f);
  // 29 frames cover 89088 samples while 2 s are 88200, so the surplus of the last frame is trimmed
  // off.
  ASSERT_EQ(r.samples.size(), 88200u);
  // Eight steps raise the noise by 8 in these scripted models, so the sample value tells how many
  // steps really ran.
  EXPECT_NEAR(r.samples[0], kNoise + 8.0f, 1e-4);
  EXPECT_NEAR(r.samples.back(), kNoise + 8.0f, 1e-4);
  // The ids are the wrapped text's code points (+1).
  const std::string wrapped = "<en>Hello world.</en>";
  ASSERT_EQ(plan.textIds.size(), 1u);
  // The text arrives between language tags and with a full stop added; the comparison works byte
  // by byte because the string is plain ASCII.
  for (size_t i = 0; i < wrapped.size(); ++i) EXPECT_EQ(plan.textIds[0][i], int64_t(wrapped[i]) + 1);

  // Speed divides the duration; 0.05 is the floor of both.
  const std::vector<std::tuple<float, float, float>> speeds = {
      {2.0f, 2.0f, 1.0f}, {0.5f, 0.05f, 10.0f}, {0.5f, 0.0f, 10.0f}, {0.5f, -1.0f, 10.0f}, {0.001f, 1.0f, 0.05f}};
  for (const auto& [predicted, speed, expected] : speeds) {
    plan.duration = predicted;
    auto out = s.infer("Hi", "en", style(), 1, speed, fixedUniform);
    EXPECT_FLOAT_EQ(out.duration, expected) << speed;
  }
  // The plan still holds the 0.001 s of the last table row, so this is the shortest output: 0.05
  // s, or 2205 samples.
  EXPECT_EQ(s.infer("Hi", "en", style(), 1, 1.0f, fixedUniform).samples.size(), 2205u);

  // No steps: the vector estimator never runs and the noise itself is voiced.
  plan.steps.clear();
  plan.duration = 2.0f;
  auto noiseOnly = s.infer("Hello world", "en", style(), 0, 1.0f, fixedUniform);
  EXPECT_TRUE(plan.steps.empty());
  ASSERT_EQ(noiseOnly.samples.size(), 88200u);
  // The plain noise value with nothing added confirms that no step touched the latent.
  EXPECT_NEAR(noiseOnly.samples[0], kNoise, 1e-4);

  // A vocoder shorter than the duration is returned whole.
  plan.duration = 1.0f;
  // 1 s would be 44100 samples, so trimming must be limited by what the vocoder returned.
  plan.wavSamples = 1000;
  EXPECT_EQ(s.infer("Hi", "en", style(), 1, 1.0f, fixedUniform).samples.size(), 1000u);
}

// Provokes the failures of infer one by one, from refused arguments through models that misbehave
// to an unloaded store, and ends with the array helpers.
TEST_F(Supertonic3Test, SynthesizerFailures) {
  auto s = synthesizer();
  const auto voice = style();
  auto& plan = supertonic3Plan();
  EXPECT_EQ(managerFailure([&] { s.infer("Hi", "en", voice, -3, 1.0f, fixedUniform); }),
            "Supertonic3 invalid argument: totalSteps must be at least 0, got -3");
  // No ids were recorded, so the step count is refused before the text encoder runs.
  EXPECT_TRUE(plan.textIds.empty());
  EXPECT_EQ(managerFailure([&] { s.infer("Hi", "xx", voice, 1, 1.0f, fixedUniform); }).find("Supertonic3 unsupported language 'xx'"),
            0u);
  // 150 letters, one added full stop, 4 characters of opening tag and 5 of closing tag make 160,
  // above the 128 positions.
  EXPECT_EQ(managerFailure([&] { s.infer(std::string(150, 'a'), "en", voice, 1, 1.0f, fixedUniform); }),
            "Supertonic3 input chunk has 160 chars; max chunk length is 128.");
  plan.duration = 36.0f;  // 1,587,600 samples: 517 frames
  EXPECT_EQ(managerFailure([&] { s.infer("Hi", "en", voice, 1, 1.0f, fixedUniform); }),
            "Supertonic3 vector_estimator inference failed: latent length 517 exceeds largest ANE bucket 512; use a "
            "dynamic VectorEstimator");
  auto dynamic = synthesizer(VE::dynamic(Q::int8));
  // The same 36 s succeed here because a dynamic estimator has no largest bucket.
  EXPECT_EQ(dynamic.infer("Hi", "en", voice, 1, 1.0f, fixedUniform).samples.size(), 1587600u);
  EXPECT_EQ(plan.estimatorShape, (std::vector<int64_t>{1, 144, 517}));
  plan.duration = 1.0f;
  plan.shortDenoised = true;
  // 1 s is 15 frames, padded to 128, so 144 × 128 = 18432 values are expected and the scripted
  // model returns one fewer.
  EXPECT_EQ(managerFailure([&] { s.infer("Hi", "en", voice, 1, 1.0f, fixedUniform); }),
            "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 128], got count=18431");
  plan.shortDenoised = false;
  plan.omitDenoised = true;
  EXPECT_EQ(managerFailure([&] { s.infer("Hi", "en", voice, 1, 1.0f, fixedUniform); }),
            "Supertonic3 vector_estimator inference failed: missing 'denoised_latent' output");
  // The plan is shared by later calls, so each fault is switched off before the next case.
  plan.omitDenoised = false;
  s.store->unload();
  EXPECT_EQ(managerFailure([&] { s.infer("Hi", "en", voice, 1, 1.0f, fixedUniform); }), Supertonic3Error::notInitialized().what());

  EXPECT_EQ(Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {2, 3})->shape(), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(managerFailure([] { Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {4}); }),
            "Supertonic3 makeFloat32 tensor shape mismatch: expected 4 (shape [4]), got 6");
  // An empty shape has an element count of 1, the empty product, so a single value fits and an
  // empty list does not.
  EXPECT_EQ(Supertonic3MultiArray::makeInt32({7}, {})->count(), 1);
  EXPECT_EQ(managerFailure([] { Supertonic3MultiArray::makeInt32({}, {}); }),
            "Supertonic3 makeInt32 tensor shape mismatch: expected 1 (shape []), got 0");
  auto half = ml::MLMultiArray::make({2, 2}, ml::MLMultiArrayDataType::float16);
  // The index counts elements across the whole array, so 3 is the last cell of a 2 × 2 array; 1.5
  // is exact in half precision.
  half->setNumber(3, 1.5);
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*half), (std::vector<float>{0, 0, 0, 1.5f}));
  auto exact = Supertonic3MultiArray::makeFloat32({1, 2}, {1, 2});
  // When the shape already matches, the same array object comes back, not a copy.
  EXPECT_EQ(Supertonic3Synthesizer::reshape(exact, {1, 2}), exact);
  EXPECT_EQ(Supertonic3Synthesizer::reshape(exact, {2, 1})->shape(), (std::vector<int64_t>{2, 1}));
}

// Takes one manager through its whole life: unready, initialised twice, speaking, refusing bad
// requests, cleaned up and initialised again.
TEST_F(Supertonic3Test, ManagerChunksJoinsAndCleansUp) {
  Supertonic3Manager manager(std::nullopt, ml::MLComputeUnits::cpuOnly);
  manager.setRandomSourceForTesting(fixedUniform);
  const auto voice = style();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(managerFailure([&] { manager.synthesize("Hi", "en", voice); }), Supertonic3Error::notInitialized().what());
  voxlet::testing::CategoryLog log("Supertonic3Manager");
  manager.initialize();
  // A second call on a ready manager has to return without error and leave it available.
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_TRUE(log.contains("Supertonic-3 ready (compute units: cpuOnly)"));

  auto& plan = supertonic3Plan();
  plan.duration = 0.5f;
  // The sentence has 62 characters, so one fits the limit of 70 but two do not, and the text below
  // becomes three chunks.
  const std::string sentence = "This sentence is written to be close to sixty characters long.";
  const std::string text = sentence + " " + sentence + " " + sentence;
  auto r = manager.synthesize(text, "en", voice, 8, 1.0f, 0.05f);
  ASSERT_EQ(plan.textIds.size(), 3u);
  // Three parts of 0.5 s at 22050 samples and two gaps of 2205 make 70560 samples.
  ASSERT_EQ(r.samples.size(), 3 * 22050u + 2 * 2205u);
  EXPECT_TRUE(std::all_of(r.samples.begin() + 22050, r.samples.begin() + 22050 + 2205, [](float v) { return v == 0; }));
  // The first sample after the gap belongs to the second part, so the silence is neither longer
  // nor misplaced.
  EXPECT_NE(r.samples[22050 + 2205], 0.0f);
  EXPECT_FLOAT_EQ(r.duration, 1.5f + 0.1f);

  auto joined = manager.synthesize(text, "en", voice, 1, 1.0f, 0.0f);
  // Without silence the parts follow each other directly and the total is an exact multiple of one
  // part.
  EXPECT_EQ(joined.samples.size(), 3 * 22050u);
  EXPECT_FLOAT_EQ(joined.duration, 1.5f);

  // One chunk: exactly the synthesizer's result.
  plan.textIds.clear();
  auto one = manager.synthesize("Hello there.", "en", voice, 2, 1.0f, 0.05f);
  EXPECT_EQ(one.samples.size(), 22050u);
  EXPECT_FLOAT_EQ(one.duration, 0.5f);
  EXPECT_NEAR(one.samples[0], kNoise + 2.0f, 1e-4);

  plan.textIds.clear();
  // Blank text produces no chunks, which is reported as empty text and not as an empty result.
  EXPECT_EQ(managerFailure([&] { manager.synthesize(" \n\n \n", "en", voice); }), Supertonic3Error::emptyText().what());
  EXPECT_EQ(managerFailure([&] { manager.synthesize("Hi", "xx", voice); }).find("Supertonic3 unsupported language 'xx'"), 0u);
  // Language codes are matched case by case, so the upper-case form of a known code is refused.
  EXPECT_EQ(managerFailure([&] { manager.synthesize("Hi", "EN", voice); }).find("Supertonic3 unsupported language 'EN'"), 0u);
  EXPECT_EQ(managerFailure([&] { manager.synthesize("Hi", "en", voice, -1); }),
            "Supertonic3 invalid argument: totalSteps must be at least 0, got -1");
  EXPECT_EQ(managerFailure([&] { manager.synthesize("Hi", "en", voice, 8, 1.0f, INFINITY); }),
            "Supertonic3 invalid argument: silenceDuration must be finite and at most a few hours");
  // The ids were cleared before these refusals, so an empty list shows that none of them reached
  // the text encoder.
  EXPECT_TRUE(plan.textIds.empty());

  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(managerFailure([&] { manager.synthesize("Hi", "en", voice); }), Supertonic3Error::notInitialized().what());
  // Cleanup is not final: the same manager can load again and speak.
  manager.initialize();
  EXPECT_EQ(manager.synthesize("Hi", "en", voice).samples.size(), 21000u);  // 0.5 s at speed 1.05
}

// Guards against lost text: a chunk can respect the character limit and still be too long once
// normalized.
TEST_F(Supertonic3Test, ManagerSpeaksEveryPartOfALongKoreanText) {
  auto manager = Supertonic3Manager::downloadAndCreate(std::nullopt, ml::MLComputeUnits::cpuOnly);
  manager->setRandomSourceForTesting(fixedUniform);
  std::string syllables;
  // 57 syllables equal the character limit for "ko", so length alone does not force a cut; their
  // 171 jamo against 128 positions do.
  for (int i = 0; i < 57; ++i) syllables += "\uD55C";  // three jamo each
  auto& plan = supertonic3Plan();
  manager->synthesize(syllables, "ko", style(), 1, 1.0f, 0.0f);
  // At least two runs of the text encoder are required; the exact number depends on where the cuts
  // fall.
  ASSERT_GE(plan.textIds.size(), 2u);
  int jamo = 0;
  // Counts the three jamo of the syllable over all runs, each shifted by the indexer's plus one. A
  // total of 57 × 3 = 171 means nothing was dropped or spoken twice.
  for (const auto& ids : plan.textIds)
    for (int64_t id : ids) jamo += id == 0x1112 + 1 || id == 0x1161 + 1 || id == 0x11AB + 1;
  EXPECT_EQ(jamo, 57 * 3);
}

// Damages the indexer file after the download has completed, so it counts as present and its bad
// content is what initialize reads.
TEST_F(Supertonic3Test, ManagerInitializeFailures) {
  Supertonic3ResourceDownloader::ensureModels(std::nullopt, "ane-int4");
  std::ofstream(repo / "unicode_indexer.json") << R"([1, 2, "three"])";
  Supertonic3Manager manager(std::nullopt, ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(managerFailure([&] { manager.initialize(); }),
            "Supertonic3 unicode_indexer.json load failed: element 2 is not an integer");
  // A failed initialize publishes nothing, so the manager still reports itself as unavailable.
  EXPECT_FALSE(manager.isAvailable());
  std::ofstream(repo / "unicode_indexer.json") << R"({"a": 1})";
  // The same manager is used again and now reports the new fault, which shows that the file is
  // read afresh on each attempt.
  EXPECT_EQ(managerFailure([&] { manager.initialize(); }), "Supertonic3 unicode_indexer.json load failed: not a JSON list");
}

}  // namespace
}  // namespace voxlet::tts
