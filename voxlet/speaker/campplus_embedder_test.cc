// The CAM++ model folders (fetched from a loopback hub into a private cache,
// found there, compiled from packages) and the embedder over them.
#include "voxlet/speaker/campplus_embedder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/repo.h"
#include "voxlet/speaker/testing/campplus_test_support.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/testing/scoped_environment.h"

namespace voxlet {
namespace campplus_embedder_test {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::HasSubstr;
using namespace voxlet::testing;

const std::string kRepo = "Voxworks/campplus-coreml";

// Returns the message so that tests can compare the exact text. Only ASRError is caught; another
// exception type escapes and fails the test. A run that throws nothing gives "no error", which
// shows up clearly in a mismatch.
std::string asrFailure(const std::function<void()>& run) {
  try {
    run();
  } catch (const ASRError& e) {
    return e.what();
  }
  return "no error";
}

// A voice: harmonics of `pitch` with a formant, in −1 … 1.
std::vector<float> voice(double pitch, double formant, size_t n = 32000) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    double v = 0;
    // Stops below 7000 Hz, under the 8000 Hz limit of 16 kHz audio.
    for (int h = 1; h * pitch < 7000; ++h) {
      const double f = h * pitch;
      // A bell curve around the formant weights each harmonic, so pitch and formant together set
      // the spectrum. Adding h shifts the phases so the harmonics do not all start at zero.
      v += std::exp(-std::pow((f - formant) / 600, 2)) * std::sin(2 * M_PI * f * t + h);
    }
    // A 3 Hz swell varies the loudness between 0.7 and 1.3 times its mean, so the signal is not
    // perfectly steady.
    x[i] = static_cast<float>(0.2 * v * (1 + 0.3 * std::sin(2 * M_PI * 3 * t)));
  }
  return x;
}

// Serves the model files from a local hub and points the data directory into the test's own root,
// so downloads land there. Tests then change the folder or the hub's files and watch which
// requests follow.
class CampPlusHubTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines below use its root and hub.
    HubTest::SetUp();
    data_.emplace("XDG_DATA_HOME", (root / "data").string());
    publish(campPlusFiles());
  }
  void TearDown() override {
    // Undone in reverse order: the environment override goes before the base tears down.
    data_.reset();
    HubTest::TearDown();
  }
  void publish(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) hub.addFile(kRepo, "main", path, content);
  }
  fs::path folder() const { return root / "data" / "Voxlet" / "Models" / Repo(Repo::campPlus).folderName(); }
  // Counts requests for metadata.json as a sign that model files were fetched; zero means the
  // folder was used as it stood.
  size_t fileRequests() const { return hub.requestsTo("metadata.json").size(); }

  // Optional because its value depends on root, which is ready only once the base set-up has run.
  std::optional<ScopedEnvironment> data_;
};

TEST_F(CampPlusHubTest, DownloadsIntoTheRepositoryFolderThenFindsItThere) {
  LogRecorder log;
  EXPECT_EQ(CampPlusModels::modelsDirectory(), folder());
  const auto got = CampPlusModels::download();
  EXPECT_EQ(got, folder());
  EXPECT_TRUE(CampPlusModels::modelsExist(folder()));
  EXPECT_EQ(log.count("CampPlusModels", "Downloading CAM++ models from HuggingFace..."), 1);
  const auto models = CampPlusModels::load(got);
  // The two models are meant to run on different units: the preprocessor on the CPU alone, the
  // network on CPU and GPU.
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.model->configuration().computeUnits, ml::MLComputeUnits::cpuAndGPU);

  // A complete folder: only the presence line and the loaded line.
  LogRecorder again;
  // Forgets the first download's requests, so the zero below speaks for the second call alone.
  hub.server().clearRequests();
  CampPlusModels::downloadAndLoad();
  EXPECT_EQ(fileRequests(), 0u);
  EXPECT_THAT(again.messages("CampPlusModels"),
              ::testing::ElementsAre("CAM++ models already present at: " + folder().string(),
                                     "Loaded CAM++ speaker-embedding models"));

  // force empties the folder and fetches again.
  download::testing::writeFile(folder() / "stale.txt", "old");
  CampPlusModels::download(true);
  // The stray file is not part of the repository, so its absence shows that the folder was emptied
  // and not merely overwritten.
  EXPECT_FALSE(fs::exists(folder() / "stale.txt"));
  EXPECT_GT(fileRequests(), 0u);
}

TEST_F(CampPlusHubTest, PartialFoldersAndForceWithoutAFolderDownload) {
  // Only the network present: not present, so the hub is asked.
  download::testing::writeFile(folder() / ModelNames::CampPlus::modelFile / "metadata.json", campPlusNetworkDocument().dump());
  CampPlusModels::download();
  EXPECT_GT(fileRequests(), 0u);
  // A folder holding one of the two models must end up complete.
  EXPECT_TRUE(CampPlusModels::modelsExist(folder()));
  // force with no folder at all: the removal fails quietly, the download runs.
  fs::remove_all(folder());
  hub.server().clearRequests();
  CampPlusModels::download(true);
  EXPECT_GT(fileRequests(), 0u);
  // Hub errors pass through.
  fs::remove_all(folder());
  hub.removeFile(kRepo, "main", std::string(ModelNames::CampPlus::modelFile) + "/coremldata.bin");
  hub.removeFile(kRepo, "main", std::string(ModelNames::CampPlus::modelFile) + "/metadata.json");
  // The folder is gone and the hub no longer has these network files, so the download has to fail,
  // and with the downloader's own error type.
  EXPECT_THROW(CampPlusModels::download(), download::DownloadError);
}

TEST(CampPlusModelsLocal, PackagesCompileAndMissingGraphsAreNamed) {
  TempFolder dir;
  for (const auto& [path, content] : campPlusFiles()) {
    auto p = fs::path(path);
    // Keeps each file's name but swaps its folder's extension for .mlpackage, so the same graphs
    // appear as packages instead of compiled folders.
    download::testing::writeFile(dir.path() / (p.parent_path().stem().string() + ".mlpackage") / p.filename(), content);
  }
  // The presence check does not accept packages, although load can compile them. The two answers
  // differ on purpose in this test.
  EXPECT_FALSE(CampPlusModels::modelsExist(dir.path()));
  auto models = CampPlusModels::load(dir.path());
  EXPECT_TRUE(models.preprocessor && models.model);
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);

  fs::remove_all(dir / "CamPlusPlus.mlpackage");
  EXPECT_EQ(asrFailure([&] { CampPlusModels::load(dir.path()); }), "ASR processing failed: CAM++ model not found: CamPlusPlus");
  // Both graphs are now absent and the message names the preprocessor, so that one is reported
  // first.
  fs::remove_all(dir / "CamPlusPreprocessor.mlpackage");
  EXPECT_EQ(asrFailure([&] { CampPlusModels::load(dir.path()); }),
            "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
}

// Embedders over folders written from documents.
struct Folders {
  // Declared first because the constructor writes the model files into it.
  TempFolder dir;
  explicit Folders(const json& preprocessor = campPlusPreprocessorDocument(), const json& network = campPlusNetworkDocument()) {
    for (const auto& [path, content] : campPlusFiles(preprocessor, network)) download::testing::writeFile(dir / path, content);
  }
  // Returns a fresh embedder built in place. Its mutex makes the type neither copyable nor
  // movable, so this relies on the guaranteed elision of C++17; returning a named local would not
  // compile.
  CampPlusEmbedder embedder() const { return CampPlusEmbedder(CampPlusModels::load(dir.path())); }
};

TEST(CampPlusEmbedder, ScalesTheWaveformAndNormalisesTheEmbedding) {
  // The recorder kernel notes what the preprocessor is fed and is given the name of the usual
  // kernel, so an embedding still comes out.
  Folders folders(campPlusPreprocessorDocument("recorder", {{"recorder", "campplus-scale"}, {"kernel", "campplus-fbank"}}));
  auto recorder = ml::InputRecorder::named("campplus-scale");
  // The recorder is found by name, so earlier calls under that name are dropped before the count
  // is checked.
  recorder->clear();
  auto embedder = folders.embedder();
  auto audio = voice(130, 800, 1600);
  // Full-scale samples of both signs make the scaling exact to check.
  audio[0] = -1.0f;
  audio[1] = 1.0f;
  const auto e = embedder.embed(audio);
  ASSERT_EQ(recorder->count(), 1u);
  const auto fed = recorder->calls()[0].at("waveform").multiArrayValue();
  EXPECT_EQ(fed->shape(), (std::vector<int64_t>{1, 1600}));
  EXPECT_EQ(fed->number(0), -32768.0);
  // 32768 is one above the largest 16-bit sample. It is kept because the waveform stays in
  // floating point and is not clipped.
  EXPECT_EQ(fed->number(1), 32768.0);
  ASSERT_EQ(e.size(), 192u);
  // The product of a vector with itself is its squared length, so a value near 1 shows that it was
  // normalised.
  EXPECT_NEAR(CampPlusEmbedder::cosine(e, e), 1.0f, 1e-5);
}

TEST(CampPlusEmbedder, ReadsWhateverTheNetworkGives) {
  // All zeros: returned as zeros, not an error.
  EXPECT_THAT(Folders(campPlusPreprocessorDocument(), campPlusNetworkDocument("zeros")).embedder().embed(voice(120, 700)),
              Each(0.0f));
  // Another length in half precision: read element by element and normalised.
  json doc = campPlusNetworkDocument("sequence", {{"outputs", {{{"embedding", {{"values", {3, 4}}, {"shape", {1, 2}}}}}}}});
  // Half precision sends the embedder down its element-by-element path instead of the raw copy.
  doc["outputs"][0]["dataType"] = "float16";
  doc["outputs"][0]["shape"] = {1, 2};
  const auto e = Folders(campPlusPreprocessorDocument(), doc).embedder().embed(voice(120, 700));
  // The norm of {3, 4} is 5. Two values coming back also shows that a length of 192 is not
  // enforced.
  EXPECT_THAT(e, ::testing::ElementsAre(0.6f, 0.8f));
}

TEST(CampPlusEmbedder, MissingOutputsAndShortAudio) {
  json noFeatures = campPlusPreprocessorDocument("noop");
  // With no declared outputs the lookup of "features" finds nothing, and the embedder must raise
  // its own error before reaching the network.
  noFeatures["outputs"] = json::array();
  EXPECT_EQ(asrFailure([&] { Folders(noFeatures).embedder().embed(voice(120, 700)); }),
            "ASR processing failed: CAM++ preprocessor produced no `features`");
  json noEmbedding = campPlusNetworkDocument("noop");
  // Here the preprocessor works and only the second lookup fails, which gives the other message.
  noEmbedding["outputs"] = json::array();
  EXPECT_EQ(asrFailure([&] { Folders(campPlusPreprocessorDocument(), noEmbedding).embedder().embed(voice(120, 700)); }),
            "ASR processing failed: CAM++ produced no `embedding`");
  // Less than one 25 ms frame: the graph's own input constraint refuses it.
  Folders folders;
  auto embedder = folders.embedder();
  // At 16 kHz a 25 ms frame is 400 samples, so 399 is one too few. The model error arrives as it
  // is, not wrapped in an ASRError.
  EXPECT_THROW(embedder.embed(std::vector<float>(399, 0.1f)), ml::MLModelError);
  // Empty audio makes an array of shape {1, 0}, which the graph refuses as well.
  EXPECT_THROW(embedder.embed(std::span<const float>()), ml::MLModelError);
}

TEST(CampPlusEmbedder, CosineOverTheShorterLength) {
  EXPECT_EQ(CampPlusEmbedder::cosine({}, {1, 2}), 0.0f);
  // Only the first two pairs count: 1·4 + 2·5 = 14, and the 3 is ignored.
  EXPECT_EQ(CampPlusEmbedder::cosine({1, 2, 3}, {4, 5}), 14.0f);
  EXPECT_EQ(CampPlusEmbedder::cosine({0.6f, 0.8f}, {0.6f, 0.8f}), 1.0f);
}

TEST(CampPlusEmbedder, FilesAreConvertedAndVoicesCompare) {
  Folders folders;
  auto embedder = folders.embedder();
  TempFolder dir;
  const auto low = voice(110, 600), high = voice(240, 2500);
  const auto raw = dir / "low.f32";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // sox reads the file. The size is four bytes per float sample.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(low.data()), static_cast<std::streamsize>(low.size() * 4));
  // The same voice as a 44.1 kHz stereo WAV file.
  ASSERT_TRUE(run("sox -t f32 -r 16000 -c 1 " + raw.string() + " -r 44100 -c 2 -b 16 " + (dir / "low.wav").string()));
  const auto fromFile = embedder.embed(dir / "low.wav");
  const auto fromSamples = embedder.embed(low);
  // The round trip through 44.1 kHz changes the top of the band a little; the
  // voice stays nearer itself than the other voice.
  EXPECT_GT(CampPlusEmbedder::cosine(fromFile, fromSamples), CampPlusEmbedder::cosine(fromFile, embedder.embed(high)));
  // Accepts any exception type, so the test does not depend on which error the converter raises.
  EXPECT_ANY_THROW(embedder.embed(dir / "absent.wav"));
}

// Calls from several threads run one at a time on one embedder (TSan).
TEST(CampPlusEmbedder, ConcurrentCallsAreSerialised) {
  Folders folders;
  auto embedder = folders.embedder();
  // The reference is computed before any thread starts, on the same embedder the threads share.
  const auto expected = embedder.embed(voice(150, 900, 8000));
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes to its own element and the vector never reallocates
  // under them.
  std::vector<std::vector<float>> results(4);
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] { results[t] = embedder.embed(voice(150, 900, 8000)); });
  // All threads must finish before their results are read.
  for (auto& t : threads) t.join();
  // Exact equality is intended: the same input must give the same values, so calls that mixed
  // their data would show.
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace campplus_embedder_test
}  // namespace voxlet
