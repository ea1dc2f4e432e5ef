// The whole Parakeet road on this machine: a stand-in model set published on
// the loopback hub, downloaded and loaded, and a recording longer than the
// disk-backed threshold transcribed through the parallel chunked path. The
// stand-in joint reads each word's token id from its frame's level, so the
// recording spells a known script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/tdt/chunk_processor.h"
#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/testing/log_recorder.h"

namespace voxlet {
namespace parakeet_end_to_end_test {

namespace fs = std::filesystem;
using download::testing::readFile;

// The fixture publishes its files under this repository name, so it has to match the one the v2
// download asks the hub for.
constexpr const char* kRepoV2 = "Voxworks/parakeet-tdt-0.6b-v2-coreml";

// The id doubles as the loudness of the word, id / 1000, and frame counts steps of 1280 samples,
// which is 0.08 s at 16 kHz.
struct ScriptedWord {
  int64_t id;
  int64_t frame;
};

// Words one frame long, six frames apart, at levels id / 1000.
std::vector<ScriptedWord> script(int64_t totalSamples, int64_t firstFrame = 12) {
  std::vector<ScriptedWord> words;
  for (int64_t i = 0;; ++i) {
    const int64_t frame = firstFrame + 6 * i;
    // The word's frame and the one after it must fit in the recording. With 576000 samples, 450
    // frames, the last word is i = 72 at frame 444; i = 73 would need 452 frames and ends the
    // loop.
    if ((frame + 2) * 1280 > totalSamples) break;
    words.push_back({100 + i, frame});
  }
  return words;
}

// Everything outside the words is zero, which the joint reads as blank. The words must lie inside
// totalSamples, which script() ensures when it is given the same length.
std::vector<float> render(const std::vector<ScriptedWord>& words, int64_t totalSamples) {
  std::vector<float> samples(static_cast<size_t>(totalSamples), 0.0f);
  for (const auto& w : words)
    std::fill(samples.begin() + w.frame * 1280, samples.begin() + (w.frame + 1) * 1280,
              static_cast<float>(w.id) / 1000.0f);
  return samples;
}

class ParakeetEndToEndTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    testing::registerAudioCodedKernels();
    // The counters are process-wide and outlive a test, so they are cleared before this test's
    // runs can add to them.
    testing::resetAudioCodedCounters();
    publish = root / "publish";
    for (const auto& file : testing::writeAudioCodedModelSet(publish, "v2"))
      hub.addFile(kRepoV2, "main", file, readFile(publish / file));
  }

  fs::path versionFolder() { return root / "models" / Repo(Repo::parakeetV2).folderName(); }

  // Written afresh for each test; it is the source of the hub's files and is also read directly by
  // the tests that call loadLocal.
  fs::path publish;
};

TEST_F(ParakeetEndToEndTest, LongRecordingFromDiskMatchesTheScript) {
  AsrModels models = AsrModels::downloadAndLoad(versionFolder(), std::nullopt, AsrModelVersion::v2);
  EXPECT_EQ(models.vocabulary.size(), 1024u);
  EXPECT_TRUE(AsrModels::modelsExist(versionFolder()));
  AsrManager manager(ASRConfig::defaultConfig(), models);

  // 576000 samples are 450 frames, and the script puts 73 words in them, ids 100 to 172.
  const int64_t total = 36 * 16000;
  const auto words = script(total);
  const fs::path wav = root / "recording.wav";
  auto bytes = AudioWAV::data(render(words, total), 16000, false);
  std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  auto progress = manager.transcriptionProgressStream();
  TdtDecoderState state = TdtDecoderState::make(2);
  // Makes the first preprocessor run wait for a second one, so the overlap checked below does not
  // depend on scheduling. It must follow the reset in SetUp, which would cancel it.
  testing::awaitConcurrentPreprocessors(2);
  ASRResult result = manager.transcribe(wav, state);

  // Three chunks, decoded at once on the recognizer and its clones.
  EXPECT_GE(testing::audioCodedMaxConcurrentPreprocessors(), 2);
  auto got = buildWordTimings(*result.tokenTimings);
  // Fatal on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(got.size(), words.size()) << result.text;
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(got[i].word, "w" + std::to_string(words[i].id)) << i;
    // One frame of emission delay.
    EXPECT_NEAR(got[i].startTime, static_cast<double>(words[i].frame - 1) * 0.08, 1e-9) << i;
    // The first word, rendered at frame 12, is therefore expected from 0.88 s to 0.96 s.
    EXPECT_NEAR(got[i].endTime, static_cast<double>(words[i].frame) * 0.08, 1e-9) << i;
  }
  EXPECT_DOUBLE_EQ(result.duration, 36.0);
  // 0.95 is the probability the joint gives a word; blanks report 0.99, so counting them would
  // raise this value.
  EXPECT_NEAR(result.confidence, 0.95f, 1e-6);

  // The loop ends when next() yields no value, so the stream has to finish with the run. At least
  // three values are required before reported[1] is read.
  std::vector<double> reported;
  while (auto v = progress->next()) reported.push_back(*v);
  ASSERT_GE(reported.size(), 3u);
  EXPECT_EQ(reported.front(), 0.0);
  EXPECT_EQ(reported.back(), 1.0);
  // The two 206080 terms cancel, leaving 238080 / 576000, about 0.4133; 238080 samples are 186
  // frames.
  EXPECT_NEAR(reported[1], (206080.0 + 238080.0 - 0) / 576000.0 - 206080.0 / 576000.0, 1e-9);
}

TEST_F(ParakeetEndToEndTest, OneWorkerAndFourWorkersAgree) {
  AsrModels models = AsrModels::downloadAndLoad(versionFolder(), std::nullopt, AsrModelVersion::v2);
  // 140 s is exactly 1750 frames; the extra 777 samples leave a partial frame at the end, so a
  // length that is not a multiple of 1280 is covered too.
  const int64_t total = 140 * 16000 + 777;
  // Starting at frame 3 gives 291 words, ids 100 to 390.
  const auto words = script(total, 3);
  const auto samples = render(words, total);
  ASRConfig serial = ASRConfig::defaultConfig();
  serial.parallelChunkConcurrency = 1;
  AsrManager one(serial, models), four(ASRConfig::defaultConfig(), models);
  TdtDecoderState s1 = TdtDecoderState::make(2), s4 = TdtDecoderState::make(2);
  auto a = one.transcribe(samples, s1);
  // Clears what the serial run counted, so the figures below describe the four-worker run alone.
  testing::resetAudioCodedCounters();
  auto b = four.transcribe(samples, s4);
  EXPECT_EQ(a.text, b.text);
  // Equal text could still hide tokens placed at different times, so the timings are compared as
  // well.
  EXPECT_EQ(a.tokenTimings, b.tokenTimings);
  EXPECT_EQ(buildWordTimings(*a.tokenTimings).size(), words.size());
  // Ten chunks or so, decoded by the four workers of the pool (the caller's
  // own thread only repairs seams), not by a thread per chunk.
  EXPECT_GE(testing::audioCodedPreprocessorRuns(), 10);
  EXPECT_LE(testing::audioCodedPreprocessorThreads(), 5);
  EXPECT_GE(testing::audioCodedMaxConcurrentPreprocessors(), 2);
}

TEST_F(ParakeetEndToEndTest, AFailingChunkFailsTheRunAndTheRecognizerStaysUsable) {
  AsrManager manager(ASRConfig::defaultConfig(), AsrModels::loadLocal(publish, AsrModelVersion::v2));
  const int64_t total = 100 * 16000;
  const auto words = script(total);
  // The overwritten frame starts at sample 800000, frame 625. That is the silent frame right after
  // word 202 at frame 624, so no scripted word is replaced.
  auto samples = render(words, total);
  // One frame in the fourth chunk that the joint refuses.
  std::fill(samples.begin() + 50 * 16000, samples.begin() + 50 * 16000 + 1280,
            static_cast<float>(testing::kAudioCodedFailingToken) / 1000.0f);
  TdtDecoderState state = TdtDecoderState::make(2);
  try {
    manager.transcribe(samples, state);
    ADD_FAILURE() << "a run with a failing chunk succeeded";
  } catch (const std::exception& e) {
    // Matching a part of the message lets the layers between the joint and the caller add text of
    // their own.
    EXPECT_THAT(e.what(), ::testing::HasSubstr("scripted joint failure"));
  }
  TdtDecoderState again = TdtDecoderState::make(2);
  // The same manager gets clean audio and a fresh state, so a worker or recognizer left broken by
  // the failure would show up as missing words.
  auto result = manager.transcribe(render(words, total), again);
  EXPECT_EQ(buildWordTimings(*result.tokenTimings).size(), words.size());
}

TEST_F(ParakeetEndToEndTest, DamagedRecordingIsTranscribedAsFarAsItReads) {
  AsrManager manager(ASRConfig::defaultConfig(), AsrModels::loadLocal(publish, AsrModelVersion::v2));
  // 20 s are 250 frames, which hold 40 words, ids 100 to 139.
  const int64_t total = 20 * 16000;
  const auto words = script(total);
  auto bytes = AudioWAV::data(render(words, total), 16000, false);
  std::ofstream(root / "mic.wav", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
  // A lossless recording cut off part way, as a killed recorder leaves it.
  ASSERT_TRUE(testing::run("cd " + root.string() + " && sox mic.wav mic.flac && head -c $(( $(stat -c %s mic.flac) / 2 )) mic.flac > cut.flac"));
  // Has to exist before the transcription starts in order to catch its messages.
  testing::LogRecorder logs;
  TdtDecoderState state = TdtDecoderState::make(2);
  ASRResult result = manager.transcribe(root / "cut.flac", state);
  const auto got = buildWordTimings(*result.tokenTimings);
  // The words before the damage, in order; none of the ones after it.
  ASSERT_GT(got.size(), words.size() / 4);
  // With 40 scripted words the two bounds accept 11 to 39, since the exact count depends on how
  // far the cut file decodes.
  ASSERT_LT(got.size(), words.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].word, "w" + std::to_string(words[i].id)) << i;
  // The length reported must follow the samples that could be read, not the 20 s recorded before
  // the cut.
  EXPECT_LT(result.duration, 20.0);
  EXPECT_EQ(logs.count("ASR", "cut.flac was cut short"), 1);
}

TEST_F(ParakeetEndToEndTest, ShortAudioIsOneWindowAndAdvancesTheCallersState) {
  AsrModels models = AsrModels::downloadAndLoad(versionFolder(), std::nullopt, AsrModelVersion::v2);
  AsrManager manager(ASRConfig::defaultConfig(), models);
  const int64_t total = 16000 * 3;
  // 48000 samples hold six words here, ids 100 to 105 at frames 4 to 34, so lastToken is expected
  // to end at 105.
  const auto words = script(total, 4);
  TdtDecoderState state = TdtDecoderState::make(2);
  auto r = manager.transcribe(render(words, total), state);
  EXPECT_EQ(buildWordTimings(*r.tokenTimings).size(), words.size());
  EXPECT_EQ(state.lastToken, words.back().id);
  EXPECT_DOUBLE_EQ(r.duration, 3.0);
  TdtDecoderState other = TdtDecoderState::make(2);
  try {
    // 4799 samples is one short of 0.3 s at 16 kHz.
    manager.transcribe(std::vector<float>(4799, 0.1f), other);
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::invalidAudioData);
  }
}

TEST_F(ParakeetEndToEndTest, TooShortFileFromDiskFailsAndLeavesNoTemporaryFile) {
  AsrManager manager(ASRConfig::defaultConfig(), AsrModels::loadLocal(publish, AsrModelVersion::v2));
  const fs::path wav = root / "short.wav";
  auto bytes = AudioWAV::data(std::vector<float>(4799, 0.2f), 16000, false);
  std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  // Created before the call so that temporary files of the run land in it; the recording itself
  // lives under root and does not disturb the emptiness check.
  const testing::PrivateTemporaryFolder temporary;
  TdtDecoderState state = TdtDecoderState::make(2);
  try {
    // Called directly, because a clip this short would not reach the disk-backed path by its
    // length.
    manager.transcribeDiskBacked(wav, state);
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::invalidAudioData);
  }
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(ParakeetEndToEndTest, SeamRepairRecoversWordsMissingFromAGap) {
  AsrModels models = AsrModels::loadLocal(publish, AsrModelVersion::v2);
  AsrManager manager(ASRConfig::defaultConfig(), models);
  const int64_t total = 20 * 16000;
  const auto words = script(total);
  auto source = std::make_shared<ArrayAudioSampleSource>(render(words, total));
  ChunkProcessor processor(source, total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  // A merged list that lost words 3 to 11: nine words, 0.72 s of speech in the gap.
  std::vector<DecodedToken> merged;
  for (size_t i = 0; i < words.size(); ++i)
    if (i < 3 || i > 11) merged.push_back({words[i].id, words[i].frame, 0.9f, 1});
  // The gap lies between word 2 at frame 24 and word 12 at frame 84. That is 59 free frames, above
  // the 18 that 1.5 s comes to, and its nine loud frames pass the half second of speech that the
  // repair asks for.
  auto repaired = processor.repairSeamGaps(merged, manager, 2, 240000, 1.5, processor.adaptiveSpeechRmsThreshold(),
                                           ChunkProcessor::spliceSafeTokenIds(manager.vocabulary), manager.vocabulary,
                                           std::nullopt);
  ASSERT_EQ(repaired.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(repaired[i].token, words[i].id);
    EXPECT_EQ(repaired[i].timestamp, words[i].frame);
  }
}

TEST_F(ParakeetEndToEndTest, ForcedDownloadReplacesOnlyTheCacheFolder) {
  AsrModels::download(versionFolder(), false, AsrModelVersion::v2);
  // The caller names a folder of its own beside the cache folder.
  const fs::path callers = root / "models" / "my-project";
  download::testing::writeFile(callers / "notes.txt", "keep me");
  // A leftover that no download provides; its absence afterwards shows that the folder was
  // replaced and not just written over.
  download::testing::writeFile(versionFolder() / "stale.bin", "old");
  hub.server().clearRequests();
  // The path given is the caller's folder, yet the checks expect the models in the cache folder
  // next to it and the caller's notes untouched.
  AsrModels::download(callers, true, AsrModelVersion::v2);
  EXPECT_EQ(readFile(callers / "notes.txt"), "keep me");
  EXPECT_FALSE(fs::exists(versionFolder() / "stale.bin"));
  EXPECT_TRUE(AsrModels::modelsExist(versionFolder(), AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
  EXPECT_FALSE(hub.server().requests().empty());

  // Unforced, a complete folder needs no hub call.
  hub.server().clearRequests();
  AsrModels::download(versionFolder(), false, AsrModelVersion::v2);
  EXPECT_TRUE(hub.server().requests().empty());
}

TEST_F(ParakeetEndToEndTest, MissingVocabularyIsFetchedOnItsOwn) {
  AsrModels::download(versionFolder(), false, AsrModelVersion::v2);
  // The model folders stay in place, so only the vocabulary makes the set incomplete.
  fs::remove(versionFolder() / "parakeet_vocab.json");
  EXPECT_FALSE(AsrModels::modelsExist(versionFolder()));
  hub.server().clearRequests();
  AsrModels::download(versionFolder(), false, AsrModelVersion::v2);
  EXPECT_TRUE(fs::exists(versionFolder() / "parakeet_vocab.json"));
  // The file could also exist for other reasons, so the request seen by the hub is checked too.
  EXPECT_FALSE(hub.requestsTo("resolve/main/parakeet_vocab.json").empty());
}

}  // namespace parakeet_end_to_end_test
}  // namespace voxlet
