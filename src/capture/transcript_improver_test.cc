// The improved transcript's pieces that need no model: finding the
// microphone files, the level of a span, and the improvement's order,
// progress and merge over a recognizer written by the test.
#include "src/capture/transcript_improver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "src/capture/mic_recorders.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/capture/speaker_cleanup.h"
#include "src/core/session/sidecars.h"

namespace corvel::capture {
namespace {

using core::testing::TempFolder;

// Only the names count, as the files hold no sound. "mic-4.m4a" would be strip 3, one past the
// last, and a folder that does not exist gives an empty list instead of an error.
TEST(TranscriptImprover, MicStripsAreTheFirstThreeFilesThatExist) {
  TempFolder folder;
  for (const char* name : {"mic-1.m4a", "mic-3.m4a", "mic-4.m4a", "audio.m4a"}) std::ofstream(folder.path / name) << "x";
  EXPECT_EQ(TranscriptImprover::micStrips(folder.path), (std::vector<int>{0, 2}));
  EXPECT_TRUE(TranscriptImprover::micStrips(folder.path / "missing").empty());
}

TEST(TranscriptImprover, LevelOfASpan) {
  // 300 values cover 3 s. The ones set below are exact steps in dB: 0.1 is -20, 1.0 is 0 and 0.01
  // is -40, while 1e-7 would be -140 and so tests the floor.
  std::vector<float> envelope(300, 0.0f);
  envelope[123] = 0.1f;
  envelope[200] = 1.0f;
  envelope[0] = 0.01f;
  std::fill(envelope.begin() + 250, envelope.end(), 1e-7f);
  struct Case {
    const char* name;
    double start, end, db;
  };
  // In the first row 123.4 rounds down to 123 and 123.6 up to 124, which selects value 123 alone.
  // The third row starts at 0 and its end, 0.1, rounds up to 1, so only the first value counts.
  const std::vector<Case> cases = {
      {"a span inside one value uses that value", 1.234, 1.236, -20},
      {"a span of no length uses the value it sits on", 2.0, 2.0, 0},
      {"a negative start counts from the first value", -3.0, 0.001, -40},
      {"silence is the floor", 0.5, 0.9, -120},
      {"the floor holds below -120", 2.6, 2.9, -120},
      {"beyond the envelope", 3.0, 4.0, -120},
      {"not a number", std::nan(""), 1.0, -120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(TranscriptImprover::level(envelope, c.start, c.end), c.db, 1e-4);
  }
  const std::vector<float> second(100, 0.5f);
  EXPECT_EQ(TranscriptImprover::level(second, 1.0, 1.5), -120) << "100 values end at 1.0 s";
  EXPECT_EQ(TranscriptImprover::level({}, 0.0, 1.0), -120);
  // Two values: their mean, summed in single precision.
  EXPECT_NEAR(TranscriptImprover::level(std::vector<float>{0.1f, 0.3f}, 0.0, 0.02), 20 * std::log10(0.2), 1e-5);
}

// Words written by the test per file; records the order files were asked for.
class ScriptedRecognizer final : public WordRecognizer {
 public:
  // By file name; operator[] gives a file that was not scripted an empty list of words.
  std::map<std::string, std::vector<TimedWord>> script;
  std::vector<std::string> asked;
  std::vector<TimedWord> words(const std::filesystem::path& file) override {
    // Noted before the failure below, so a file that throws is still listed as asked for.
    asked.push_back(file.filename().string());
    if (file.filename() == "mic-3.m4a") throw std::runtime_error("Invalid audio data provided.");
    return script[file.filename().string()];
  }
};

// A microphone file of 2 s: a tone, loud over [from, to) and faint elsewhere.
void writeMic(const std::filesystem::path& folder, int strip, double from, double to) {
  // 96000 samples at 48 kHz are the 2 s. The faint tone is a fiftieth of the loud one, about 34 dB
  // lower, so which microphone is louder is never in doubt.
  std::vector<float> samples = testing::sine(96000, 48000, 440, 0.01);
  const auto loud = testing::sine(96000, 48000, 440, 0.5);
  // Copied to the same offset it is taken from, so both tones stay in step where they meet.
  std::copy(loud.begin() + static_cast<std::ptrdiff_t>(from * 48000), loud.begin() + static_cast<std::ptrdiff_t>(to * 48000),
            samples.begin() + static_cast<std::ptrdiff_t>(from * 48000));
  const std::vector<int> strips{strip};
  MicRecorders mic(folder, strips, 48000);
  const std::vector<std::span<const float>> block{samples};
  mic.write(block);
  // Closed before the helper returns, because the tests read the file back at once.
  mic.close();
}

// Both microphones hear both words at nearly the same time, so only the level can decide: strip 0
// is loud over the first second and keeps "hello", strip 1 over the second one and keeps "there".
// Strip 5 has no file and is passed over without counting in the progress.
TEST(TranscriptImprover, ImprovesInTheGivenOrderAndKeepsTheLouderCopy) {
  TempFolder folder;
  writeMic(folder.path, 0, 0.0, 1.0);
  writeMic(folder.path, 1, 1.0, 2.0);
  ScriptedRecognizer recognizer;
  // Each microphone hears both speakers; the loud one is the speaker's own.
  recognizer.script["mic-1.m4a"] = {{"hello", 0.2, 0.5}, {"there", 1.2, 1.5}};
  recognizer.script["mic-2.m4a"] = {{"hello", 0.21, 0.5}, {"there", 1.21, 1.5}};
  std::vector<double> progress;
  const auto words =
      TranscriptImprover::improve(folder.path, {1, 5, 0}, recognizer, [&](double f) { progress.push_back(f); });
  EXPECT_EQ(recognizer.asked, (std::vector<std::string>{"mic-2.m4a", "mic-1.m4a"}));
  EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));
  // The merged list is in order of time, although strip 1 was recognized first, and each word
  // keeps the times of the copy that won.
  EXPECT_EQ(words, (std::vector<core::MicWord>{{"hello", 0.2, 0.5, 0}, {"there", 1.21, 1.5, 1}}));
}

TEST(TranscriptImprover, NoFilesGiveOneReportAndNoWordsAndAFailingFileEndsIt) {
  TempFolder folder;
  ScriptedRecognizer recognizer;
  std::vector<double> progress;
  EXPECT_TRUE(TranscriptImprover::improve(folder.path, {0, 1, 2}, recognizer, [&](double f) { progress.push_back(f); }).empty());
  EXPECT_EQ(progress, std::vector<double>{1.0});
  EXPECT_TRUE(recognizer.asked.empty());

  // Strip 2 is written as "mic-3.m4a", the one name the scripted recognizer refuses. The null
  // progress callback also shows that none is needed.
  writeMic(folder.path, 2, 0.0, 1.0);
  EXPECT_THROW(TranscriptImprover::improve(folder.path, {2}, recognizer, nullptr), std::runtime_error);
}

// The first number counts from 1 and the strip from 0. A second number must be at least 2, since
// the first file of a strip carries none, and leading zeros are refused. "mic-12.m4a" does give
// strip 11 here; the limit of three strips is applied by the caller that lists the folder.
TEST(TranscriptImprover, MicrophoneFileNamesGiveTheirStrip) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"mic-1.m4a", 0}, {"mic-3.m4a", 2}, {"mic-1-2.m4a", 0}, {"mic-2-13.m4a", 1}, {"mic-12.m4a", 11},
      {"mic-0.m4a", std::nullopt}, {"mic-01.m4a", std::nullopt}, {"mic-1-1.m4a", std::nullopt},
      {"mic-1-.m4a", std::nullopt}, {"mic-1-2-3.m4a", std::nullopt}, {"mic-x.m4a", std::nullopt},
      {"mic-1.wav", std::nullopt}, {"audio.m4a", std::nullopt}, {"mic-.m4a", std::nullopt},
  };
  for (const auto& [name, strip] : cases) EXPECT_EQ(MicRecorders::stripOfFile(name), strip) << name;
}

TEST(TranscriptImprover, EveryFileOfAStripIsHeardAndItsWordsMovedToWhereTheFileBegan) {
  TempFolder folder;
  // Strip 0 recorded from the start, left, and came back at 3 s; strip 1
  // came at 1.5 s. Each file is loud over its first second.
  writeMic(folder.path, 0, 0.0, 1.0);
  // The loud second is in the file's own time, so with the start of 1.5 s set below it lies
  // between 1.5 and 2.5 s of the session.
  writeMic(folder.path, 1, 0.0, 1.0);
  writeMic(folder.path, 2, 0.0, 1.0);
  // Written as strip 2 and renamed, which gives strip 0 its second file and also avoids the name
  // the scripted recognizer refuses.
  std::filesystem::rename(folder.path / "mic-3.m4a", folder.path / "mic-1-2.m4a");
  core::Sidecars::writeMicStart(folder.path, "mic-1-2.m4a", 3.0);
  core::Sidecars::writeMicStart(folder.path, "mic-2.m4a", 1.5);
  // Were this name accepted, it would show up among the files asked for below.
  std::ofstream(folder.path / "mic-1-1.m4a") << "not a microphone file of this system";

  ScriptedRecognizer recognizer;
  recognizer.script["mic-1.m4a"] = {{"first", 0.25, 0.5}};
  // Moved by 1.5 s, "back" lands at 3.25 s, exactly where strip 0's second file puts its own copy,
  // 0.25 + 3.0. Strip 1 has been faint since 2.5 s by then, while the other file is loud until 4
  // s.
  recognizer.script["mic-2.m4a"] = {{"hello", 0.25, 0.5}, {"later", 0.5, 0.75}, {"back", 1.75, 2.0}};
  // "back" is this file's own word; strip 1 heard it faintly at the same moment.
  recognizer.script["mic-1-2.m4a"] = {{"back", 0.25, 0.5}};
  std::vector<double> progress;
  const auto words =
      TranscriptImprover::improve(folder.path, {1, 0}, recognizer, [&](double f) { progress.push_back(f); });
  EXPECT_EQ(recognizer.asked, (std::vector<std::string>{"mic-2.m4a", "mic-1.m4a", "mic-1-2.m4a"}));
  // Only the number of reports is checked, as thirds have no exact binary form.
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_EQ(TranscriptImprover::micStrips(folder.path), (std::vector<int>{0, 1}));
  // Every time is a multiple of a quarter second, so the sums are exact and can be compared for
  // equality.
  EXPECT_EQ(words, (std::vector<core::MicWord>{{"first", 0.25, 0.5, 0},
                                               {"hello", 1.75, 2.0, 1},
                                               {"later", 2.0, 2.25, 1},
                                               {"back", 3.25, 3.5, 0}}));
}

// A total below 1 counts as 1, which avoids dividing by zero, and the result is not capped: 2 of
// -1 gives 2.0.
TEST(SpeakerCleanup, ProgressFraction) {
  EXPECT_DOUBLE_EQ(SpeakerCleanup::fraction(3, 12), 0.25);
  EXPECT_DOUBLE_EQ(SpeakerCleanup::fraction(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(SpeakerCleanup::fraction(2, -1), 2.0 / 1.0);
  EXPECT_DOUBLE_EQ(SpeakerCleanup::fraction(12, 12), 1.0);
}

}  // namespace
}  // namespace corvel::capture
