#include "src/app/recording_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "src/core/session/session_store.h"
#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::app {
namespace {

platform::MediaReading read(double end, std::vector<std::pair<double, double>> holes = {}, std::string problem = {}) {
  platform::MediaReading r;
  r.opened = true;
  r.end = end;
  r.frames = end > 0 ? 100 : 0;
  r.holes = std::move(holes);
  r.problem = std::move(problem);
  return r;
}

std::string gapsText(const std::vector<core::MediaGap>& gaps) {
  std::string out;
  for (const auto& g : gaps) out += g.file + " " + std::to_string(g.start) + "-" + std::to_string(g.end) + "; ";
  return out;
}

TEST(RecordingFiles, EveryStretchAFileLacksIsAGapAndOnlyAKnownOneLeavesTheSessionComplete) {
  constexpr double duration = 30;
  struct Case {
    const char* name;
    std::vector<RecordedFile> files;
    std::vector<core::MediaGap> recorded;
    bool complete;
    std::vector<core::MediaGap> gaps;
    std::string named;  // in the problem line; empty when none
  };
  const std::vector<Case> cases = {
      {"whole files", {{"audio.m4a", false, 0, false, read(30.02)}, {"video.mov", true, 0, false, read(29.8)}}, {},
       true, {}, ""},
      {"a sound file cut short by the disk it told of",
       {{"audio.m4a", false, 0, true, read(28.9)}}, {{"audio.m4a", 28.5, 29.5}}, true, {{"audio.m4a", 28.5, 30}}, ""},
      {"a sound file short for no reason it told",
       {{"audio.m4a", false, 0, false, read(20)}}, {}, false, {{"audio.m4a", 20, 30}}, "audio.m4a has nothing from 20.0 s"},
      {"a movie with pictures skipped behind a slow disk",
       {{"video.mov", true, 0, true, read(29.9, {{10, 14}})}}, {}, true, {{"video.mov", 10, 14}}, ""},
      {"a movie missing pictures nothing told of",
       {{"video.mov", true, 0, false, read(29.9, {{10, 14}})}}, {}, false, {{"video.mov", 10, 14}},
       "video.mov has nothing from 10.0 s to 14.0 s"},
      {"a movie missing pictures where a recorded gap says so",
       {{"video.mov", true, 0, false, read(29.9, {{10, 14}})}}, {{"video.mov", 10.2, 13.8}}, true,
       {{"video.mov", 10, 14}}, ""},
      {"a movie far shorter than the session", {{"video.mov", true, 0, false, read(2.6)}}, {}, false,
       {{"video.mov", 2.6, 30}}, "video.mov has nothing from 2.6 s"},
      {"a file that does not decode", {{"mic-1.m4a", false, 0, true, read(30, {}, "3 frames from 12.0 s on can't be decoded")}},
       {}, false, {}, "mic-1.m4a can't be read whole: 3 frames"},
      {"a microphone file that began late", {{"mic-2.m4a", false, 12, false, read(18)}}, {}, true, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto judged = judgeFiles(duration, c.files, c.recorded, nullptr);
    EXPECT_EQ(judged.complete, c.complete);
    EXPECT_EQ(gapsText(judged.gaps), gapsText(c.gaps));
    const auto line = filesProblemLine(judged);
    if (c.named.empty()) {
      EXPECT_FALSE(line) << *line;
    } else {
      ASSERT_TRUE(line);
      EXPECT_NE(line->find(c.named), std::string::npos) << *line;
    }
  }
}

TEST(RecordingFiles, AMoviesStretchesAreInSessionTime) {
  // The movie's first picture came 0.4 s into the session.
  const auto toSession = [](double t) -> std::optional<double> { return t + 0.4; };
  const auto judged =
      judgeFiles(20, {{"video.mov", true, 0, true, read(17.6, {{5, 7}})}}, {}, toSession);
  EXPECT_EQ(gapsText(judged.gaps), gapsText({{"video.mov", 5.4, 7.4}, {"video.mov", 18.0, 20}}));
}

// A camera picks up before the sound: the movie's first pictures come
// before the session's start, and so do any pictures it lacks there. The
// session's gaps lie within the session; a stretch the movie lacks only
// before the start is no loss of the session's, told or not.
TEST(RecordingFiles, AMovieBegunBeforeTheSessionLacksNothingBeforeItsStart) {
  constexpr double duration = 20;
  struct Case {
    const char* name;
    double lead;  // how long before the session's start the first picture came
    double end;   // the movie's, in movie time
    std::vector<std::pair<double, double>> holes;  // in movie time
    bool troubled;
    std::vector<core::MediaGap> gaps;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"pictures skipped before the start", 2.5, 22.5, {{0.1, 0.4}, {0.67, 1.33}}, false, {}, true},
      {"pictures skipped across the start", 2.5, 22.5, {{1.77, 6.4}}, true, {{"video.mov", 0, 3.9}}, true},
      {"across the start, nothing told", 2.5, 22.5, {{1.77, 6.4}}, false, {{"video.mov", 0, 3.9}}, false},
      {"after the session's end", 0, 21.5, {{20.1, 20.9}}, false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto toSession = [lead = c.lead](double t) -> std::optional<double> { return t - lead; };
    const auto judged =
        judgeFiles(duration, {{"video.mov", true, 0, c.troubled, read(c.end, c.holes)}}, {}, toSession);
    EXPECT_EQ(gapsText(judged.gaps), gapsText(c.gaps));
    EXPECT_EQ(judged.complete, c.complete);
  }
  // Across leads and holes drawn at random: every gap lies within the
  // session, and covers each hole's part inside it.
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    const double lead = std::uniform_real_distribution<double>(0, 4)(random);
    std::vector<std::pair<double, double>> holes;
    double at = 0;
    while (true) {
      at += std::uniform_real_distribution<double>(0.1, 6)(random);
      const double to = at + std::uniform_real_distribution<double>(0.3, 3)(random);
      if (to > duration + lead) break;
      holes.emplace_back(at, to);
      at = to;
    }
    const auto toSession = [lead](double t) -> std::optional<double> { return t - lead; };
    const auto judged = judgeFiles(duration, {{"video.mov", true, 0, true, read(duration + lead, holes)}}, {}, toSession);
    SCOPED_TRACE("lead " + std::to_string(lead) + ": " + gapsText(judged.gaps));
    for (const auto& g : judged.gaps) {
      EXPECT_GE(g.start, 0);
      EXPECT_LE(g.end, duration);
    }
    for (const auto& [from, to] : holes) {
      const double start = std::max(from - lead, 0.0), end = std::min(to - lead, duration);
      if (end <= start) continue;
      EXPECT_TRUE(std::any_of(judged.gaps.begin(), judged.gaps.end(),
                              [&](const core::MediaGap& g) { return g.start <= start && g.end >= end; }))
          << "the movie lacks " << start << "-" << end << " s of the session";
    }
  }
}

// The programme as its writer leaves it while recording (one-second
// fragments), damaged as a failing disk damages it, read back from the
// folder: the seconds it lacks are a gap of the programme, and the session
// is not complete.
TEST(RecordingFiles, ASoundFileMissingFragmentsIsAGapOfTheSecondsItLacks) {
  core::testing::TempFolder folder;
  const auto file = folder.path / core::SessionStore::audioFile;
  const auto made = core::testing::runTool(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=30 -c:a aac -b:a 96k"
      " -movflags +delay_moov+default_base_moof -frag_duration 1000000 " +
      core::testing::shellQuote(file.string()));
  ASSERT_EQ(made.status, 0) << made.output;
  std::vector<char> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The 10th fragment's box no longer says what it is; the 20th on loses
  // a stretch of bytes from its middle.
  std::vector<std::size_t> fragments;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::size_t size = 0;
    for (int k = 0; k < 4; ++k) size = (size << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    if (std::string(bytes.data() + at + 4, 4) == "moof") fragments.push_back(at);
    if (size < 8) break;
    at += size;
  }
  ASSERT_GT(fragments.size(), 25u);
  std::memcpy(bytes.data() + fragments[10] + 4, "moxf", 4);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(fragments[20] + 400),
              bytes.begin() + static_cast<std::ptrdiff_t>(fragments[23] + 400));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto files = recordedFilesIn(folder.path);
  readRecordedFiles(folder.path, files);
  const auto judged = judgeFiles(30, files, {}, nullptr);
  EXPECT_FALSE(judged.complete);
  // One gap of about a second at 10 s, one of some three at 20 s; the rest
  // is there.
  double lacks = 0;
  for (const auto& g : judged.gaps) {
    EXPECT_EQ(g.file, core::SessionStore::audioFile);
    EXPECT_LT(g.end, 29.5) << gapsText(judged.gaps);
    lacks += g.end - g.start;
  }
  EXPECT_EQ(judged.gaps.size(), 2u) << gapsText(judged.gaps);
  EXPECT_GT(lacks, 3.5) << gapsText(judged.gaps);
  EXPECT_LT(lacks, 6.5) << gapsText(judged.gaps);
  const auto line = filesProblemLine(judged);
  ASSERT_TRUE(line);
  // What is left of the fragment the erased bytes cut into does not
  // decode: the line tells of that, the gaps of both stretches.
  EXPECT_NE(line->find("audio.m4a can't be read whole"), std::string::npos) << *line;
}

}  // namespace
}  // namespace corvel::app
