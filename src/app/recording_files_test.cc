#include "src/app/recording_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "src/app/testing/read_back.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/media/written_sums.h"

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

// Reads whole up to `end`, its last frames broken as a writer cut off in
// the middle of one leaves them.
platform::MediaReading cutAt(double end) {
  auto r = read(end, {}, "2 frames from " + std::to_string(end) + " s on can't be decoded");
  r.brokenTail = true;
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
      // A lack the session already lists is not told again as a file not whole.
      {"a sound file cut in its last frame where a recorded gap says so",
       {{"mic-1.m4a", false, 0, false, cutAt(26.5)}}, {{"mic-1.m4a", 26.5, 30}}, true, {{"mic-1.m4a", 26.5, 30}}, ""},
      {"a movie cut in its last picture where a recorded gap says so",
       {{"video.mov", true, 0, false, cutAt(12)}}, {{"video.mov", 12.1, 30}}, true, {{"video.mov", 12, 30}}, ""},
      {"a sound file cut in its last frame by trouble its writer told, no gap saying so",
       {{"audio.m4a", false, 0, true, cutAt(26.5)}}, {}, false, {{"audio.m4a", 26.5, 30}},
       "audio.m4a can't be read whole: 2 frames"},
      {"a sound file cut in its last frame that nothing told",
       {{"mic-1.m4a", false, 0, false, cutAt(26.5)}}, {}, false, {{"mic-1.m4a", 26.5, 30}},
       "mic-1.m4a can't be read whole: 2 frames"},
      {"a gap recorded for another file speaks not for this one",
       {{"mic-1.m4a", false, 0, false, cutAt(26.5)}}, {{"mic-2.m4a", 26.5, 30}}, false,
       {{"mic-1.m4a", 26.5, 30}, {"mic-2.m4a", 26.5, 30}}, "mic-1.m4a can't be read whole"},
      {"damage before its end is damage whatever the gaps say",
       {{"mic-1.m4a", false, 0, false, read(30, {}, "3 frames from 12.0 s on can't be decoded")}},
       {{"mic-1.m4a", 26.5, 30}}, false, {{"mic-1.m4a", 26.5, 30}}, "mic-1.m4a can't be read whole: 3 frames"},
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

// Troubled files whose stretches no gap told: each stretch is kept as a
// gap, and the line that tells them stays one to read however many there
// are (a busy machine skips a little many times over): a file's first few
// are named, the rest counted and summed, and every file is named once.
TEST(RecordingFiles, TheLineForStretchesLostUntoldNamesAFewAndSumsTheRest) {
  std::mt19937 random(17);
  for (int round = 0; round < 40; ++round) {
    const double duration = 7200;
    std::vector<RecordedFile> files;
    std::vector<std::pair<std::string, std::vector<std::pair<double, double>>>> drawn;
    const int count = std::uniform_int_distribution<int>(1, 9)(random);
    for (int f = 0; f < count; ++f) {
      const std::string name = f == 0 ? "audio.m4a" : "mic-" + std::to_string(f) + ".m4a";
      std::vector<std::pair<double, double>> holes;
      const int many = std::uniform_int_distribution<int>(1, 250)(random);
      for (int h = 0; h < many; ++h) {
        const double at = 10 + h * 25 + std::uniform_real_distribution<double>(0, 10)(random);
        holes.emplace_back(at, at + std::uniform_real_distribution<double>(0.03, 2)(random));
      }
      files.push_back({name, false, 0, true, read(duration, holes)});
      drawn.emplace_back(name, holes);
    }
    const auto judged = judgeFiles(duration, files, {}, nullptr);
    const auto line = lostLine(judged);
    ASSERT_TRUE(line);
    SCOPED_TRACE(*line);
    EXPECT_LT(line->size(), 200u * static_cast<std::size_t>(count)) << "a line nobody reads to its end";
    for (const auto& [name, holes] : drawn) {
      const auto at = line->find(" " + name + " has nothing from ");
      ASSERT_NE(at, std::string::npos) << name << " is not named";
      EXPECT_EQ(line->find(" " + name + " has nothing", at + 1), std::string::npos) << name << " is named twice";
      if (holes.size() > 3) {
        double rest = 0;
        for (std::size_t i = 3; i < holes.size(); ++i) rest += holes[i].second - holes[i].first;
        char said[96];
        std::snprintf(said, sizeof said, " and %zu more stretches, %.1f s in all,", holes.size() - 3, rest);
        EXPECT_NE(line->find(said, at), std::string::npos) << "expected" << said;
      }
    }
    // Nothing is lost from the session's gaps for being summed in the line.
    std::size_t gaps = 0;
    for (const auto& [name, holes] : drawn) gaps += holes.size();
    EXPECT_EQ(judged.gaps.size(), gaps);
  }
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

std::vector<char> bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& file, const std::vector<char>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What a writer hands the disk for `file`, from the file as it lies.
platform::WrittenSums handedFor(const std::filesystem::path& file) {
  platform::WrittenSums sums;
  const auto bytes = bytesOf(file);
  sums.write(0, bytes.data(), bytes.size());
  return sums;
}

// Sets the time of a file's last change, to the nanosecond.
void setChanged(const std::filesystem::path& file, const timespec& when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

timespec changedOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mtim;
}

// A programme and a microphone file as a recording leaves them (fragmented),
// each `seconds` long, in `folder`.
// `programmeRewritten`: the programme's file in its final form, the other
// still as written.
void makeRecording(const std::filesystem::path& folder, int seconds, bool programmeRewritten = false) {
  for (const char* file : {"audio.m4a", "mic-1.m4a"}) {
    const bool fragmented = !(programmeRewritten && std::string(file) == "audio.m4a");
    const auto made = core::testing::runTool(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:duration=" + std::to_string(seconds) +
        " -c:a aac -b:a 96k " +
        (fragmented ? "-movflags +delay_moov+default_base_moof -frag_duration 1000000 " : "") +
        core::testing::shellQuote((folder / file).string()));
    ASSERT_EQ(made.status, 0) << made.output;
  }
}

// The files of `folder` as a recording's stop leaves them: `keptFiles` kept
// as written for `error`, with what their writers handed the disk.
std::vector<RecordedFile> stoppedWith(const std::filesystem::path& folder, const std::vector<std::string>& keptFiles,
                                      int error, bool endedShort = false) {
  auto files = recordedFilesIn(folder);
  for (auto& f : files) {
    if (std::find(keptFiles.begin(), keptFiles.end(), f.file) == keptFiles.end()) continue;
    f.kept = std::make_shared<const platform::KeptAsWritten>(platform::KeptAsWritten{error, handedFor(folder / f.file)});
    f.endedShort = endedShort;
  }
  return files;
}

// A later start vouches for a file kept as written with what the stop
// noted beside it while the file is as it was noted, and reads it as the
// stop would (whole, decoding only where in doubt); once the file changed,
// the note says nothing of it and the file is decoded whole, as one never
// noted is. Bytes changed behind a time put back are still found.
TEST(RecordingFiles, TheNoteOfFilesKeptAsWrittenVouchesForThemOnlyWhileTheyAreAsNoted) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> after;  // what befell the folder after the stop
    bool vouched;                   // the microphone file is vouched for by the note
    std::optional<bool> complete;   // the files judged complete (none: either)
  };
  const std::vector<Case> cases = {
      {"as the stop left it", [](const std::filesystem::path&) {}, true, true},
      {"its time changed, its bytes not",
       [](const std::filesystem::path& f) {
         auto t = changedOf(f / "mic-1.m4a");
         t.tv_nsec = (t.tv_nsec + 1) % 1000000000;
         setChanged(f / "mic-1.m4a", t);
       },
       false, true},
      {"grown, its time put back",
       [](const std::filesystem::path& f) {
         const auto t = changedOf(f / "mic-1.m4a");
         auto bytes = bytesOf(f / "mic-1.m4a");
         bytes.resize(bytes.size() + 100, 0);
         writeBytes(f / "mic-1.m4a", bytes);
         setChanged(f / "mic-1.m4a", t);
       },
       false, std::nullopt},
      {"a fragment's box changed, its size and time put back",
       [](const std::filesystem::path& f) {
         const auto t = changedOf(f / "mic-1.m4a");
         auto bytes = bytesOf(f / "mic-1.m4a");
         const auto at = std::string(bytes.data(), bytes.size()).find("moof", bytes.size() / 2);
         ASSERT_NE(at, std::string::npos);
         std::memcpy(bytes.data() + at, "moxf", 4);
         writeBytes(f / "mic-1.m4a", bytes);
         setChanged(f / "mic-1.m4a", t);
       },
       true, false},
      {"replaced by another file of the name",
       [](const std::filesystem::path& f) {
         std::filesystem::remove(f / "mic-1.m4a");
         const auto made = core::testing::runTool(
             "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=550:duration=20 -c:a aac -b:a 96k -movflags "
             "+delay_moov+default_base_moof -frag_duration 1000000 " +
             core::testing::shellQuote((f / "mic-1.m4a").string()));
         ASSERT_EQ(made.status, 0) << made.output;
       },
       false, true},
      {"the note gone (a folder of an earlier version)",
       [](const std::filesystem::path& f) { std::filesystem::remove(f / keptAsWrittenFile); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::testing::TempFolder folder;
    makeRecording(folder.path, 20, true);
    saveKeptAsWritten(folder.path, stoppedWith(folder.path, {"mic-1.m4a"}, EIO));
    c.after(folder.path);
    const auto files = readStoppedFiles(folder.path);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].file, "audio.m4a");
    EXPECT_FALSE(files[0].kept) << "the programme was rewritten: nothing vouches for it";
    const auto& mic = files[1];
    ASSERT_EQ(mic.file, "mic-1.m4a");
    EXPECT_EQ(static_cast<bool>(mic.kept), c.vouched);
    const auto judged = judgeFiles(20, files, {}, nullptr);
    if (c.complete) {
      EXPECT_EQ(judged.complete, *c.complete) << filesProblemLine(judged).value_or("");
    }
    const bool whole = c.complete.value_or(false) && mic.reading.whole();
    if (c.vouched) {
      EXPECT_EQ(mic.kept->error, EIO);
      EXPECT_EQ(mic.kept->sums.length(), static_cast<std::int64_t>(std::filesystem::file_size(folder.path / mic.file)));
    }
    if (c.vouched && whole) {
      // Compared with what was handed over, not decoded whole.
      EXPECT_LT(mic.reading.decoded, mic.reading.frames / 4) << mic.reading.frames << " frames";
    } else if (whole) {
      // Nothing vouches for it: every packet screened, only its ends decoded.
      EXPECT_TRUE(mic.reading.screened);
      EXPECT_LT(mic.reading.decoded, mic.reading.frames / 4) << "a file nothing vouches for is decoded whole";
    }
    // A file still as written is told so, whether or not the note vouches
    // for it; why, only where it does.
    const bool asWritten = testing::holdsFragments(folder.path / mic.file) == true;
    ASSERT_EQ(testing::holdsFragments(folder.path / "audio.m4a"), std::optional(false));
    const auto line = keptAsWrittenLine(files, "2026-01-02 1030");
    EXPECT_EQ(line.has_value(), asWritten);
    if (line && whole) {
      EXPECT_EQ(*line, "In the recording 2026-01-02 1030, mic-1.m4a is kept as it was written while recording, whole, "
                       "and not in its final form: " +
                           (c.vouched ? "its rewrite failed (" + std::string(std::strerror(EIO)) + ")"
                                      : std::string("its rewrite was not made, and nothing left by the stop says why")) +
                           ".");
    }
  }
}

// Every file kept, one of them ended short, one troubled: each keeps its
// own why and what its writer told; a later stop in the folder that kept
// none vouches for none.
TEST(RecordingFiles, TheNoteKeepsWhatEachFilesWriterToldAndALaterStopReplacesIt) {
  core::testing::TempFolder folder;
  makeRecording(folder.path, 8);
  auto files = stoppedWith(folder.path, {"audio.m4a", "mic-1.m4a"}, ENOSPC);
  files[1].endedShort = true;
  files[0].troubled = true;
  saveKeptAsWritten(folder.path, files);
  auto found = recordedFilesIn(folder.path);
  keptAsWrittenIn(folder.path, found);
  ASSERT_TRUE(found[0].kept && found[1].kept);
  EXPECT_EQ(found[0].kept->error, ENOSPC);
  EXPECT_FALSE(found[0].endedShort);
  EXPECT_TRUE(found[0].troubled);
  EXPECT_TRUE(found[1].endedShort);
  EXPECT_FALSE(found[1].troubled);
  saveKeptAsWritten(folder.path, recordedFilesIn(folder.path));
  EXPECT_FALSE(std::filesystem::exists(folder.path / keptAsWrittenFile)) << "an ordinary stop left a note";
  found = recordedFilesIn(folder.path);
  keptAsWrittenIn(folder.path, found);
  EXPECT_FALSE(found[0].kept || found[1].kept || found[0].troubled || found[1].endedShort);
  std::filesystem::remove_all(folder.path);
  std::filesystem::create_directories(folder.path);
  saveKeptAsWritten(folder.path, files);
  EXPECT_FALSE(std::filesystem::exists(folder.path / keptAsWrittenFile)) << "a note of files that are not there";
}

// A note damaged anywhere (cut short, a byte changed, bytes added) vouches
// for nothing, and reading it never fails: the files are decoded whole.
TEST(RecordingFiles, ADamagedNoteVouchesForNothing) {
  core::testing::TempFolder folder;
  makeRecording(folder.path, 4);
  saveKeptAsWritten(folder.path, stoppedWith(folder.path, {"audio.m4a", "mic-1.m4a"}, ENOSPC));
  const auto note = bytesOf(folder.path / keptAsWrittenFile);
  ASSERT_GT(note.size(), 40u);
  const auto vouched = [&] {
    auto files = recordedFilesIn(folder.path);
    keptAsWrittenIn(folder.path, files);
    return std::count_if(files.begin(), files.end(), [](const RecordedFile& f) { return f.kept != nullptr; });
  };
  ASSERT_EQ(vouched(), 2);
  std::mt19937 random(93);
  for (int trial = 0; trial < 600; ++trial) {
    auto damaged = note;
    switch (trial % 3) {
      case 0:
        damaged.resize(random() % damaged.size());
        break;
      case 1: {
        const auto at = random() % damaged.size();
        damaged[at] = static_cast<char>(damaged[at] ^ (1 + random() % 255));
        break;
      }
      default:
        damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(random() % damaged.size()), 1 + random() % 9,
                       static_cast<char>(random()));
    }
    writeBytes(folder.path / keptAsWrittenFile, damaged);
    ASSERT_EQ(vouched(), 0) << "trial " << trial;
  }
}

}  // namespace
}  // namespace corvel::app
