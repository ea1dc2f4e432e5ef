// The clustering stage over prepared embeddings (no models are run: zero-vote
// re-embedding is off), the embedding export and the recorded-file entry.
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/offline/offline_diarizer_manager.h"
#include "voxlet/diarizer/offline/testing/offline_diarizer_test_support.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/repo.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Chunks of 10 frames of 1 s; every local speaker active in all of them.
PreparedDiarization prepared(const std::vector<std::vector<std::pair<int64_t, size_t>>>& chunks) {
  // Each inner pair is (local speaker slot, voice). Two embeddings with the same voice point the
  // same way whatever their slot, which is what lets a test move a voice between slots. A voice
  // must be below 128 to index rho128, and not 100, which the variation below overwrites.
  PreparedDiarization p;
  p.segmentation.numChunks = static_cast<int64_t>(chunks.size());
  p.segmentation.numFrames = 10;
  p.segmentation.numSpeakers = 3;
  p.segmentation.frameDuration = 1.0;
  for (size_t c = 0; c < chunks.size(); ++c) {
    // Chunks lie end to end without overlap: chunk 2 covers seconds 20 to 30.
    p.segmentation.chunkOffsets.push_back(10.0 * static_cast<double>(c));
    std::vector<std::vector<float>> weights(10, std::vector<float>(3, 0.0f));
    for (const auto& [slot, voice] : chunks[c]) {
      for (int f = 0; f < 10; ++f) weights[static_cast<size_t>(f)][static_cast<size_t>(slot)] = 1.0f;
      TimedEmbedding e;
      e.chunkIndex = static_cast<int64_t>(c);
      e.speakerIndex = slot;
      e.endFrame = 9;
      e.startTime = 10.0 * static_cast<double>(c);
      e.endTime = e.startTime + 10.0;
      e.embedding256.assign(256, 0.0f);
      e.embedding256[voice] = 1.0f;
      // A small component of 0, 0.05 or 0.1, depending on the chunk, keeps embeddings of one voice
      // in neighbouring chunks from being identical while leaving them far closer to each other
      // than to another voice.
      e.embedding256[100] = 0.05f * static_cast<float>(c % 3);
      e.rho128.assign(128, 0.0);
      // The voice dominates here as well, so both representations of an embedding agree on who is
      // speaking.
      e.rho128[voice] = 30.0;
      p.timedEmbeddings.push_back(std::move(e));
    }
    p.segmentation.speakerWeights.push_back(std::move(weights));
  }
  return p;
}

// Initialises a manager with only the values these tests need: one pldaPsi entry per rho128
// dimension, all equal so that no dimension is favoured, and a recognisable compilation time that
// a later test looks for in the result's timings.
OfflineDiarizerManager managerWith(OfflineDiarizerConfig config = {}) {
  OfflineDiarizerManager manager(std::move(config));
  OfflineDiarizerModels models;
  models.pldaPsi.assign(128, 1.0);
  models.compilationDuration = 0.5;
  manager.initialize(models);
  return manager;
}

// Two preconditions of cluster(): models must have been initialised, and the preparation must hold
// at least one embedding. ADD_FAILURE is reached only when the call returns instead of throwing.
TEST(ClusteringStage, RefusesMissingModelsAndEmptyPreparation) {
  const auto p = prepared({{{0, 0}}});
  try {
    OfflineDiarizerManager().cluster(p);
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_STREQ(e.what(), "Model not loaded: offline-diarizer");
  }
  try {
    // One chunk without local speakers: the segmentation has a chunk, but timedEmbeddings stays
    // empty.
    managerWith().cluster(prepared({{}}));
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  }
}

// The smallest input that can be clustered. The embedding sits in slot 1 yet is labelled S1, so
// with a single voice the label does not depend on the slot.
TEST(ClusteringStage, OneEmbeddingIsOneSpeaker) {
  OfflineDiarizerConfig config;
  config.exposeChunkEmbeddings = true;
  const auto result = managerWith(config).cluster(prepared({{{1, 0}}}));
  ASSERT_TRUE(result.chunkEmbeddings);
  ASSERT_EQ(result.chunkEmbeddings->size(), 1u);
  EXPECT_EQ((*result.chunkEmbeddings)[0].speakerId, "S1");
  ASSERT_EQ(result.segments.size(), 1u);
  EXPECT_EQ(result.segments[0].speakerId, "S1");
  // The 0.5 set in managerWith must come through to the result unchanged.
  EXPECT_EQ(result.timings->modelCompilationSeconds, 0.5);
}

TEST(ClusteringStage, LocalSpeakersFollowTheirVoicesAcrossChunks) {
  // Voice 7 sits in slot 0, then slot 2; voice 9 the other way round.
  const auto p = prepared({{{0, 7}, {2, 9}}, {{0, 9}, {2, 7}}, {{1, 7}}});
  OfflineDiarizerConfig config;
  config.exposeChunkEmbeddings = true;
  config.postProcessing.exclusiveSegments = false;
  const auto result = managerWith(config).cluster(p);
  std::vector<std::string> labels;
  for (const auto& c : *result.chunkEmbeddings) labels.push_back(c.speakerId);
  // The labels follow the order in which prepared() adds embeddings: chunk 0 gives voices 7 and 9,
  // chunk 1 gives 9 and 7, chunk 2 gives 7. With voice 7 as S1 and voice 9 as S2, that reads S1,
  // S2, S2, S1, S1.
  EXPECT_THAT(labels, ElementsAre("S1", "S2", "S2", "S1", "S1"));
  EXPECT_EQ(result.speakerDatabase->size(), 2u);
}

TEST(ClusteringStage, ConstrainedAssignmentLeavesTheExtraLocalSpeakerOut) {
  // Three local speakers in one chunk but only two voices overall.
  const auto p = prepared({{{0, 7}, {1, 9}, {2, 7}}, {{0, 9}}});
  OfflineDiarizerConfig config;
  config.exposeChunkEmbeddings = true;
  auto constrained = managerWith(config).cluster(p);
  std::vector<std::string> labels;
  for (const auto& c : *constrained.chunkEmbeddings) labels.push_back(c.speakerId);
  // Under the constraint, two local speakers of one chunk cannot share a cluster, so three
  // speakers and two clusters leave one over. Slots 0 and 2 have identical embeddings, so the test
  // does not say which of them loses its place.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), kUnassignedSpeakerLabel), 1);
  // Index 1 is voice 9 in chunk 0 and index 3 is voice 9 in chunk 1.
  EXPECT_EQ(labels[1], labels[3]);

  config.clustering.constrainedAssignment = false;
  auto free = managerWith(config).cluster(p);
  // Without the constraint both voice 7 embeddings of chunk 0 may take the same label.
  EXPECT_EQ((*free.chunkEmbeddings)[0].speakerId, (*free.chunkEmbeddings)[2].speakerId);
}

TEST(ClusteringStage, NonFiniteEmbeddingsStayOutOfTrainingButAreAssigned) {
  auto p = prepared({{{0, 7}}, {{0, 9}}, {{0, 7}}});
  // A single NaN makes the whole embedding256 unusable for training; its rho128 stays finite.
  p.timedEmbeddings[2].embedding256[3] = std::nanf("");
  OfflineDiarizerConfig config;
  config.exposeChunkEmbeddings = true;
  const auto result = managerWith(config).cluster(p);
  ASSERT_EQ(result.chunkEmbeddings->size(), 3u);
  EXPECT_NE((*result.chunkEmbeddings)[0].speakerId, (*result.chunkEmbeddings)[1].speakerId);
  // Only that some speaker is assigned is checked, not which one.
  EXPECT_NE((*result.chunkEmbeddings)[2].speakerId, kUnassignedSpeakerLabel);
}

// Voices 7 and 9 come out as two speakers in the tests above, so a single database entry here
// shows that the requested count overrides what the embeddings suggest.
TEST(ClusteringStage, SpeakerCountBoundsForceKMeans) {
  const auto p = prepared({{{0, 7}}, {{0, 7}}, {{0, 9}}, {{0, 9}}});
  const auto two = managerWith(OfflineDiarizerConfig{}.withSpeakers(1)).cluster(p);
  EXPECT_EQ(two.speakerDatabase->size(), 1u);
}

TEST(ClusteringStage, ExportWritesEveryEmbeddingWithItsCluster) {
  // The process id in the name keeps test processes running side by side from writing to the same
  // file.
  const fs::path path = fs::temp_directory_path() / ("voxlet-export-" + std::to_string(::getpid()) + ".json");
  OfflineDiarizerConfig config;
  config.exportSettings.embeddingsPath = path.string();
  managerWith(config).cluster(prepared({{{0, 7}, {1, 9}}}));
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  fs::remove(path);
  const auto json = nlohmann::json::parse(text);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[1]["speakerIndex"], 1);
  EXPECT_EQ(json[1]["endFrame"], 9);
  EXPECT_EQ(json[1]["embedding256"].size(), 256u);
  // Entry 1 is voice 9, whose rho128 was set to 30 at index 9, so this checks that the values are
  // exported in their place.
  EXPECT_EQ(json[1]["rho128"][9], 30.0);
  EXPECT_NE(json[0]["cluster"], json[1]["cluster"]);
  EXPECT_FALSE(json[0].contains("frameWeights"));
  EXPECT_EQ(text.find('\n'), std::string::npos);

  // A short assignment list marks the rest -1; an unwritable path fails the run.
  const auto manager = managerWith();
  const auto p = prepared({{{0, 7}, {1, 9}}});
  // Two embeddings but one assignment: entry 0 has cluster 0 and entry 1 has none.
  manager.exportEmbeddings(p.timedEmbeddings, {0}, path.string());
  EXPECT_EQ(nlohmann::json::parse(std::ifstream(path))[1]["cluster"], -1);
  fs::remove(path);
  // The parent folder does not exist, so the file cannot be created.
  config.exportSettings.embeddingsPath = (fs::temp_directory_path() / "voxlet-no-such-folder" / "x.json").string();
  try {
    managerWith(config).cluster(p);
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.kind(), OfflineDiarizationError::Kind::exportFailed);
  }
}

class RecordedFileTest : public download::testing::HubTest {};

TEST_F(RecordedFileTest, ARecordedFileIsConvertedDiarizedAndItsTemporaryCopyRemoved) {
  // The kernels have to be registered before prepareModels loads the model files served by the hub
  // below.
  testing::registerOfflineDiarizerKernels();
  for (const auto& [path, content] : testing::offlineDiarizerFiles()) {
    hub.addFile("Voxworks/speaker-diarization-coreml", std::string(kDiarizerPinnedRevision), path, content);
  }
  // Two voices take turns with half a second of silence between them, recorded at 48 kHz so that
  // the file has to be converted.
  const auto audio = testing::toneRecording({{0, 0.5, 6.0}, {1, 6.5, 12.0}}, 12.0, 48000);
  const auto bytes = AudioWAV::data(audio, 48000, false);
  const fs::path wav = root / "take.wav";
  std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  // Only this test's temporary files, not those of tests running beside it.
  const voxlet::testing::PrivateTemporaryFolder spool;
  auto temporaries = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(spool.path())) {
      // Searching backwards from position 0 can match only at the start, so this counts the names
      // that begin with the prefix.
      n += e.path().filename().string().rfind("voxlet-streaming-", 0) == 0;
    }
    return n;
  };
  const int before = temporaries();
  OfflineDiarizerManager manager;
  manager.prepareModels(root);
  const auto result = manager.process(wav);
  EXPECT_EQ(temporaries(), before);
  std::set<std::string> speakers;
  for (const auto& s : result.segments) speakers.insert(s.speakerId);
  EXPECT_EQ(speakers.size(), 2u);
  EXPECT_GT(result.timings->audioLoadingSeconds, 0.0);

  OfflineDiarizerConfig bad;
  // An invalid threshold makes process() throw, which checks that a failed run leaves no temporary
  // file behind either.
  bad.clustering.threshold = 3;
  OfflineDiarizerManager invalid(bad);
  // Reuses the models the first manager loaded, so the failure below comes from the configuration
  // and not from missing models.
  invalid.initialize(*manager.models());
  EXPECT_THROW(invalid.process(wav), OfflineDiarizationError);
  EXPECT_EQ(temporaries(), before);
}

}  // namespace
}  // namespace voxlet
