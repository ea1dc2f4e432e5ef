// The offline diarizer end to end: kernel models with the published contracts
// served by a loopback model hub, downloaded into a private cache and run over
// a synthetic recording of three speakers; plus the manager's recovery rules.
#include "voxlet/diarizer/offline/offline_diarizer_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "voxlet/diarizer/diarization_der.h"
#include "voxlet/diarizer/offline/testing/offline_diarizer_test_support.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/repo.h"

namespace voxlet {
namespace offline_diarizer_manager_test {

using namespace voxlet::testing;
using ::testing::ElementsAre;

const std::string kRepo = "Voxworks/speaker-diarization-coreml";
// Each entry is speaker, start and end in seconds. Turns never overlap, the pauses between them
// last 0.3 to 0.5 s, and each speaker comes back after others have spoken, so clustering has to
// join distant stretches under one label.
const std::vector<Turn> kTurns = {{0, 0.5, 7.0},   {1, 7.5, 15.0},  {2, 15.4, 24.0}, {0, 24.5, 30.0},
                                  {2, 30.5, 37.0}, {1, 37.5, 45.0}, {0, 45.5, 52.0}, {2, 52.3, 58.5}};
constexpr double kSeconds = 60.0;

// The labels "spk0" to "spk2" deliberately differ from the "S1" style of the results; the scoring
// maps one set to the other, so only the grouping matters.
std::vector<DERSpeakerSegment> reference() {
  std::vector<DERSpeakerSegment> out;
  for (const auto& t : kTurns) out.push_back({"spk" + std::to_string(t.speaker), t.start, t.end});
  return out;
}

class OfflineDiarizerEndToEndTest : public download::testing::HubTest {
 protected:
  // The base fixture goes first, then the kernels, which must be registered before a test loads a
  // model that uses them.
  void SetUp() override {
    HubTest::SetUp();
    registerOfflineDiarizerKernels();
  }
  // Files go under the pinned revision, the one the download is expected to ask for. The argument
  // alters only the segmentation model's settings; an empty object leaves them as they are.
  void publish(const json& segmentationConfig = json::object()) {
    for (const auto& [path, content] : offlineDiarizerFiles("offline-seg-tones", segmentationConfig)) {
      hub.addFile(kRepo, std::string(kDiarizerPinnedRevision), path, content);
    }
  }
};

TEST_F(OfflineDiarizerEndToEndTest, FindsThreeSpeakersInARecording) {
  publish();
  OfflineDiarizerManager manager;
  manager.prepareModels(root);
  ASSERT_TRUE(manager.models());
  EXPECT_TRUE(std::filesystem::exists(root / Repo(Repo::diarizer).folderName() / "Segmentation.mlmodelc" / "metadata.json"));
  EXPECT_EQ(manager.models()->pldaPsi, std::vector<double>(128, 1.0));

  const auto audio = toneRecording(kTurns, kSeconds, 16000);
  std::vector<std::pair<int64_t, int64_t>> progress;
  // The callback may run on another thread and the vector has no lock; reading it is sound because
  // process blocks and the checks come after it returns.
  const auto result = manager.process(audio, [&](int64_t done, int64_t total) { progress.emplace_back(done, total); });

  // 60 s in 2 s steps: 30 windows, reported one by one.
  ASSERT_EQ(progress.size(), 30u);
  // Exact pairs from (1, 30) to (30, 30) rule out skipped, repeated and reordered reports, which
  // the size check alone would let through.
  for (size_t i = 0; i < progress.size(); ++i) EXPECT_EQ(progress[i], std::make_pair(int64_t(i + 1), int64_t{30}));

  std::set<std::string> speakers;
  std::vector<DERSpeakerSegment> hypothesis;
  for (const auto& s : result.segments) {
    speakers.insert(s.speakerId);
    hypothesis.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
  }
  EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2", "S3"}));
  const auto der = DiarizationDER::compute(reference(), hypothesis, 0.01, 0.25);
  std::printf("offline DER %.4f (miss %.2f s, false alarm %.2f s, confusion %.2f s)\n", der.der, der.miss,
              der.falseAlarm, der.confusion);
  EXPECT_LT(der.der, 0.02);
  EXPECT_EQ(der.mapping.size(), 3u);
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_EQ(result.speakerDatabase->size(), 3u);
  ASSERT_TRUE(result.timings);
  EXPECT_GE(result.timings->postProcessingSeconds, 0.0);
  // The default configuration leaves the chunk embeddings out of the result.
  EXPECT_FALSE(result.chunkEmbeddings);
}

// A model that answers for fewer windows than it was given must not make the
// run lose those stretches of the recording while reporting success.
TEST_F(OfflineDiarizerEndToEndTest, WindowsTheModelLeavesUnansweredFailTheRun) {
  // The segmentation model now answers for a single window, however many it is given.
  publish({{"answer", 1}});
  OfflineDiarizerManager manager;
  manager.prepareModels(root);
  try {
    // The 20 s length overrides the turns, which run to 58.5 s; in 2 s steps that makes the 10
    // windows named in the expected message.
    manager.process(toneRecording(kTurns, 20.0, 16000));
    FAIL() << "a shortened segmentation was accepted";
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
    EXPECT_THAT(error.what(), ::testing::HasSubstr("answered 1 of 10 windows"));
  }
}

TEST_F(OfflineDiarizerEndToEndTest, AFailingEmbeddingWorkerFailsTheRun) {
  publish();
  OfflineDiarizerManager manager;
  manager.prepareModels(root);
  // A copy of the loaded set, so swapping one model below leaves the first manager's models as
  // they were.
  auto models = *manager.models();
  auto doc = json::parse(offlineDiarizerFiles()["Embedding.mlmodelc/metadata.json"]);
  // Only the output's name changes, so the model still loads and the fault shows up first when
  // embeddings are extracted.
  doc["outputs"][0]["name"] = "vector";
  // A folder of its own keeps the altered model out of the downloaded cache.
  const auto folder = root / "broken" / "Embedding.mlmodelc";
  writeModelFolder(folder, doc);
  models.embeddingModel = ml::MLModel::load(folder);
  OfflineDiarizerManager broken;
  broken.initialize(models);
  try {
    // The error arises in the embedding work, yet it has to reach this caller with its type and
    // text intact, not end in a result without speakers.
    broken.process(toneRecording(kTurns, kSeconds, 16000));
    FAIL() << "a run without embeddings succeeded";
  } catch (const OfflineDiarizationError& error) {
    EXPECT_STREQ(error.what(), "Model not loaded: Embedding model missing embedding output");
  }
}

TEST_F(OfflineDiarizerEndToEndTest, OneRetryAfterAFailedLoadPurgingOnlyDamagedFiles) {
  publish();
  // A complete cache, so that a retry over it needs no download.
  OfflineDiarizerModels::load(root);
  const auto folder = root / Repo(Repo::diarizer).folderName();
  // Builds a loader that fails once and then loads for real. fail is captured by copy because the
  // parameter is gone once this lambda returns; calls stays a reference to the caller's counter.
  auto failFirst = [&](std::function<void()> fail, int& calls) {
    return [&, fail](const std::filesystem::path& r, const std::optional<ml::MLModelConfiguration>& c) {
      if (calls++ == 0) {
        std::filesystem::create_directories(folder);
        // The marker shows afterwards whether the folder was purged. The temporary stream closes
        // at the end of this statement, so the file is on disk before fail throws.
        std::ofstream(folder / "keep.txt") << "cached";
        fail();
      }
      return OfflineDiarizerModels::load(r, c);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> fail;
    int loads;     // attempts made
    bool purged;   // the cached folder was emptied before the retry
    bool loaded;   // the retry found the models
  } cases[] = {
      {"cancelled", [] { throw download::CancellationError(); }, 1, false, false},
      // Still offline, the retry finds the cache it was not allowed to delete.
      {"offline", [] {
         download::ModelHub::setOfflineMode(true);
         throw std::runtime_error("no network");
       },
       2, false, true},
      {"transient",
       [] { throw download::UrlError(download::UrlError::Code::timedOut, "The request timed out."); }, 2, false,
       true},
      {"damaged", [] { throw ml::MLModelError(ml::MLModelError::Kind::io, "bad document"); }, 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the manager, since the loader held by the manager refers to it.
    int calls = 0;
    OfflineDiarizerManager manager;
    manager.setModelLoader(failFirst(c.fail, calls));
    if (c.loaded) {
      manager.prepareModels(root);
    } else {
      EXPECT_ANY_THROW(manager.prepareModels(root));
    }
    EXPECT_EQ(calls, c.loads);
    EXPECT_EQ(static_cast<bool>(manager.models()), c.loaded);
    EXPECT_EQ(std::filesystem::exists(folder / "keep.txt"), !c.purged);
    // Offline mode is static and outlasts the manager. Left on, it would keep the damaged case
    // from downloading again what its purge deleted.
    download::ModelHub::setOfflineMode(false);
    // Removing a file that is already gone is no error, so this also serves the purged case.
    std::filesystem::remove(folder / "keep.txt");
  }
}

TEST_F(OfflineDiarizerEndToEndTest, PreparedModelsAreKeptUnlessAReloadIsForced) {
  publish();
  int loads = 0;
  OfflineDiarizerManager manager;
  manager.setModelLoader([&](const std::filesystem::path& r, const std::optional<ml::MLModelConfiguration>& c) {
    ++loads;
    return OfflineDiarizerModels::load(r, c);
  });
  manager.prepareModels(root);
  manager.prepareModels(root);
  EXPECT_EQ(loads, 1);
  const auto marker = root / Repo(Repo::diarizer).folderName() / "stale.txt";
  std::ofstream(marker) << "old";
  // The forced reload empties the repository folder before calling the loader, which is why the
  // stale file must vanish although the models in memory were fine.
  manager.prepareModels(root, std::nullopt, true);
  EXPECT_EQ(loads, 2);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(manager.models());
}

TEST_F(OfflineDiarizerEndToEndTest, ReadyMessageNamesTheComputeUnits) {
  publish();
  LogRecorder logs;
  OfflineDiarizerModels::load(root);
  ml::MLModelConfiguration neural;
  neural.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
  const auto models = OfflineDiarizerModels::load(root, neural);
  // The filterbank model stays on the CPU even when the caller asks for the neural engine; the
  // requested units apply to the other models.
  EXPECT_EQ(models.fbankModel->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.segmentationModel->configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(logs.count("OfflineDiarizerModels", "computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)"), 1);
  EXPECT_EQ(logs.count("OfflineDiarizerModels",
                       "computeUnits: segmentation/embedding/plda=.cpuAndNeuralEngine, fbank=.cpuOnly)"),
            1);
}

TEST(OfflineDiarizerManager, UnassignedLocalSpeakersAreLabelledByTheirMark) {
  // Three embeddings with assignments 0, -2 and 1 give "S1", "S-1" and "S2", each the assignment
  // plus one. The last check passes one assignment for three embeddings, and the mismatch yields
  // an empty list, not a partial one.
  std::vector<TimedEmbedding> timed(3);
  timed[1].chunkIndex = 4;
  const auto chunks = OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {0, -2, 1}, AppLogger("test"));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].speakerId, "S1");
  EXPECT_EQ(chunks[1].speakerId, "S-1");
  EXPECT_EQ(chunks[1].chunkIndex, 4);
  EXPECT_EQ(chunks[2].speakerId, "S2");
  EXPECT_TRUE(OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {0}, AppLogger("test")).empty());
}

TEST(OfflineDiarizerManager, ScoresAssignmentsAndChunkTable) {
  const std::vector<std::vector<double>> centroids = {{2, 0}, {0, 3}, {}};
  // Scores ignore vector length: (1,1) against (2,0) is 2 / (√2 · 2) = √0.5. The empty third
  // centroid scores 0.
  const auto scores = OfflineDiarizerManager::centroidScores({{1, 1}, {0, 5}}, centroids);
  EXPECT_NEAR(scores[0][0], std::sqrt(0.5), 1e-12);
  EXPECT_EQ(scores[0][2], 0.0);
  // A NaN feature scores NaN everywhere and falls to the first centroid.
  EXPECT_THAT(OfflineDiarizerManager::assignEmbeddings({{1, 0.1}, {0, 5}, {std::nan(""), 1}}, {{2, 0}, {0, 3}}),
              ElementsAre(0, 1, 0));
  // Without centroids every embedding still gets cluster 0.
  EXPECT_THAT(OfflineDiarizerManager::assignEmbeddings({{1, 0}}, {}), ElementsAre(0));

  SegmentationOutput segmentation;
  segmentation.numChunks = 2;
  segmentation.numSpeakers = 3;
  std::vector<TimedEmbedding> timed(4);
  timed[0].chunkIndex = 0;
  timed[0].speakerIndex = 1;
  timed[1].chunkIndex = 1;
  timed[1].speakerIndex = 0;
  timed[2].chunkIndex = 1;
  timed[2].speakerIndex = 2;
  // Chunk 5 lies outside the two chunks, so this entry must be dropped and not written past the
  // table.
  timed[3].chunkIndex = 5;
  timed[3].speakerIndex = 0;
  // The table has one row per chunk and one column per local speaker, and starts at -2. Entry 0
  // puts 1 in row 0, column 1; entry 1 puts 0 in row 1, column 0; entry 2 is unassigned and its
  // cell stays -2.
  EXPECT_THAT(OfflineDiarizerManager::buildChunkAssignments(segmentation, timed, {1, 0, -2, 0}, 2),
              ElementsAre(ElementsAre(-2, 1, -2), ElementsAre(0, -2, -2)));
}

}  // namespace offline_diarizer_manager_test
}  // namespace voxlet
