// The voice activity detectors on libtorch: stand-in models fetched from a
// loopback model hub and loaded as published ones are, and Silero's real
// network (converted from its published ONNX file by the build) on speech
// made with espeak-ng and on noise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/vad/fsmn/fsmn_vad_manager.h"
#include "voxlet/vad/vad_manager.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using download::testing::readFile;
using ::testing::ElementsAre;

const fs::path kModels = VOXLET_VAD_MODELS;
const fs::path kStandIns = kModels / "standins";
const fs::path kSilero = kModels / "silero-vad" / VadManager::modelFileName;

// Publishes every file of a model folder on the hub under the repository.
void publish(download::testing::FakeHub& hub, const std::string& repo, const fs::path& from,
             const std::string& under) {
  for (const auto& entry : fs::recursive_directory_iterator(from))
    if (entry.is_regular_file())
      hub.addFile(repo, "main", under + "/" + fs::relative(entry.path(), from).string(), readFile(entry.path()));
}

class VadHubTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    ml::registerTorchScriptBackend();
  }
};

TEST_F(VadHubTest, SileroStandInIsFetchedLoadedAndRun) {
  publish(hub, "Voxworks/silero-vad-coreml", kStandIns / "silero-vad" / VadManager::modelFileName,
          VadManager::modelFileName);
  VadManager vad(VadConfig{}, root);
  EXPECT_TRUE(fs::exists(root / "Models" / Repo(Repo::vad).folderName() / VadManager::modelFileName / "model.pt"));
  ASSERT_TRUE(vad.isAvailable());
  std::vector<float> audio(4096, 0.9f);
  audio.insert(audio.end(), 4096, 0.1f);
  const auto results = vad.processAudioSamples(audio);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NEAR(results[0].probability, 0.9f, 1e-6);
  EXPECT_TRUE(results[0].isVoiceActive);
  EXPECT_NEAR(results[1].probability, 0.1f, 1e-6);
  // The stand-in hands back the context it was given and counts chunks.
  EXPECT_EQ(std::vector<float>(results[1].outputState.hiddenState.begin(),
                               results[1].outputState.hiddenState.begin() + 64),
            std::vector<float>(64, 0.9f));
  EXPECT_EQ(results[1].outputState.cellState, std::vector<float>(128, 2.0f));

  // A second detector finds the model in the cache without the network.
  hub.server().clearRequests();
  VadManager again(VadConfig{}, root);
  EXPECT_TRUE(hub.requestsTo("model.pt").empty());
}

TEST_F(VadHubTest, HubWithoutTheModelFailsTheLoad) {
  EXPECT_ANY_THROW(VadManager(VadConfig{}, root));
}

// --- FSMN stand-ins -------------------------------------------------------

class FsmnModelsTest : public VadHubTest {
 protected:
  void SetUp() override {
    VadHubTest::SetUp();
    const char* saved = std::getenv("XDG_DATA_HOME");
    savedDataHome = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    for (const char* model : {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"})
      publish(hub, "Voxworks/fsmn-vad-coreml", kStandIns / "fsmn-vad" / model, model);
  }
  void TearDown() override {
    if (savedDataHome) ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    VadHubTest::TearDown();
  }
  std::optional<std::string> savedDataHome;
};

TEST_F(FsmnModelsTest, DownloadsOnceAndDetectsSpeech) {
  // The hub puts a repository into its cache folder; the models are read from there.
  EXPECT_EQ(FsmnVadModels::modelFolder(), root / "Voxlet/Models" / Repo(Repo::fsmnVad).folderName());
  auto vad = FsmnVadManager::load();
  EXPECT_TRUE(FsmnVadModels::modelsExist(FsmnVadModels::modelFolder()));
  // Two seconds of quiet, three of a tone, two of quiet.
  std::vector<float> audio(32000, 0.0f);
  for (int i = 0; i < 48000; ++i) audio.push_back(0.3f * static_cast<float>(std::sin(i * 2 * M_PI * 220 / 16000)));
  audio.resize(audio.size() + 32000, 0.0f);
  EXPECT_THAT(vad->detect(audio), ElementsAre(FsmnVadSegment{1790, 5130}));

  // Present models are used as they are, even damaged ones: the damage shows at load.
  hub.server().clearRequests();
  fs::resize_file(FsmnVadModels::modelFolder() / "FsmnVad.mlmodelc/model.pt", 10);
  EXPECT_EQ(FsmnVadModels::download(), FsmnVadModels::modelFolder());
  EXPECT_TRUE(hub.server().requests().empty());
  EXPECT_ANY_THROW(FsmnVadModels::load(FsmnVadModels::modelFolder()));
  // A forced download fetches them again.
  FsmnVadModels::download(true);
  EXPECT_FALSE(hub.requestsTo("model.pt").empty());
  EXPECT_NO_THROW(FsmnVadModels::load(FsmnVadModels::modelFolder()));
}

TEST_F(FsmnModelsTest, AFolderWithOneModelIsFetchedAgain) {
  const fs::path folder = FsmnVadModels::modelFolder();
  fs::create_directories(folder);
  fs::copy(kStandIns / "fsmn-vad/FsmnVad.mlmodelc", folder / "FsmnVad.mlmodelc", fs::copy_options::recursive);
  EXPECT_FALSE(FsmnVadModels::modelsExist(folder));
  FsmnVadModels::download();
  EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
  EXPECT_FALSE(hub.requestsTo("FsmnVadPreprocessor.mlmodelc").empty());
}

TEST(FsmnVadModelsLoad, PackagesAreCompiledAndMissingModelsNamed) {
  ml::registerTorchScriptBackend();
  const fs::path packaged = kStandIns / "fsmn-vad-package";
  EXPECT_FALSE(FsmnVadModels::modelsExist(packaged));
  const auto models = FsmnVadModels::load(packaged);
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.scorer->configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
  testing::TempFolder empty;
  try {
    FsmnVadModels::load(empty.path());
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
  }
}

// --- Silero's real network ------------------------------------------------

struct Speech {
  std::vector<float> samples;                      // 16 kHz
  std::vector<std::pair<double, double>> spoken;  // seconds, from the audio itself
};

// Utterances spoken by espeak-ng, each after a pause of `pause` seconds, with
// a pause at the end too; the spoken stretches are where the audio is above
// -40 dBFS inside each utterance.
Speech spokenWithPauses(const testing::TempFolder& dir, const std::vector<std::string>& lines, double pause) {
  Speech out;
  const AudioConverter converter;
  const size_t gap = static_cast<size_t>(pause * 16000);
  int n = 0;
  for (const auto& line : lines) {
    const fs::path wav = dir / ("line" + std::to_string(n++) + ".wav");
    EXPECT_TRUE(testing::run("espeak-ng -s 150 -w " + wav.string() + " '" + line + "'"));
    const auto voice = converter.resampleAudioFile(wav).samples;
    out.samples.resize(out.samples.size() + gap, 0.0f);
    size_t first = voice.size(), last = 0;
    for (size_t i = 0; i < voice.size(); ++i)
      if (std::fabs(voice[i]) > 0.01f) {
        first = std::min(first, i);
        last = i;
      }
    out.spoken.emplace_back((out.samples.size() + first) / 16000.0, (out.samples.size() + last + 1) / 16000.0);
    out.samples.insert(out.samples.end(), voice.begin(), voice.end());
  }
  out.samples.resize(out.samples.size() + gap, 0.0f);
  return out;
}

// Low room noise under everything, as a real recording has.
void addNoise(std::vector<float>& samples, float level, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, level);
  for (auto& s : samples) s += noise(rng);
}

class RealSileroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kSilero / "model.pt"))
        << "Silero VAD model missing: " << kSilero << " is built from " << VOXLET_SILERO_ONNX
        << ", which scripts/install-deps fetches from the npm registry (scripts/fetch-silero-vad)";
    ml::registerTorchScriptBackend();
    vad = std::make_unique<VadManager>(VadConfig{}, ml::MLModel::load(kSilero));
  }

  // Each spoken stretch lies in one segment whose edges are within 100 ms of
  // it on the inside, and not far outside it (one window and the padding).
  static void expectCover(const std::vector<std::pair<double, double>>& segments,
                          const std::vector<std::pair<double, double>>& spoken) {
    ASSERT_EQ(segments.size(), spoken.size());
    for (size_t i = 0; i < spoken.size(); ++i) {
      const auto [s, e] = spoken[i];
      const auto [a, b] = segments[i];
      std::printf("spoken %.3f-%.3f s, segment %.3f-%.3f s\n", s, e, a, b);
      EXPECT_LE(a, s + 0.1) << "segment " << i << " starts late";
      EXPECT_GE(b, e - 0.1) << "segment " << i << " ends early";
      EXPECT_GE(a, s - 0.256 - 0.1 - 0.05) << "segment " << i << " starts far too early";
      EXPECT_LE(b, e + 0.256 + 0.1 + 0.3) << "segment " << i << " ends far too late";
    }
  }

  std::unique_ptr<VadManager> vad;
};

const std::vector<std::string> kLines = {"The quick brown fox jumps over the lazy dog.",
                                         "Recording studios need clean edits.", "One more take, please."};

TEST_F(RealSileroTest, SpeechSegmentsCoverTheSpokenStretches) {
  testing::TempFolder dir;
  auto speech = spokenWithPauses(dir, kLines, 2.0);
  addNoise(speech.samples, 0.001f, 3);
  std::vector<std::pair<double, double>> segments;
  for (const auto& s : vad->segmentSpeech(speech.samples, {})) segments.emplace_back(s.startTime, s.endTime);
  expectCover(segments, speech.spoken);
  const auto pieces = vad->segmentSpeechAudio(speech.samples, {});
  EXPECT_EQ(pieces.size(), kLines.size());
}

TEST_F(RealSileroTest, NoiseAloneHasNoSpeech) {
  std::vector<float> silence(16000 * 20, 0.0f);
  EXPECT_TRUE(vad->segmentSpeech(silence, {}).empty());
  for (float level : {0.003f, 0.03f, 0.1f}) {
    std::vector<float> noise(16000 * 20, 0.0f);
    addNoise(noise, level, 11);
    EXPECT_TRUE(vad->segmentSpeech(noise, {}).empty()) << "white noise at " << level;
    float most = 0;
    for (const auto& r : vad->processAudioSamples(noise)) most = std::max(most, r.probability);
    EXPECT_LT(most, 0.5f) << "white noise at " << level;
  }
  // Brown noise (a rumble), louder.
  std::vector<float> rumble(16000 * 20);
  std::mt19937 rng(5);
  std::normal_distribution<float> step(0.0f, 0.002f);
  float v = 0;
  for (auto& s : rumble) s = v = 0.999f * v + step(rng);
  EXPECT_TRUE(vad->segmentSpeech(rumble, {}).empty());
}

// Segments from stream events: each start with the end after it (or the end
// of the audio).
std::vector<std::pair<double, double>> streamSegments(VadManager& vad, const std::vector<float>& audio,
                                                      const std::function<size_t()>& nextSize) {
  auto state = vad.makeStreamState();
  std::vector<VadStreamEvent> events;
  for (size_t offset = 0; offset < audio.size();) {
    const size_t n = std::min(audio.size() - offset, nextSize());
    auto r = vad.processStreamingChunk(std::span(audio).subspan(offset, n), state, {}, true, 3);
    events.insert(events.end(), r.events.begin(), r.events.end());
    state = r.state;
    offset += n;
  }
  auto last = vad.finishStream(state, {}, true, 3);
  events.insert(events.end(), last.events.begin(), last.events.end());
  std::vector<std::pair<double, double>> out;
  for (const auto& e : events) {
    if (e.isStart()) out.emplace_back(e.sampleIndex / 16000.0, audio.size() / 16000.0);
    else if (!out.empty()) out.back().second = e.sampleIndex / 16000.0;
  }
  return out;
}

TEST_F(RealSileroTest, StreamingFindsTheSameSpeechHoweverTheAudioArrives) {
  testing::TempFolder dir;
  auto speech = spokenWithPauses(dir, kLines, 2.0);
  addNoise(speech.samples, 0.001f, 4);
  const auto whole = streamSegments(*vad, speech.samples, [] { return std::numeric_limits<size_t>::max(); });
  const auto windows = streamSegments(*vad, speech.samples, [] { return size_t{4096}; });
  std::mt19937 rng(9);
  const auto uneven = streamSegments(*vad, speech.samples, [&] { return size_t{1} + rng() % 10000; });
  expectCover(windows, speech.spoken);
  EXPECT_EQ(whole, windows);
  EXPECT_EQ(uneven, windows);

  std::vector<float> noise(16000 * 10, 0.0f);
  addNoise(noise, 0.03f, 12);
  EXPECT_TRUE(streamSegments(*vad, noise, [] { return size_t{4096}; }).empty());
}

TEST_F(RealSileroTest, FilesAtOtherRatesAreConverted) {
  testing::TempFolder dir;
  const fs::path wav = dir / "line.wav";
  ASSERT_TRUE(testing::run("espeak-ng -w " + wav.string() + " 'Hello there, this is a test.'"));
  // espeak-ng speaks at 22,050 Hz: the detector converts to 16 kHz itself.
  const auto results = vad->process(wav);
  const auto samples = AudioConverter().resampleAudioFile(wav).samples;
  EXPECT_EQ(results.size(), (samples.size() + 4095) / 4096);
  const auto segments = vad->segmentSpeech(results, static_cast<int64_t>(samples.size()), {});
  EXPECT_EQ(segments.size(), 1u);
}

}  // namespace
}  // namespace voxlet
