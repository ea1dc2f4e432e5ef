/*
 * Runs the chunk arbitration end to end on synthetic audio whose correct transcript is known in
 * advance. A script places words on encoder frames, rendering turns each into one frame of
 * constant amplitude, and the scripted models written to a temporary folder read them back.
 * Recognised words, their times, the progress reports and the captured probe log line are then
 * compared with the script.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/tdt/chunk_processor.h"
#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;

// The id is carried by the audio itself as amplitude id / 1000, so word 100 is a frame of 0.1 and
// comes back as "w100".
struct Word {
  int64_t id, frame;
};

class DualDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::registerAudioCodedKernels();
    // The process id keeps test processes running at the same time out of each other's folders.
    folder = fs::temp_directory_path() / ("voxlet-dual-decode-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    testing::writeAudioCodedModelSet(folder, "v2");
    manager = std::make_unique<AsrManager>(ASRConfig::defaultConfig(), AsrModels::loadLocal(folder, AsrModelVersion::v2));
    // Probe lines are captured through the log sink because the chosen layout is not part of the
    // result. The lock protects the list should messages arrive from several threads.
    AppLogger::setSystemLog(AppLogger::SystemLog{[](AppLogger::SystemLogType) { return true; },
                                                 [this](const AppLogger::SystemLogEntry& e) {
                                                   std::lock_guard lock(logMutex);
                                                   if (e.message.starts_with("[dual-decode probe]"))
                                                     probeLines.push_back(e.message);
                                                 }});
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it has to be removed before the fixture is
    // destroyed.
    AppLogger::setSystemLog(std::nullopt);
    fs::remove_all(folder);
  }

  static std::vector<Word> script(int64_t total, int64_t first, int64_t step) {
    std::vector<Word> words;
    // A word needs its own frame and one more inside the recording. For 160000 samples, first 5
    // and step 6, the last word is at frame 119; frame 125 would need 162560 samples.
    for (int64_t i = 0; (first + step * i + 2) * 1280 <= total; ++i)
      words.push_back({100 + i, first + step * i});
    return words;
  }
  static std::shared_ptr<ArrayAudioSampleSource> render(const std::vector<Word>& words, int64_t total) {
    std::vector<float> s(static_cast<size_t>(total), 0.0f);
    // Exactly one frame is filled per word and the rest stays silent, so scripted frames must not
    // coincide.
    for (const auto& w : words)
      std::fill(s.begin() + w.frame * 1280, s.begin() + (w.frame + 1) * 1280, static_cast<float>(w.id) / 1000.0f);
    return std::make_shared<ArrayAudioSampleSource>(std::move(s));
  }
  ChunkProcessor processor(const std::vector<Word>& words, int64_t total) {
    return ChunkProcessor(render(words, total), total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  }

  fs::path folder;
  std::unique_ptr<AsrManager> manager;
  std::mutex logMutex;
  std::vector<std::string> probeLines;
};

TEST_F(DualDecodeTest, SingleChunkRecordingChoosesAWithoutProbing) {
  const int64_t total = 10 * 16000;
  auto words = script(total, 5, 6);
  auto p = processor(words, total);
  std::vector<double> progress;
  auto r = p.processWithDualDecodeArbitration(*manager, {}, 2, 240000, std::chrono::steady_clock::now(),
                                              [&](double f) { progress.push_back(f); }, std::nullopt);
  EXPECT_EQ(buildWordTimings(*r.tokenTimings).size(), words.size());
  // One chunk means no probing, so the report after chunk 0 is already 1.0 and no other follows.
  EXPECT_EQ(progress, (std::vector<double>{1.0}));
  ASSERT_EQ(probeLines.size(), 1u);
  // Empty tallies print a mean of -inf, and the ratios keep their starting value of 1.
  EXPECT_EQ(probeLines[0],
            "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
            "C-agree=1.0 -> A");
}

TEST_F(DualDecodeTest, LongRecordingMatchesTheScriptWhicheverLayoutWins) {
  const int64_t total = 70 * 16000;
  // 70 s is 875 frames, which gives 124 words at frames 12 to 873, enough for several chunks and
  // seams.
  auto words = script(total, 12, 7);
  auto p = processor(words, total);
  std::vector<double> progress;
  auto r = p.processWithDualDecodeArbitration(*manager, {manager.get()}, 2, 240000, std::chrono::steady_clock::now(),
                                              [&](double f) { progress.push_back(f); }, std::nullopt);
  auto got = buildWordTimings(*r.tokenTimings);
  // On a count mismatch this walks both lists to name the first scripted word that is absent,
  // together with the probe line that shows which layout was chosen. The assertion after it does
  // the actual failing stop.
  if (got.size() != words.size()) {
    for (size_t i = 0, j = 0; i < words.size(); ++i) {
      if (j < got.size() && got[j].word == "w" + std::to_string(words[i].id)) {
        ++j;
        continue;
      }
      ADD_FAILURE() << "missing word " << i << " at frame " << words[i].frame << "; " << probeLines.at(0);
      break;
    }
  }
  ASSERT_EQ(got.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(got[i].word, "w" + std::to_string(words[i].id));
    // The reported start is one 0.08 s frame before the scripted one: a word at frame 12 starts at
    // 0.88 s.
    EXPECT_NEAR(got[i].startTime, static_cast<double>(words[i].frame - 1) * 0.08, 1e-9);
  }
  ASSERT_EQ(probeLines.size(), 1u);
  EXPECT_NE(probeLines[0].find("A=(n="), std::string::npos);
  EXPECT_FALSE(progress.empty());
  EXPECT_LE(progress.back(), 1.0);
}

TEST_F(DualDecodeTest, FinalChunkTakesAWarmupPrefixFromTheFront) {
  const int64_t total = 250000;
  auto words = script(total, 12, 6);
  auto p = processor(words, total);
  // The start is frame 154 and no warmup is requested, yet the read begins at sample 11520, frame
  // 9, because spare room is filled from the front. Words in that prefix must not come back, which
  // leaves the seven words at frames 156 to 192.
  auto tokens = p.decodeOneChunk(197120, 239360, 0, total, *manager, 2, 240000, std::nullopt);
  ASSERT_FALSE(tokens.empty());
  std::vector<int64_t> expected;
  for (const auto& w : words)
    if (w.frame >= 154) expected.push_back(w.frame);
  std::vector<int64_t> frames;
  for (const auto& t : tokens) frames.push_back(t.timestamp);
  EXPECT_EQ(frames, expected);
  // A chunk past the end of speech is not decoded.
  EXPECT_TRUE(p.decodeOneChunk(240000, 239360, 0, 230000, *manager, 2, 240000, std::nullopt).empty());
}

}  // namespace
}  // namespace voxlet

namespace voxlet {
namespace {

// Version-3 models trim trailing silence: the chunk that ends at the end of
// speech is decoded as the last one, so a word in its last frame survives.
TEST_F(DualDecodeTest, WordAtTheEndOfSpeechSurvivesSilenceTrimming) {
  const fs::path v3 = folder / "v3";
  testing::writeAudioCodedModelSet(v3, "v3");
  AsrManager recognizer(ASRConfig::defaultConfig(), AsrModels::loadLocal(v3, AsrModelVersion::v3));
  const int64_t total = 40 * 16000;
  // Scripting 37 s of a 40 s recording leaves about three seconds of silence at the end.
  auto words = script(37 * 16000, 12, 7);
  // 37 s is 462 whole frames, so this word sits at frame 461, right after the last scripted one at
  // 460.
  words.push_back({777, 37 * 16000 / 1280 - 1});  // right at the end of speech
  std::vector<float> samples(static_cast<size_t>(total), 0.0f);
  for (const auto& w : words)
    std::fill(samples.begin() + w.frame * 1280, samples.begin() + (w.frame + 1) * 1280,
              static_cast<float>(w.id) / 1000.0f);
  TdtDecoderState state = TdtDecoderState::make(2);
  auto r = recognizer.transcribe(samples, state);
  auto got = buildWordTimings(*r.tokenTimings);
  ASSERT_EQ(got.size(), words.size()) << r.text;
  EXPECT_EQ(got.back().word, "w777");

  // The same audio goes through a second recognizer with arbitration switched on. Both paths must
  // give the same text, and the whole test must leave a single probe line.
  ASRConfig dual = ASRConfig::defaultConfig();
  dual.dualDecodeArbitration = true;
  AsrManager arbitrated(dual, AsrModels::loadLocal(v3, AsrModelVersion::v3));
  auto a = arbitrated.transcribe(samples, state);
  EXPECT_EQ(a.text, r.text);
  EXPECT_EQ(probeLines.size(), 1u);
}

}  // namespace
}  // namespace voxlet
