// A recording cut off before its Stop (killed, quit while its disk refused
// or held its writes) and offered at the next start: the question says what
// the disk holds of it, file by file in seconds and the transcript in words,
// read back with FFmpeg's own tools here; Restore keeps every stretch a file
// lacks in the session's gaps, plays the picture in step with the sound, and
// the session is complete only where its files were read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "build_paths.h"
#include "src/capture/link/file_transfer.h"
#include "src/app/app_model.h"
#include "src/app/flows/video_flow.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/read_back.h"
#include "src/capture/testing/small_disk.h"
#include "src/capture/testing/video_test_support.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/video/testing/video_fixtures.h"

namespace corvel::app::restore_test {
namespace {

using capture::testing::SmallDisk;
using testing::AppHarness;
using testing::covered;
using testing::describeGaps;
using testing::decodedPictures;
using testing::readBack;
using testing::savedSession;
using testing::waitFor;
using Kind = AppModel::Phase::Kind;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool isMovie(const std::string& name) { return name == "video.mov"; }

std::vector<std::string> mediaFiles(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    // The session's own files; a writer's hidden work file is not one.
    const auto name = e.path().filename().string();
    if (name.front() != '.' && (e.path().extension() == ".m4a" || name == "video.mov")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The seconds the question gives for `file` ("audio.m4a 15.2 s"); none
// when it does not name the file with a figure.
std::optional<double> toldSeconds(const std::string& text, const std::string& file) {
  const auto at = text.find(file + " ");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* figure = text.c_str() + at + file.size() + 1;
  const double value = std::strtod(figure, &end);
  if (end == figure || std::string_view(end).substr(0, 2) != " s") return std::nullopt;
  return value;
}

// The restored session as it is on the disk, checked against its files as
// FFmpeg reads them: every stretch a file lacks of the session is in its
// gaps, with the movie placed through the session's own video sync; the
// question gave each file's seconds; and it is complete only when each
// file decodes whole.
void expectToldAndKept(const std::filesystem::path& folder, const core::SessionData& restored,
                       const std::optional<std::string>& question) {
  SCOPED_TRACE("gaps:" + describeGaps(restored) + "\nasked: " + question.value_or("nothing"));
  bool whole = true;
  for (const auto& name : mediaFiles(folder)) {
    SCOPED_TRACE(name);
    auto file = readBack(folder / name, isMovie(name));
    // Pictures the disk lost part of are in the movie's index but show
    // nothing: what it holds is what decodes.
    if (isMovie(name) && !file.decodeErrors.empty()) file.pictures = decodedPictures(folder / name);
    whole = whole && ((isMovie(name) && file.pictures.empty()) || file.decodeErrors.empty());
    double holds = file.duration;
    if (name == "video.mov") {
      if (file.pictures.empty()) {
        // Nothing of it reached the disk (its header at most, which FFmpeg
        // cannot open): it lacks the whole session, and so named it leaves
        // nothing unsaid that would keep the session from being complete.
        EXPECT_TRUE(covered(restored, name, 0, restored.duration, 0.05)) << "a movie without a picture";
        continue;
      }
      ASSERT_TRUE(restored.videoSync) << "a session with a movie and no video sync plays it off the sound";
      const double frame = 1.0 / platform::testing::MultiviewFixture::frameRate;
      const auto& sync = *restored.videoSync;
      const double zero = sync.map.hostTime(0).value_or(sync.firstFrameHost);
      const auto at = [&](double movieTime) { return sync.firstFrameHost + movieTime - zero; };
      const double last = at(file.pictures.back() + frame);
      if (last < restored.duration - 0.5) {
        EXPECT_TRUE(covered(restored, name, last, restored.duration, 0.5))
            << "the movie's pictures end at " << last << " s of the " << restored.duration << " s session";
      }
      // What it holds of pictures: its span, less each stretch of more than
      // a quarter second without one.
      holds = file.pictures.back() + frame - file.pictures.front();
      for (std::size_t i = 1; i < file.pictures.size(); ++i) {
        const double without = file.pictures[i] - file.pictures[i - 1] - frame;
        if (without > 0.25) holds -= without;
      }
    } else {
      holds = file.soundEnd;
      if (holds < restored.duration - 0.3) {
        EXPECT_TRUE(covered(restored, name, holds, restored.duration, 0.3))
            << "holds " << holds << " s of the " << restored.duration << " s session";
      }
    }
    if (!question) continue;
    // Said as all saved, each file holds the session to its end; otherwise
    // the question gives its seconds.
    if (question->find("up to that point were saved") != std::string::npos) {
      if (name == "video.mov") continue;  // the sentence tells of the audio
      EXPECT_GT(holds, restored.duration - 0.3) << "told saved, and " << name << " holds " << holds << " s of the "
                                                << restored.duration << " s session";
      continue;
    }
    const auto told = toldSeconds(*question, name);
    ASSERT_TRUE(told) << "the question does not say what " << name << " holds";
    EXPECT_NEAR(*told, holds, 0.2);
  }
  if (restored.isCompleted) {
    EXPECT_TRUE(whole) << "complete, with a file that does not decode whole";
  }
}

// The words the question gives for the transcript: "19 words", or "19 of
// the 92 words" when more were heard than the disk holds.
std::optional<std::pair<long, long>> toldWords(const std::string& text) {
  long on = 0, of = 0;
  for (std::size_t at = 0; (at = text.find(" words", at)) != std::string::npos; ++at) {
    std::size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start == at) continue;
    of = std::atol(text.c_str() + start);
    const std::string lead = " of the ";
    const std::string none = "none of the ";
    if (start >= none.size() && text.compare(start - none.size(), none.size(), none) == 0) {
      on = 0;
    } else if (start >= lead.size() && text.compare(start - lead.size(), lead.size(), lead) == 0) {
      std::size_t first = start - lead.size();
      while (first > 0 && std::isdigit(static_cast<unsigned char>(text[first - 1]))) --first;
      on = std::atol(text.c_str() + first);
    } else {
      on = of;
    }
    return std::pair(on, of);
  }
  return std::nullopt;
}

// A figure of the question back in seconds, with how far off its rounding
// lets it be: "12.5 s", "59 min 58 s", "2 h 0 min", or a clock's "0:05" or
// "1:02:05" (which counts whole seconds gone), read from `at` on. None when
// it is none of these.
std::optional<std::pair<double, double>> figureAt(const char* at) {
  long a = 0, b = 0, c = 0;
  double x = 0;
  int n = -1;
  if (std::sscanf(at, "%ld h %ld min%n", &a, &b, &n) == 2 && n > 0) return std::pair(a * 3600.0 + b * 60.0, 30.0);
  n = -1;
  if (std::sscanf(at, "%ld min %ld s%n", &a, &b, &n) == 2 && n > 0) return std::pair(a * 60.0 + b, 0.5);
  n = -1;
  if (std::sscanf(at, "%lf s%n", &x, &n) == 1 && n > 0) return std::pair(x, 0.05);
  n = -1;
  if (std::sscanf(at, "%ld:%ld:%ld%n", &a, &b, &c, &n) == 3 && n > 0) return std::pair(a * 3600.0 + b * 60.0 + c + 0.5, 0.5);
  n = -1;
  if (std::sscanf(at, "%ld:%ld%n", &a, &b, &n) == 2 && n > 0) return std::pair(a * 60.0 + b + 0.5, 0.5);
  return std::nullopt;
}

// How far the question says the recording went ("The app closed while
// recording, 6.0 s in."), in seconds with its rounding.
std::optional<std::pair<double, double>> toldReach(const std::string& text) {
  const auto in = text.find(" in. ");
  if (in == std::string::npos) return std::nullopt;
  const auto comma = text.rfind(", ", in);
  if (comma == std::string::npos) return std::nullopt;
  return figureAt(text.c_str() + comma + 2);
}

// The figure the question gives `file` ("audio.m4a 6.0 s"), in seconds with
// its rounding.
std::optional<std::pair<double, double>> toldFigure(const std::string& text, const std::string& file) {
  const auto at = text.find(file + " ");
  if (at == std::string::npos) return std::nullopt;
  return figureAt(text.c_str() + at + file.size() + 1);
}

// The question says how far the recording went as `reach` (within its
// rounding and `slack`), and never as less than it says a file holds.
void expectReachTold(const std::string& question, double reach, double slack) {
  const auto told = toldReach(question);
  ASSERT_TRUE(told) << "the recording's length is not said: " << question;
  EXPECT_NEAR(told->first, reach, told->second + slack) << question;
  for (const std::string file : {"audio.m4a", "mic-1.m4a", "mic-2.m4a", "mic-3.m4a", "video.mov"}) {
    if (const auto holds = toldFigure(question, file)) {
      EXPECT_GE(told->first + 1e-9, holds->first) << "said to reach less than " << file << " is said to hold: " << question;
    }
  }
}

// The studio started again as the probe's user: its settings file.
AppModel& launchWith(AppHarness& h, base::SettingsStore& settings) {
  auto options = h.options();
  options.settings = &settings;
  h.model = std::make_unique<AppModel>(options);
  h.model->launch();
  EXPECT_TRUE(waitFor([&] { return h.model->launchFinished(); }));
  return *h.model;
}

// ---------------------------------------------------------------------------------------------

// The probe records with the multiview as its camera and is killed: at the
// next start the restored session places its picture where the sound was
// taken (the host times the capture gave picture and sound), when it is
// played, and keeps what the movie lacks.
TEST(AppModelRestore, AfterAKillWithTheCameraThePictureIsPlayedInStepWithTheSound) {
  std::optional<base::SettingsStore> settings;  // outlives the model
  AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
  const auto& movie = platform::testing::multiviewFixture().movie;
  ::setenv("CORVEL_VIDEO_FILE", movie.c_str(), 1);
  const auto settingsFile = h.folder.path / "probe-settings.json";
  // The operator has set this camera's picture 0.6 s later than it comes:
  // a player that knows nothing of the recording's sync shows it that far
  // off, whatever the capture's own start.
  constexpr double trim = 0.6;
  {
    base::SettingsStore probeSettings(settingsFile);
    probeSettings.set(VideoFlow::deviceKey, movie.filename().string());
    probeSettings.set(std::string(VideoFlow::trimKeyPrefix) + movie.filename().string(), trim);
  }
  capture::testing::ChildProcess probe({CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(), "--root",
                                        h.root().string(), "--settings", settingsFile.string()});
  std::string line;
  std::filesystem::path folder;
  std::optional<std::pair<double, double>> hosts;  // the first picture's, the sound's start
  double clock = 0;
  while (probe.readLine(line)) {
    if (line.rfind("folder ", 0) == 0) folder = line.substr(7, line.size() - 8);
    double picture = 0, sound = 0;
    if (std::sscanf(line.c_str(), "picture %lf sound %lf", &picture, &sound) == 2) hosts = std::pair(picture, sound);
    if (std::sscanf(line.c_str(), "clock %lf", &clock) == 1 && clock >= 13 && hosts) break;
  }
  ASSERT_FALSE(folder.empty()) << "the probe never recorded";
  ASSERT_TRUE(hosts) << "the probe's camera never put a picture in the movie";
  ASSERT_TRUE(waitFor([&] {
    probe.readLine(line);
    try {
      return savedSession(folder).duration >= 10;
    } catch (const std::exception&) {
      return false;
    }
  }, 30));
  const int status = probe.kill();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const auto [pictureHost, soundHost] = *hosts;
  // How far off a player that ignores the recording's sync shows the picture.
  const double picturedAt = pictureHost - soundHost - trim;

  h.prompts->alertAnswers.push_back(0);  // Restore
  settings.emplace(settingsFile);
  auto& m = launchWith(h, *settings);
  ASSERT_EQ(h.prompts->alerts.size(), 1u);
  const auto question = h.prompts->alerts[0].informative;
  ASSERT_EQ(m.phase()->kind, Kind::stopped);
  m.flushSaves();
  const auto restored = savedSession(folder);
  ASSERT_TRUE(restored.videoSync) << "restored without a video sync: its picture plays " << picturedAt
                                  << " s off the sound";
  expectToldAndKept(folder, restored, question);

  // Played: at each moment the picture shown is the one taken with that
  // moment's sound (its own measured delay and trim added).
  ASSERT_TRUE(m.hasPlayer());
  EXPECT_NEAR(restored.videoSync->trim, trim, 1e-9);
  const double delay = restored.videoSync->measuredDelay.value_or(0) + trim;
  // A busy machine's capture may have skipped a picture: the one shown is
  // then the movie's nearest to the sound's moment, not one it never held.
  std::vector<double> held;
  {
    const auto listed = core::testing::runTool(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
        core::testing::shellQuote((folder / "video.mov").string()));
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      double pts = 0;
      if (std::sscanf(line.c_str(), "%lf", &pts) == 1) held.push_back(pts);
    }
  }
  ASSERT_FALSE(held.empty()) << "the restored movie holds no picture";
  for (const double t : {2.0, 5.5, 9.0}) {
    SCOPED_TRACE("at " + std::to_string(t) + " s");
    const double wanted = soundHost + t + delay - pictureHost;
    const double nearest = *std::min_element(held.begin(), held.end(), [&](double a, double b) {
      return std::abs(a - wanted) < std::abs(b - wanted);
    });
    const double within = std::max(0.05, std::abs(nearest - wanted) + 1e-3);
    m.seek(t);
    const bool shown = waitFor([&] {
      const auto time = m.video().playbackHub().newestTime();
      return time && std::abs(*time - wanted) < within;
    }, 10);
    const auto time = m.video().playbackHub().newestTime();
    EXPECT_TRUE(shown) << "the picture shown was taken at " << time.value_or(-1) << " s of the movie, the sound at "
                       << wanted << " s of it, the movie's nearest picture at " << nearest << " s";
  }
}

// session.json as the disk holds it, read here with the JSON library alone;
// null when it is not there or does not parse.
nlohmann::json documentOf(const std::filesystem::path& folder) {
  std::ifstream in(folder / "session.json");
  if (!in) return nullptr;
  return nlohmann::json::parse(in, nullptr, false);
}

// The host time a saved sync map gives session time 0: before its first
// anchor the map runs at one second a second.
std::optional<double> hostAtZero(const nlohmann::json& sync) {
  const auto anchors = sync.find("map");
  if (anchors == sync.end() || !anchors->contains("anchors") || (*anchors)["anchors"].empty()) return std::nullopt;
  const auto& first = (*anchors)["anchors"][0];
  return first.at("host").get<double>() - first.at("session").get<double>();
}

// The probe records with the camera and is killed within its first
// seconds, long before the first autosave could come: once at the moment
// the picture's place against the sound is on the disk, and at moments
// drawn before the autosave. The restored session.json holds the movie's
// sync and offset as the capture's host times give them (the first
// picture's, the sound's start), so its picture plays in step.
TEST(AppModelRestore, AKillInTheFirstSecondsWithTheCameraKeepsWhereThePictureFalls) {
  const auto& movie = platform::testing::multiviewFixture().movie;
  ::setenv("CORVEL_VIDEO_FILE", movie.c_str(), 1);
  std::mt19937 random(9301);
  // 0: killed as soon as the disk holds the sync; else at a drawn clock.
  for (const double killAt : {0.0, std::uniform_real_distribution<double>(1.5, 3.5)(random),
                              std::uniform_real_distribution<double>(1.5, 3.5)(random)}) {
    SCOPED_TRACE(killAt == 0 ? std::string("killed once the sync is saved")
                             : "killed " + std::to_string(killAt) + " s in");
    std::optional<base::SettingsStore> settings;  // outlives the model
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    const auto settingsFile = h.folder.path / "probe-settings.json";
    base::SettingsStore(settingsFile).set(VideoFlow::deviceKey, movie.filename().string());
    capture::testing::ChildProcess probe({CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(),
                                          "--root", h.root().string(), "--settings", settingsFile.string()});
    std::string line;
    std::filesystem::path folder;
    std::optional<std::pair<double, double>> hosts;  // the first picture's, the sound's start
    double clock = 0;
    bool onDisk = false;  // the sync was seen in session.json before the kill
    while (probe.readLine(line)) {
      if (line.rfind("folder ", 0) == 0) folder = line.substr(7, line.size() - 8);
      double picture = 0, sound = 0;
      if (std::sscanf(line.c_str(), "picture %lf sound %lf", &picture, &sound) == 2) hosts = std::pair(picture, sound);
      std::sscanf(line.c_str(), "clock %lf", &clock);
      if (folder.empty() || !hosts) continue;
      // The first autosave comes five seconds after Record's save: this
      // is before it.
      if (killAt == 0) {
        const auto document = documentOf(folder);
        onDisk = document.is_object() && document.contains("videoSync");
        if (onDisk || clock >= 4) break;
      } else if (clock >= killAt) {
        break;
      }
    }
    ASSERT_FALSE(folder.empty()) << "the probe never recorded";
    ASSERT_TRUE(hosts) << "the probe's camera never put a picture in the movie";
    ASSERT_LT(clock, 4.5) << "killed past the first autosave";
    if (killAt == 0) {
      EXPECT_TRUE(onDisk) << "the picture's place was still not on the disk " << clock << " s in";
    }
    const int status = probe.kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const auto [pictureHost, soundHost] = *hosts;

    h.prompts->alertAnswers.push_back(0);  // Restore
    settings.emplace(settingsFile);
    auto& m = launchWith(h, *settings);
    ASSERT_EQ(h.prompts->alerts.size(), 1u);
    ASSERT_EQ(m.phase()->kind, Kind::stopped);
    m.flushSaves();
    const auto document = documentOf(folder);
    ASSERT_TRUE(document.is_object()) << "session.json does not read";
    SCOPED_TRACE("asked: " + h.prompts->alerts[0].informative);
    ASSERT_TRUE(document.contains("videoSync")) << "restored without a video sync: its picture plays "
                                                << pictureHost - soundHost << " s off the sound";
    ASSERT_TRUE(document.contains("videoOffset")) << "restored without the video's offset";
    const auto& sync = document["videoSync"];
    EXPECT_NEAR(sync.at("firstFrameHost").get<double>(), pictureHost, 1e-5);
    const auto zero = hostAtZero(sync);
    ASSERT_TRUE(zero) << "the sync's map has no anchor";
    // The map's session time 0 is the sound's first sample.
    EXPECT_NEAR(*zero, soundHost, 0.01);
    // Where the picture begins against the sound, less the delays it is
    // shown with (none measured this early, and no trim).
    const double delay = sync.value("measuredDelay", 0.0) + sync.value("trim", 0.0);
    EXPECT_NEAR(document["videoOffset"].get<double>(), pictureHost - soundHost - delay, 0.01);
    h.model.reset();
    base::MainThread::runPending();
  }
}

// The disk turned read-only while recording (ext4 after an error) and the
// studio quit without it. At the next start, the disk still read-only, the
// question says how far the recording went against what the disk holds, and
// Restore keeps the whole length with every file's shortfall as a gap (the
// session waits to be written until the disk takes writes again).
//
// What the disk holds is what the machine's next start will find: the
// writes the failed disk refused stay in the system's cache only, and are
// gone then. The files are read here as the disk itself gives them, past
// that cache, and the question must tell those; a read past the cache that
// stumbled on the cache's refused writes once told 0.0 s of a file whose
// first 5 s were on the disk.
TEST(AppModelRestore, AfterTheDiskTurnedReadOnlyTheQuestionSaysWhatTheDiskHolds) {
  if (!SmallDisk::inside()) return SmallDisk::relaunchOnExt4(64);
  ::setenv("CORVEL_VIDEO_FILE", platform::testing::multiviewFixture().movie.c_str(), 1);
  AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
  std::filesystem::create_symlink(SmallDisk::root(), h.root());
  h.engine->script = testing::scriptedWords(60, 0.5, 24000);
  h.settings.set(VideoFlow::deviceKey, platform::testing::multiviewFixture().movie.filename().string());
  std::filesystem::path folder;
  double reached = 0;
  std::size_t heard = 0;
  {
    auto& m = h.launch();
    ASSERT_TRUE(waitFor([&] { return m.videoActive().get(); }, 20)) << "the camera never started";
    h.setUpStrips();
    ASSERT_TRUE(h.startAndWait());
    folder = *m.folder().get();
    // The disk fails once an autosave has the recording's picture in it.
    ASSERT_TRUE(waitFor([&] {
      try {
        return m.clock().get() >= 4 && savedSession(folder).videoSync.has_value();
      } catch (const std::exception&) {
        return false;
      }
    }, 30));
    ASSERT_TRUE(SmallDisk::makeReadOnly());
    ASSERT_TRUE(h.recordUntil(m.clock().get() + 7));
    h.prompts->alertAnswers = {1};  // Quit Anyway
    bool done = false;
    if (m.finishBeforeQuit([&] { done = true; })) done = true;
    ASSERT_TRUE(waitFor([&] { return done; }, 60)) << "Quit never ended";
    reached = m.session().get()->duration().get();
    heard = m.session().get()->words()->size();
    h.model.reset();
    base::MainThread::runPending();
  }
  const auto onDisk = savedSession(folder);
  ASSERT_LT(onDisk.duration, reached - 3) << "the disk took the session after all";
  ASSERT_LT(onDisk.words.size(), heard);

  h.prompts->alerts.clear();
  h.prompts->alertAnswers = {0};  // Restore
  auto& m = h.launch();
  ASSERT_EQ(h.prompts->alerts.size(), 1u);
  const auto question = h.prompts->alerts[0].informative;
  SCOPED_TRACE("asked: " + question);
  EXPECT_FALSE(contains(question, "up to that point were saved"));
  const auto words = toldWords(question);
  ASSERT_TRUE(words) << "the question gives no words";
  EXPECT_EQ(words->first, static_cast<long>(onDisk.words.size()));
  EXPECT_EQ(words->second, static_cast<long>(heard));
  expectReachTold(question, reached, 0.3);
  ASSERT_EQ(m.phase()->kind, Kind::stopped);
  const auto restored = m.session().get()->snapshot();
  EXPECT_NEAR(restored.duration, reached, 0.3);
  const auto onTheDisk = h.folder.path / "as on the disk";
  std::filesystem::create_directories(onTheDisk);
  long refused = 0;
  for (const auto& name : mediaFiles(folder)) testing::copyAsOnDisk(folder / name, onTheDisk / name, refused);
  // Whether this run's disk refused some of what the cache holds: the case
  // where the cache and the disk differ.
  RecordProperty("pages_only_in_the_cache", std::to_string(refused));
  std::printf("pages only in the cache: %ld\n", refused);
  for (const char* file : {"audio.m4a", "mic-1.m4a", "mic-2.m4a", "mic-3.m4a"}) {
    const double holds = readBack(onTheDisk / file, false).soundEnd;
    EXPECT_TRUE(covered(restored, file, holds, reached, 0.3)) << file << " holds " << holds << " of " << reached << " s";
  }
  expectToldAndKept(onTheDisk, restored, question);
}

// The same at the file's own scale, every time: each file's first part is
// on the disk (synced), its rest only in the cache (written, not yet synced)
// when the disk turns read-only, cut at a place drawn from a seed. The
// question tells each file as the disk holds it, and Restore keeps the rest
// as lost.
TEST(AppModelRestore, TheQuestionTellsWhatTheDiskTookNotWhatTheCacheStillHolds) {
  if (!SmallDisk::inside()) return SmallDisk::relaunchOnExt4(64);
  AppHarness h;
  std::filesystem::create_symlink(SmallDisk::root(), h.root());
  const auto made = h.folder.path / "sound.m4a";
  const auto result = core::testing::runTool(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=48000:duration=10 -ac 1 -c:a aac "
      "-b:a 64k -movflags +delay_moov+default_base_moof+skip_trailer -frag_duration 1000000 " +
      core::testing::shellQuote(made.string()));
  ASSERT_EQ(result.status, 0) << result.output;
  std::string sound;
  {
    std::ifstream in(made, std::ios::binary);
    sound.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  core::SessionStore store(h.root());
  const auto folder = store.newSessionFolder(base::Date::now());
  core::SessionData saved;
  saved.duration = 10;
  store.save(saved, folder);
  std::mt19937 random(931);
  std::map<std::string, std::size_t> syncedBytes;
  for (const char* name : {"audio.m4a", "mic-1.m4a", "mic-2.m4a"}) {
    const auto synced = std::uniform_int_distribution<std::size_t>(sound.size() * 3 / 10, sound.size() * 7 / 10)(random);
    syncedBytes[name] = synced;
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, sound.data(), synced), static_cast<ssize_t>(synced));
    ASSERT_EQ(::fsync(fd), 0);
    ASSERT_EQ(::write(fd, sound.data() + synced, sound.size() - synced), static_cast<ssize_t>(sound.size() - synced));
    ::close(fd);
  }
  ASSERT_TRUE(SmallDisk::makeReadOnly());

  h.prompts->alertAnswers = {0};  // Restore
  auto& m = h.launch();
  ASSERT_EQ(h.prompts->alerts.size(), 1u);
  const auto question = h.prompts->alerts[0].informative;
  ASSERT_EQ(m.phase()->kind, Kind::stopped);

  // The disk as the machine's next start finds it: the cache holds more.
  const auto onTheDisk = h.folder.path / "as on the disk";
  std::filesystem::create_directories(onTheDisk);
  long refused = 0;
  for (const auto& name : mediaFiles(folder)) testing::copyAsOnDisk(folder / name, onTheDisk / name, refused);
  ASSERT_GT(refused, 0) << "the disk took every write: nothing here is only in the cache";
  SCOPED_TRACE("asked: " + question);
  for (const auto& [name, synced] : syncedBytes) {
    // What the sync put on the disk, as a file of its own: the disk holds at
    // least that (the system may have written more before the error), less
    // only the page the cache holds beside it (4096 bytes at this file's
    // 64 kbit/s: half a second).
    const auto prefix = h.folder.path / ("synced-" + name);
    std::ofstream(prefix, std::ios::binary).write(sound.data(), static_cast<std::streamsize>(synced));
    const double truth = readBack(prefix, false).soundEnd;
    const auto told = toldSeconds(question, name);
    ASSERT_TRUE(told) << name;
    EXPECT_GE(*told, truth - 0.6) << name << ": told less than the disk took";
    EXPECT_LT(*told, readBack(folder / name, false).soundEnd - 2) << name << ": told what the cache holds";
  }
  expectToldAndKept(onTheDisk, m.session().get()->snapshot(), question);
}

// Where the disk slows, for how long before Quit, drawn from a seed.
struct SlowQuit {
  double from = 0;  // session seconds
  int writeMs = 0;  // how much longer each write takes
  double quitAt = 0;
};

SlowQuit drawSlowQuit(unsigned seed) {
  std::mt19937 random(seed);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  SlowQuit out;
  out.from = uniform(3, 7);
  out.writeMs = static_cast<int>(uniform(700, 1600));
  out.quitAt = out.from + uniform(3, 12);
  return out;
}

// The studio records with the camera onto a disk that slows down, and the
// operator quits without waiting: the process ends with the files and the
// session behind the recording. The next start says so, file by file, and
// Restore keeps the recording's whole length with every shortfall.
TEST(AppModelRestore, AfterQuitAnywayOnASlowDiskTheRestoreKeepsEveryShortfall) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("200m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  for (const unsigned seed : {3u, 8u, 21u}) {
    const auto slow = drawSlowQuit(seed);
    std::optional<base::SettingsStore> settings;  // outlives the model
    SCOPED_TRACE("seed " + std::to_string(seed) + ": writes " + std::to_string(slow.writeMs) + " ms slower from " +
                 std::to_string(slow.from) + " s, Quit at " + std::to_string(slow.quitAt) + " s");
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    const auto sessions = SmallDisk::root() / ("quit-" + std::to_string(seed));
    std::filesystem::create_directories(sessions);
    std::filesystem::create_symlink(sessions, h.root());
    ::setenv("CORVEL_VIDEO_FILE", platform::testing::multiviewFixture().movie.c_str(), 1);
    const auto settingsFile = h.folder.path / "probe-settings.json";
    char from[32], quitAt[32];
    std::snprintf(from, sizeof from, "%.3f", slow.from);
    std::snprintf(quitAt, sizeof quitAt, "%.3f", slow.quitAt);
    capture::testing::ChildProcess probe({CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(),
                                          "--root", h.root().string(), "--settings", settingsFile.string(),
                                          "--slow-from", from, "--slow-ms", std::to_string(slow.writeMs),
                                          "--quit-at", quitAt});
    std::string line;
    std::filesystem::path folder;
    double quitClock = -1;
    std::size_t quitWords = 0;
    while (probe.readLine(line)) {
      if (line.rfind("folder ", 0) == 0) folder = line.substr(7, line.size() - 8);
      std::sscanf(line.c_str(), "quit %lf words %zu", &quitClock, &quitWords);
    }
    const int status = probe.kill();
    ASSERT_FALSE(folder.empty()) << "the probe never recorded";
    ASSERT_GE(quitClock, slow.quitAt) << "the probe never quit";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the probe did not end by quitting: " << status;

    h.prompts->alertAnswers = {0};  // Restore
    settings.emplace(settingsFile);
    auto& m = launchWith(h, *settings);
    ASSERT_EQ(h.prompts->alerts.size(), 1u) << "the next start offered nothing to restore";
    const auto question = h.prompts->alerts[0].informative;
    SCOPED_TRACE("asked: " + question);
    ASSERT_EQ(m.phase()->kind, Kind::stopped);
    m.flushSaves();
    const auto restored = savedSession(folder);
    EXPECT_NEAR(restored.duration, quitClock, 0.5) << "the session at Quit, restored";
    expectReachTold(question, restored.duration, 0.01);
    expectToldAndKept(folder, restored, question);
    h.model.reset();
    base::MainThread::runPending();
  }
}

// The moments of a recording's life a kill may come in. `afterStop`: a
// drawn moment a twentieth of a second to a third of a second after Stop
// was pressed, whatever the end has reached by then.
enum class KillIn { recording, stopping, afterStop, rewriting, checking, saving, savingTheCheck };

const char* nameOf(KillIn phase) {
  switch (phase) {
    case KillIn::recording: return "recording";
    case KillIn::stopping: return "stopping";
    case KillIn::afterStop: return "after Stop";
    case KillIn::rewriting: return "rewriting a file";
    case KillIn::checking: return "reading the files back";
    case KillIn::saving: return "saving";
    case KillIn::savingTheCheck: return "saving what the read-back found";
  }
  return "";
}

// The hidden files in `folder` a writer makes and renames into place.
std::vector<std::string> halfWritten(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.front() == '.' && name != ".filler") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool anyOf(const std::vector<std::string>& names, const std::vector<std::string>& parts) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return contains(n, p); });
  });
}

// The probe records with the camera and three microphones and presses
// Stop; it is killed at a moment drawn for each phase of the recording's
// end (the disk slowed from Stop on, so that a file's rewrite and each save
// take a while). At the next start the folder holds no half-written file,
// and what is offered is what the disk holds: a recording whose end did not
// reach the disk is asked about, file by file as the files read; a stopped
// one is read back quietly and keeps what its files lack. One killed once
// Stop was pressed is never told as one the app closed in the middle of.
TEST(AppModelRestore, AKillAtAnyPhaseOfTheEndLeavesNoHalfFileAndTheNextStartOffersWhatTheDiskHolds) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("600m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  std::mt19937 random(2026);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  int round = 0;
  std::map<std::string, int> leftAtKills;  // what the kills left behind, by kind
  // Past Stop, a twentieth, a seventh and a third of a second: before,
  // while and after the first files close on the slowed disk.
  constexpr double afterStop[] = {0.05, 0.15, 0.3};
  constexpr KillIn phases[] = {KillIn::recording, KillIn::stopping,  KillIn::afterStop,      KillIn::afterStop,
                               KillIn::afterStop, KillIn::rewriting, KillIn::checking,       KillIn::saving,
                               KillIn::savingTheCheck, KillIn::recording, KillIn::stopping, KillIn::rewriting,
                               KillIn::checking,  KillIn::saving,    KillIn::savingTheCheck};
  int timed = 0;
  for (const KillIn phase : phases) {
    ++round;
    const double stopAt = uniform(11, 13);
    const double after = phase == KillIn::recording   ? uniform(0.5, 3)
                         : phase == KillIn::afterStop ? afterStop[timed++ % 3] + uniform(-0.01, 0.01)
                                                      : uniform(0, 0.03);
    const int slowMs = static_cast<int>(uniform(20, 60));
    SCOPED_TRACE(std::string("killed ") + nameOf(phase) + " (round " + std::to_string(round) + ", Stop at " +
                 std::to_string(stopAt) + " s, then " + std::to_string(after) + " s, writes " +
                 std::to_string(slowMs) + " ms slower)");
    std::optional<base::SettingsStore> settings;  // outlives the model
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    const auto sessions = SmallDisk::root() / ("kill-" + std::to_string(round));
    std::filesystem::create_directories(sessions);
    std::filesystem::create_symlink(sessions, h.root());
    const auto& movie = platform::testing::multiviewFixture().movie;
    ::setenv("CORVEL_VIDEO_FILE", movie.c_str(), 1);
    const auto settingsFile = h.folder.path / "probe-settings.json";
    base::SettingsStore(settingsFile).set(VideoFlow::deviceKey, movie.filename().string());
    char stopText[32];
    std::snprintf(stopText, sizeof stopText, "%.3f", stopAt);
    auto probe = std::make_unique<capture::testing::ChildProcess>(std::vector<std::string>{
        CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(), "--root", h.root().string(),
        "--settings", settingsFile.string(), "--stop-at", stopText});
    // What the probe says, followed beside the kill's own watch.
    std::mutex lock;
    std::filesystem::path folder;
    double clock = 0;
    std::set<std::string> said;
    std::thread reader([&] {
      std::string line;
      while (probe->readLine(line)) {
        std::lock_guard hold(lock);
        if (line.rfind("folder ", 0) == 0) folder = line.substr(7, line.size() - 8);
        std::sscanf(line.c_str(), "clock %lf", &clock);
        said.insert(line.substr(0, line.find_first_of(" \n")));
      }
    });
    const auto saidOf = [&](const std::string& word) {
      std::lock_guard hold(lock);
      return said.contains(word);
    };
    const auto folderNow = [&] {
      std::lock_guard hold(lock);
      return folder;
    };
    // Waits for the phase, then for the drawn moment in it.
    bool slowed = false;
    bool reached = false;
    std::vector<std::string> atKill;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until && !reached) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      if (!slowed && saidOf("stop")) {
        ASSERT_TRUE(SmallDisk::slowWrites(slowMs));
        slowed = true;
      }
      const auto f = folderNow();
      if (f.empty()) continue;
      switch (phase) {
        case KillIn::recording: {
          std::lock_guard hold(lock);
          reached = clock >= stopAt - after;
          break;
        }
        case KillIn::stopping:
        case KillIn::afterStop:
          reached = saidOf("stop");
          break;
        case KillIn::rewriting:
          reached = anyOf(halfWritten(f), {".m4a", ".mov"});
          break;
        case KillIn::checking:
          reached = saidOf("checking");
          break;
        case KillIn::saving:
          reached = saidOf("stop") && anyOf(halfWritten(f), {".json.tmp-"});
          break;
        case KillIn::savingTheCheck:
          // The stop's own save is on the disk; the read-back's is under way.
          reached = saidOf("checking") && testing::recordingEndOf(f) == "stopped" && anyOf(halfWritten(f), {".json.tmp-"});
          break;
      }
    }
    if (reached) std::this_thread::sleep_for(std::chrono::duration<double>(after));
    const int status = probe->kill();
    reader.join();
    ASSERT_TRUE(SmallDisk::slowWrites(0));
    ASSERT_TRUE(reached) << "the probe never reached the phase";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    folder = folderNow();
    for (const auto& name : halfWritten(folder)) ++leftAtKills[name.substr(0, name.find(".tmp-") + 5)];
    std::printf("killed %s: left %s, session.json %s\n", nameOf(phase),
                ::testing::PrintToString(halfWritten(folder)).c_str(), testing::recordingEndOf(folder).c_str());
    // What the kill left, as the next start finds it.
    const auto left = savedSession(folder);
    const auto end = testing::recordingEndOf(folder);
    const bool cutOff = !left.isCompleted && end.empty();
    SCOPED_TRACE("left: " + ::testing::PrintToString(halfWritten(folder)) + ", session.json " +
                 (end.empty() ? "cut off" : end) + " at " + std::to_string(left.duration) + " s");

    h.prompts->alertAnswers = {0};  // Restore
    settings.emplace(settingsFile);
    auto& m = launchWith(h, *settings);
    ASSERT_TRUE(waitFor([&] { return !m.checkingFiles().get(); }, 60));
    // Stop was pressed: whatever of its end reached the disk, the app did
    // not close in the middle of the recording. (Right at Stop, the press
    // and the kill may come too close together for anything to tell them.)
    if (phase != KillIn::recording && phase != KillIn::stopping) {
      for (const auto& asked : h.prompts->alerts) {
        EXPECT_FALSE(contains(asked.informative, "The app closed while recording"))
            << "a recording killed after its Stop was told as one cut off: " << asked.informative;
      }
      for (const auto& line : m.reports().get()) {
        EXPECT_FALSE(contains(line, "closed while recording")) << "said after a kill past Stop: " << line;
      }
    }
    m.flushSaves();
    // A stopped session's read-back is saved beside the open session's writes.
    capture::FileTransfer::sessionFilesQueue().sync([] {});
    m.flushAlignment();
    EXPECT_EQ(halfWritten(folder), std::vector<std::string>{}) << "the next start left a half-written file";
    for (const auto& name : mediaFiles(folder)) {
      EXPECT_GT(readBack(folder / name, isMovie(name)).duration, 0) << name << " does not read";
    }
    const auto now = savedSession(folder);
    if (cutOff) {
      ASSERT_EQ(h.prompts->alerts.size(), 1u) << "a recording cut off was not offered";
      ASSERT_EQ(m.phase()->kind, Kind::stopped);
      expectToldAndKept(folder, now, h.prompts->alerts[0].informative);
    } else {
      EXPECT_EQ(h.prompts->alerts.size(), 0u) << "a stopped recording was offered as cut off";
      EXPECT_EQ(testing::recordingEndOf(folder), "checked") << "its read-back was not finished";
      expectToldAndKept(folder, now, std::nullopt);
    }
    h.model.reset();
    base::MainThread::runPending();
  }
  RecordProperty("left_at_kills", ::testing::PrintToString(leftAtKills));
}

// What the probe printed of its recording and its stop, read to its end.
struct StoppedProbe {
  std::filesystem::path folder;
  std::optional<double> stopMs;  // "stop took": the window's thread in the stop
  bool stopPressed = false;
  int status = 0;
};

// Runs the probe until it ends by itself (killed from within after Stop);
// `each` sees every line as it comes.
StoppedProbe runUntilKilled(capture::testing::ChildProcess& probe,
                            const std::function<void(const std::string&)>& each = {}) {
  StoppedProbe out;
  std::string line;
  while (probe.readLine(line)) {
    if (line.rfind("folder ", 0) == 0) out.folder = line.substr(7, line.size() - 8);
    if (line.rfind("stop\n", 0) == 0 || line == "stop") out.stopPressed = true;
    double ms = 0;
    if (std::sscanf(line.c_str(), "stop took %lf", &ms) == 1) out.stopMs = ms;
    if (each) each(line);
  }
  out.status = probe.kill();
  return out;
}

constexpr const char* kToldStopped = "The app closed while the recording was being stopped";

// A machine busy on the cores a process runs on: every thread of `pid` (and
// so each it makes from now on) is held to the last `cores` processors this
// test may use, and busy loops of the same priority run there beside it, as
// many per core as asked. All on those cores go in turns; the rest of the
// machine is left alone. Undone when it goes.
class BusyCores {
 public:
  BusyCores(pid_t pid, int cores, int loopsPerCore) : pid_(pid) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    all_ = allowed;
    CPU_ZERO(&busy_);
    int taken = 0;
    for (int c = CPU_SETSIZE - 1; c >= 0 && taken < cores; --c) {
      if (CPU_ISSET(c, &allowed)) {
        CPU_SET(c, &busy_);
        ++taken;
      }
    }
    holdThreads(busy_);
    for (int i = 0; i < taken * loopsPerCore; ++i) {
      loops_.emplace_back([this] {
        sched_setaffinity(0, sizeof busy_, &busy_);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& t : loops_) t.join();
    holdThreads(all_);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  void holdThreads(const cpu_set_t& cores) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid_) + "/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      sched_setaffinity(std::atoi(it->path().filename().c_str()), sizeof cores, &cores);
    }
  }

  pid_t pid_;
  cpu_set_t all_{};
  cpu_set_t busy_{};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

// The probe presses Stop and is killed the moment the stop has returned to
// the window's loop, or a drawn moment a few milliseconds later, on a disk
// as fast as memory or one slowed to take a second and a half a write, on a
// busy machine (from just before Stop, the probe shares two cores with a
// dozen busy loops each, so work left to another thread waits its turn
// while the window's thread goes on to the kill): by the time Stop answers,
// the folder says the recording was stopped, so the next start asks about
// it as a recording whose end was under way, never as one the app closed in
// the middle of.
TEST(AppModelRestore, AKillTheMomentStopHasAnsweredIsToldAsAStopUnderWay) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("300m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  std::mt19937 random(93);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  std::vector<double> stopMs;  // on the slowed disk
  for (int round = 0; round < 10; ++round) {
    // Half the kills come in the very turn after the stop, the others up
    // to 3 ms later; in two rounds of four the disk is slow from before Stop.
    const long afterUs = round % 2 == 0 ? 0 : static_cast<long>(uniform(1, 3000));
    const bool slow = round % 4 >= 2;
    const double stopAt = uniform(1.5, 3);
    char stopText[32];
    std::snprintf(stopText, sizeof stopText, "%.3f", stopAt);
    SCOPED_TRACE("round " + std::to_string(round) + ": Stop at " + stopText + " s, killed " +
                 std::to_string(afterUs) + " us after it returned" + (slow ? ", writes 1.5 s slower from 1 s" : ""));
    std::optional<base::SettingsStore> settings;  // outlives the model
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    const auto sessions = SmallDisk::root() / ("stop-" + std::to_string(round));
    std::filesystem::create_directories(sessions);
    std::filesystem::create_symlink(sessions, h.root());
    const auto settingsFile = h.folder.path / "probe-settings.json";
    std::vector<std::string> argv{CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(), "--root",
                                  h.root().string(), "--settings", settingsFile.string(), "--stop-at", stopText,
                                  "--kill-after-stop-us", std::to_string(afterUs)};
    if (slow) argv.insert(argv.end(), {"--slow-from", "1", "--slow-ms", "1500"});
    capture::testing::ChildProcess probe(argv);
    std::optional<BusyCores> busy;
    const auto run = runUntilKilled(probe, [&](const std::string& line) {
      double clock = 0;
      if (!busy && std::sscanf(line.c_str(), "clock %lf", &clock) == 1 && clock >= stopAt - 0.6) {
        busy.emplace(probe.pid(), 2, 12);
      }
    });
    busy.reset();
    ASSERT_TRUE(SmallDisk::slowWrites(0));
    ASSERT_FALSE(run.folder.empty()) << "the probe never recorded";
    ASSERT_TRUE(run.stopPressed) << "the probe never pressed Stop";
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;
    if (afterUs > 0) {
      ASSERT_TRUE(run.stopMs) << "killed before the stop returned";
      if (slow) stopMs.push_back(*run.stopMs);
    }

    // What the kill left, before the next start writes anything.
    const bool endSaved = !testing::recordingEndOf(run.folder).empty();
    h.prompts->alertAnswers = {0};  // Restore
    settings.emplace(settingsFile);
    auto& m = launchWith(h, *settings);
    ASSERT_TRUE(waitFor([&] { return !m.checkingFiles().get(); }, 60));
    if (!endSaved) {
      // Nothing of the stop reached session.json: the question is the mark's.
      ASSERT_EQ(h.prompts->alerts.size(), 1u) << "a recording killed at its Stop was not offered";
      const auto& told = h.prompts->alerts[0].informative;
      EXPECT_EQ(told.rfind(kToldStopped, 0), 0u) << "told: " << told;
    } else {
      EXPECT_EQ(h.prompts->alerts.size(), 0u) << "a recording whose stop was saved was offered";
    }
    for (const auto& line : m.reports().get()) {
      EXPECT_FALSE(contains(line, "closed while recording")) << "said after a kill past Stop: " << line;
    }
    m.flushSaves();
    capture::FileTransfer::sessionFilesQueue().sync([] {});
    m.flushAlignment();
    EXPECT_EQ(halfWritten(run.folder), std::vector<std::string>{}) << "the restore left a hidden file behind";
    h.model.reset();
    base::MainThread::runPending();
  }
  // What the mark costs the window's thread, where the writes crawl.
  std::printf("stop took (ms, writes 1.5 s slower): %s\n", ::testing::PrintToString(stopMs).c_str());
}

// Every file of `folder` that one more empty one could be made beside,
// made: the disk has room for bytes but no inode left. Returns how many.
int useUpInodes(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  int made = 0;
  for (;; ++made) {
    const int fd = ::open((folder / std::to_string(made)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      EXPECT_EQ(errno, ENOSPC) << "the disk refused a file for another reason";
      return made;
    }
    ::close(fd);
  }
}

// Puts `h`'s sessions in `name` on the small disk, writes the record
// probe's settings (the camera is `movie`) and uses up every inode but
// `left`: the probe's settings file, none when the disk held no more.
std::optional<std::filesystem::path> probeOnADiskWithFilesLeft(AppHarness& h, const std::string& name, int left,
                                                               const std::filesystem::path& movie) {
  const auto sessions = SmallDisk::root() / name;
  std::filesystem::create_directories(sessions);
  std::filesystem::create_symlink(sessions, h.root());
  const auto settingsFile = h.folder.path / "probe-settings.json";
  base::SettingsStore(settingsFile).set(VideoFlow::deviceKey, movie.filename().string());
  // The caller takes these away once the disk may have its files back.
  const auto fillers = SmallDisk::root() / "fillers";
  const int made = useUpInodes(fillers);
  if (made <= left) return std::nullopt;
  for (int i = 1; i <= left; ++i) std::filesystem::remove(fillers / std::to_string(made - i));
  return settingsFile;
}

// The disk runs out of inodes while recording (a tmpfs made to hold few
// files, with room left for their bytes): Stop can make no new file for its
// mark. The probe is killed a while after Stop, with nothing of the stop
// in session.json, and the next start, the disk cleared, asks about a
// recording whose end was under way. A folder of before, with no mark,
// still reads as a recording the app closed in the middle of.
TEST(AppModelRestore, OnADiskWithNoInodeLeftStopStillLeavesItsMark) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("128m,nr_inodes=600");
  for (const bool stops : {true, false}) {
    SCOPED_TRACE(stops ? "stopped, killed 1.5 s later" : "killed while recording");
    std::optional<base::SettingsStore> settings;  // outlives the model
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    const auto sessions = SmallDisk::root() / (stops ? "stopped" : "recording");
    std::filesystem::create_directories(sessions);
    std::filesystem::create_symlink(sessions, h.root());
    const auto settingsFile = h.folder.path / "probe-settings.json";
    const auto fillers = SmallDisk::root() / "fillers";
    std::vector<std::string> argv{CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(), "--root",
                                  h.root().string(), "--settings", settingsFile.string()};
    if (stops) argv.insert(argv.end(), {"--stop-at", "4", "--kill-after-stop-us", "1500000"});
    capture::testing::ChildProcess probe(argv);
    int used = -1;
    double clock = 0;
    const auto run = runUntilKilled(probe, [&](const std::string& line) {
      std::sscanf(line.c_str(), "clock %lf", &clock);
      if (used < 0 && clock >= 2) used = useUpInodes(fillers);
      if (!stops && clock >= 5) probe.kill();
    });
    ASSERT_FALSE(run.folder.empty()) << "the probe never recorded";
    ASSERT_GT(used, 0) << "the disk was never filled";
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;
    if (stops) {
      ASSERT_TRUE(run.stopMs) << "killed before the stop returned";
    }
    EXPECT_EQ(testing::recordingEndOf(run.folder), "") << "the stop reached session.json on a disk with no inode";
    std::filesystem::remove_all(fillers);

    h.prompts->alertAnswers = {1};  // Not Now
    settings.emplace(settingsFile);
    launchWith(h, *settings);
    ASSERT_EQ(h.prompts->alerts.size(), 1u) << "the recording was not offered";
    const auto& told = h.prompts->alerts[0].informative;
    if (stops) {
      EXPECT_EQ(told.rfind(kToldStopped, 0), 0u) << "told: " << told;
    } else {
      EXPECT_EQ(told.rfind("The app closed while recording", 0), 0u) << "told: " << told;
    }
    h.model.reset();
    base::MainThread::runPending();
  }
}

// The disk can make only a few more files when Record is pressed (a tmpfs
// made to hold few, with room left for their bytes). The recording's sound
// takes them first (the programme's file, then each microphone's), then the
// movie, then the session's document, and the mark last; a microphone
// whose file could not be made is named in the window by its strip's name;
// and killed, while recording or a while after Stop, the next start (the
// disk cleared) offers the recording with what each file holds.
TEST(AppModelRestore, OnADiskWithFewFilesLeftTheSoundComesFirstAndTheNextStartOffersWhatItHolds) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("256m,nr_inodes=600");
  const auto& movie = platform::testing::multiviewFixture().movie;
  ::setenv("CORVEL_VIDEO_FILE", movie.c_str(), 1);
  // In the order the disk should give them its files.
  const std::vector<std::string> ranked{"audio.m4a", "mic-1.m4a", "mic-2.m4a",    "mic-3.m4a",
                                        "video.mov", "session.json", ".recording"};
  int round = 0;
  for (const int left : {2, 3, 4, 5, 6, 7, 8, 9, 11}) {
    const bool stops = round++ % 2 == 1;
    SCOPED_TRACE(std::to_string(left) + " files left at Record, " +
                 (stops ? "stopped at 3 s and killed 1.5 s later" : "killed while recording"));
    std::optional<base::SettingsStore> settings;  // outlives the model
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    const auto settingsFile = probeOnADiskWithFilesLeft(h, "few-" + std::to_string(left), left, movie);
    ASSERT_TRUE(settingsFile) << "the disk could not be left with " << left << " files";
    std::vector<std::string> argv{CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(), "--root",
                                  h.root().string(), "--settings", settingsFile->string()};
    if (stops) argv.insert(argv.end(), {"--stop-at", "3", "--kill-after-stop-us", "1500000"});
    capture::testing::ChildProcess probe(argv);
    std::filesystem::path folder;
    std::vector<std::string> held;  // of `ranked`, 2 s in
    std::vector<std::string> reports;
    const auto run = runUntilKilled(probe, [&](const std::string& line) {
      if (line.rfind("report ", 0) == 0) reports.push_back(line.substr(7));
      if (line.rfind("folder ", 0) == 0) folder = line.substr(7, line.size() - 8);
      double clock = 0;
      if (std::sscanf(line.c_str(), "clock %lf", &clock) != 1) return;
      if (clock >= 2 && held.empty() && !folder.empty()) {
        std::error_code ec;
        for (const auto& name : ranked) {
          if (std::filesystem::exists(folder / name, ec)) held.push_back(name);
        }
      }
      if (!stops && clock >= 4) probe.kill();
    });
    ASSERT_FALSE(run.folder.empty()) << "Record was refused";
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;
    SCOPED_TRACE("held 2 s in: " + ::testing::PrintToString(held) + "\nreported: " + ::testing::PrintToString(reports));
    // What the disk gave went in order: nothing held past a file it lacks.
    ASSERT_FALSE(held.empty()) << "the programme's file was never made";
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i], ranked[i]) << "given before " << ranked[i];
    // Every microphone whose file the disk did not make is named, file and strip.
    for (int mic = 1; mic <= 3; ++mic) {
      const std::string file = "mic-" + std::to_string(mic) + ".m4a";
      if (std::find(held.begin(), held.end(), file) != held.end()) continue;
      EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const std::string& r) {
        return contains(r, file) && contains(r, "Voice " + std::to_string(mic));
      })) << "nothing in the window names " << file;
    }
    std::filesystem::remove_all(SmallDisk::root() / "fillers");

    // The next start, the disk cleared: what the disk holds is offered.
    const bool endSaved = !testing::recordingEndOf(folder).empty();
    h.prompts->alertAnswers = {1};  // Not Now
    settings.emplace(*settingsFile);
    launchWith(h, *settings);
    if (endSaved) {
      EXPECT_EQ(h.prompts->alerts.size(), 0u) << "a recording whose stop was saved was offered";
    } else {
      ASSERT_EQ(h.prompts->alerts.size(), 1u) << "the recording the disk holds was not offered";
      const auto& question = h.prompts->alerts[0].informative;
      SCOPED_TRACE("asked: " + question);
      double reach = 0;
      for (const auto& name : mediaFiles(folder)) {
        const auto file = readBack(folder / name, isMovie(name));
        const double holds = isMovie(name) ? file.duration : file.soundEnd;
        reach = std::max(reach, holds);
        const auto told = toldFigure(question, name);
        ASSERT_TRUE(told) << "the question does not say what " << name << " holds";
        if (!isMovie(name)) {
          EXPECT_NEAR(told->first, holds, told->second + 0.1) << name;
        }
      }
      const auto told = toldReach(question);
      ASSERT_TRUE(told);
      EXPECT_GE(told->first + told->second, reach - 0.1) << "said to reach less than a file holds";
    }
    h.model.reset();
    base::MainThread::runPending();
  }
}

// The disk can make a few more files when Record is pressed and then none
// (a tmpfs made to hold few, with room left for bytes): the recording's
// files are made, and session.json may get no further than Record's first
// save. The window names the cause as a disk that can hold no more files,
// never as a full one. Killed, and restored once the disk is cleared: a
// movie whose pictures no save placed against the sound keeps the session
// from being complete and is said to be so; a movie placed by its sync
// has each stretch it lacks of over a tenth of a second in the gaps.
TEST(AppModelRestore, OnADiskOutOfFilesTheCauseIsNamedAndAnUnplacedMovieIsNeverComplete) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("256m,nr_inodes=600");
  const auto& movie = platform::testing::multiviewFixture().movie;
  ::setenv("CORVEL_VIDEO_FILE", movie.c_str(), 1);
  for (const int left : {8, 9, 10}) {
    SCOPED_TRACE(std::to_string(left) + " files left at Record");
    std::optional<base::SettingsStore> settings;  // outlives the model
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    const auto settingsFile = probeOnADiskWithFilesLeft(h, "out-of-files-" + std::to_string(left), left, movie);
    ASSERT_TRUE(settingsFile) << "the disk could not be left with " << left << " files";
    capture::testing::ChildProcess probe({CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(),
                                          "--root", h.root().string(), "--settings", settingsFile->string()});
    std::vector<std::string> reports;
    const auto run = runUntilKilled(probe, [&](const std::string& line) {
      if (line.rfind("report ", 0) == 0) reports.push_back(line.substr(7));
      double clock = 0;
      if (std::sscanf(line.c_str(), "clock %lf", &clock) == 1 && clock >= 6) probe.kill();
    });
    ASSERT_FALSE(run.folder.empty()) << "Record was refused";
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;
    const auto folder = run.folder;
    SCOPED_TRACE("reported: " + ::testing::PrintToString(reports));
    // The disk has hundreds of megabytes free: no line calls it full.
    for (const auto& r : reports) {
      EXPECT_FALSE(contains(r, "is full") || contains(r, "was full") || contains(r, "disk is full")) << r;
    }
    std::filesystem::remove_all(SmallDisk::root() / "fillers");

    h.prompts->alertAnswers = {0};  // Restore
    settings.emplace(*settingsFile);
    auto& m = launchWith(h, *settings);
    ASSERT_EQ(h.prompts->alerts.size(), 1u) << "the recording the disk holds was not offered";
    const auto question = h.prompts->alerts[0].informative;
    ASSERT_TRUE(waitFor([&] { return !m.checkingFiles().get(); }, 60));
    m.flushSaves();
    const auto document = documentOf(folder);
    ASSERT_TRUE(document.is_object()) << "the restored session.json does not read";
    const auto band = m.reports().get();
    SCOPED_TRACE("asked: " + question + "\nband: " + ::testing::PrintToString(band) + "\nsession.json: " +
                 document.dump());
    std::error_code ec;
    if (!std::filesystem::exists(folder / "video.mov", ec)) {
      h.model.reset();
      base::MainThread::runPending();
      continue;
    }
    const auto read = readBack(folder / "video.mov", true);
    if (read.pictures.empty()) {
      h.model.reset();
      base::MainThread::runPending();
      continue;
    }
    const double duration = document.at("duration").get<double>();
    const bool complete = document.at("isCompleted").get<bool>();
    if (!document.contains("videoSync")) {
      EXPECT_FALSE(complete) << "restored complete with its pictures placed nowhere against the sound";
      const std::string line = "Where the picture falls against the sound was not saved.";
      EXPECT_TRUE(contains(question, line)) << "the question does not say the picture's place was lost";
      EXPECT_TRUE(std::any_of(band.begin(), band.end(), [&](const auto& l) { return contains(l, line); }))
          << "the window does not say the picture's place was lost";
      h.model.reset();
      base::MainThread::runPending();
      continue;
    }
    // Placed by its sync: where its last picture ends in the session.
    const auto& sync = document["videoSync"];
    const auto zero = hostAtZero(sync);
    ASSERT_TRUE(zero);
    const double frame = 1.0 / platform::testing::MultiviewFixture::frameRate;
    const double last = sync.at("firstFrameHost").get<double>() + read.pictures.back() + frame - *zero;
    if (last < duration - 0.1) {
      bool kept = false;
      for (const auto& g : document.value("mediaGaps", nlohmann::json::array())) {
        kept = kept || (g.at("file") == "video.mov" && g.at("start").get<double>() <= last + 0.05 &&
                        g.at("end").get<double>() >= duration - 0.05);
      }
      EXPECT_TRUE(kept) << "the movie's pictures end at " << last << " s of the " << duration
                        << " s session, and no gap says so";
    }
    h.model.reset();
    base::MainThread::runPending();
  }
}

// The disk can make the folder and the sound's files when Record is
// pressed and no more (a tmpfs made to hold few, with room left for bytes):
// the camera's file is not made. The window says why, as the disk's lines
// say it (the disk can't hold more files), never only that video couldn't
// be recorded, nor that the disk is full; once the disk can make files
// again, session.json is written without anyone asking.
TEST(AppModelRestore, ACameraFileTheDiskHasNoRoomToMakeIsToldWithItsCause) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("256m,nr_inodes=600");
  int refused = 0;
  for (const int left : {4, 5, 6, 7}) {
    SCOPED_TRACE(std::to_string(left) + " files left at Record");
    capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    const auto sessions = SmallDisk::root() / ("camera-" + std::to_string(left));
    std::filesystem::create_directories(sessions);
    std::filesystem::create_symlink(sessions, h.root());
    h.settings.set("videoDevice", capture::testing::kMultiview);
    auto& m = h.launch();
    ASSERT_TRUE(waitFor([&] { return m.videoActive().get(); }, 20)) << "the camera never started";
    h.setUpStrips();
    const auto fillers = SmallDisk::root() / "fillers";
    const int made = useUpInodes(fillers);
    ASSERT_GT(made, left);
    for (int i = 1; i <= left; ++i) std::filesystem::remove(fillers / std::to_string(made - i));
    ASSERT_TRUE(h.startAndWait());
    const auto folder = *m.folder().get();
    ASSERT_TRUE(h.recordUntil(2));
    std::error_code ec;
    const bool movie = std::filesystem::exists(folder / "video.mov", ec);
    std::vector<std::string> lines = m.reports().get();
    if (const auto& error = m.errorMessage().get()) lines.push_back(*error);
    SCOPED_TRACE("told: " + ::testing::PrintToString(lines));
    if (!movie) {
      ++refused;
      const auto told = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return contains(l, "video couldn't start");
      });
      ASSERT_NE(told, lines.end()) << "nothing says the video is not recorded";
      EXPECT_TRUE(contains(*told, "The disk can't hold more files.")) << "told without its cause: " << *told;
    }
    for (const auto& l : lines) EXPECT_FALSE(contains(l, "is full")) << l;
    // The disk makes files again: the session is saved without a click.
    std::filesystem::remove_all(fillers);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder / "session.json", ec); }, 10))
        << "session.json was not written once the disk could make it";
    ASSERT_TRUE(h.stopAndWait());
    m.flushSaves();
    EXPECT_GT(savedSession(folder).duration, 1.5);
    h.model.reset();
    base::MainThread::runPending();
  }
  EXPECT_GT(refused, 0) << "no disk left too few files for the movie";
}

// A kill at Stop while the microphone files were being rewritten in their
// final form leaves each rewrite's hidden half file beside the file it was
// to replace, which the kill left whole as it was written while recording.
// The next start removes every such half (whichever files it was writing,
// drawn here), keeps each file as it was, byte for byte, and offers the
// recording with what each holds.
TEST(AppModelRestore, HalfRewrittenFilesAKillAtStopLeftAreSweptAndNothingRecordedIsLost) {
  AppHarness made;
  const auto scratch = made.folder.path / "made";
  std::filesystem::create_directories(scratch);
  const std::vector<std::string> names{"audio.m4a", "mic-1.m4a", "mic-2.m4a", "mic-3.m4a"};
  for (const auto& name : names) {
    const auto result = core::testing::runTool(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=48000:duration=6 -ac 1 -c:a aac "
        "-b:a 64k -movflags +delay_moov+default_base_moof+skip_trailer -frag_duration 1000000 " +
        core::testing::shellQuote((scratch / name).string()));
    ASSERT_EQ(result.status, 0) << result.output;
  }
  // A writer that no longer runs: a child that has ended.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const auto bytesOf = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::mt19937 random(9304);
  for (int round = 0; round < 3; ++round) {
    AppHarness h;
    core::SessionStore store(h.root());
    const auto folder = store.newSessionFolder(base::Date::now());
    std::vector<std::string> halves;
    for (const auto& name : names) {
      std::filesystem::copy_file(scratch / name, folder / name);
      if (random() % 2 == 0 && !(name == names.back() && halves.empty())) continue;
      // Part of the rewrite, cut where the kill came.
      auto rewrite = bytesOf(scratch / name);
      rewrite.resize(rewrite.size() * (1 + random() % 9) / 10);
      const auto half = "." + name + ".tmp-" + std::to_string(ended) + "-" + std::to_string(random() % 100000);
      std::ofstream(folder / half, std::ios::binary).write(rewrite.data(), static_cast<std::streamsize>(rewrite.size()));
      halves.push_back(half);
    }
    core::SessionData saved;
    saved.duration = 5;
    saved.usesMics = true;
    store.save(saved, folder);
    ASSERT_TRUE(core::SessionStore::markStopped(folder));
    SCOPED_TRACE("left: " + ::testing::PrintToString(halves));

    h.prompts->alertAnswers = {0};  // Restore
    auto& m = h.launch();
    ASSERT_TRUE(waitFor([&] { return !m.checkingFiles().get(); }, 60));
    m.flushSaves();
    ASSERT_EQ(h.prompts->alerts.size(), 1u) << "the recording was not offered";
    const auto question = h.prompts->alerts[0].informative;
    SCOPED_TRACE("asked: " + question);
    for (const auto& half : halves) {
      EXPECT_FALSE(std::filesystem::exists(folder / half)) << half << " is still there";
    }
    for (const auto& name : names) {
      EXPECT_EQ(bytesOf(folder / name), bytesOf(scratch / name)) << name << " is not as the kill left it";
      const auto told = toldFigure(question, name);
      ASSERT_TRUE(told) << "the question does not say what " << name << " holds";
      EXPECT_NEAR(told->first, readBack(folder / name, false).soundEnd, told->second + 0.05) << name;
    }
    h.model.reset();
    base::MainThread::runPending();
  }
}

// What a long recording's file holds once cut in the middle of one of its
// packets (as a kill leaves the fragment being written): up to the end of
// the last packet before the cut, counted from its first.
struct CutFile {
  std::string name;
  bool movie = false;
  double holds = 0;
};

// "2 h 0 min", "59 min 58 s", "12.5 s": the question's figure back in seconds,
// and how far off it may be by its rounding.
std::optional<std::pair<double, double>> toldLength(const std::string& text, const std::string& file) {
  const auto at = text.find(file + " ");
  if (at == std::string::npos) return std::nullopt;
  const char* figure = text.c_str() + at + file.size() + 1;
  long a = 0, b = 0;
  double c = 0;
  if (std::sscanf(figure, "%ld h %ld min", &a, &b) == 2) return std::pair(a * 3600.0 + b * 60.0, 30.0);
  if (std::sscanf(figure, "%ld min %ld s", &a, &b) == 2) return std::pair(a * 60.0 + b, 0.5);
  if (std::sscanf(figure, "%lf s", &c) == 1) return std::pair(c, 0.05);
  return std::nullopt;
}

// A two-hour session with eight microphones and the camera, killed: every
// file is as its writer left it (fragments, no index at the end, no sums,
// the last fragment cut in the middle of a packet), each cut somewhere in
// its last minutes. The question comes in seconds, not after every file is
// decoded; it gives each file's length; and Restore keeps exactly what
// each file lacks, to the packet, as ffprobe reads the files.
TEST(AppModelRestore, AfterAKillTwoHoursInTheQuestionComesInSecondsAndTellsEachFileExactly) {
  AppHarness h;
  const auto scratch = h.folder.path / "segments";
  std::filesystem::create_directories(scratch);
  core::SessionStore store(h.root());
  const auto folder = store.newSessionFolder(base::Date::now());
  const auto run = [](const std::string& command) {
    const auto result = core::testing::runTool(command);
    return result.status == 0 ? std::string() : result.output;
  };
  // Ten seconds of each, copied to two hours in fragments of a second,
  // without the index a finished file ends with; at low rates, so that the
  // ten files take a few hundred megabytes of the machine's disk, with as
  // many frames as the studio's own.
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=48000:duration=10 -ac 1 "
                "-c:a aac -b:a 32k " + core::testing::shellQuote((scratch / "sound.m4a").string())), "");
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x96:rate=30:duration=10 -c:v libx265 "
                "-preset ultrafast -x265-params log-level=error:keyint=30:bframes=0 -tag:v hvc1 " +
                core::testing::shellQuote((scratch / "picture.mov").string())), "");
  std::vector<CutFile> files{{"audio.m4a"}};
  for (int mic = 1; mic <= 8; ++mic) files.push_back({"mic-" + std::to_string(mic) + ".m4a"});
  files.push_back({"video.mov", true});
  std::mt19937 random(93);
  double reach = 0;
  for (auto& f : files) {
    SCOPED_TRACE(f.name);
    const auto path = folder / f.name;
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -stream_loop 719 -i " +
                  core::testing::shellQuote((scratch / (f.movie ? "picture.mov" : "sound.m4a")).string()) +
                  " -c copy -movflags +delay_moov+default_base_moof+skip_trailer -frag_duration 1000000 " +
                  core::testing::shellQuote(path.string())), "");
    const auto packets = testing::packetsOf(path, f.movie);
    ASSERT_GT(packets.size(), 100000u);
    // Cut in the middle of a packet of the last three minutes.
    const double last = packets.back().pts;
    std::size_t first = packets.size() - 1;
    while (first > 0 && packets[first - 1].pts > last - 180) --first;
    const auto cut = std::uniform_int_distribution<std::size_t>(first, packets.size() - 1)(random);
    const double end = testing::cutInPacket(path, packets, cut);
    double origin = packets.front().pts;
    for (std::size_t i = 0; i < cut; ++i) origin = std::min(origin, packets[i].pts);
    f.holds = f.movie ? end - origin : end;
    reach = std::max(reach, f.holds);
  }
  // The last autosave, a few seconds before the end, with its transcript.
  core::SessionData saved;
  saved.duration = reach - 4;
  for (int i = 0; i < 40; ++i) {
    core::Word w;
    w.text = "word";
    w.start = i * 150.0;
    w.end = w.start + 0.5;
    saved.words.push_back(w);
  }
  store.save(saved, folder);

  h.prompts->alertAnswers = {0};  // Restore
  const auto launched = std::chrono::steady_clock::now();
  std::optional<double> askedAfter;
  h.prompts->whileShown = [&](const AppPrompts::Alert&) {
    askedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
  };
  h.model = std::make_unique<AppModel>(h.options());
  h.model->launch();
  ASSERT_TRUE(waitFor([&] { return h.model->launchFinished(); }, 900));
  ASSERT_TRUE(askedAfter) << "nothing was offered";
  RecordProperty("question_seconds", std::to_string(*askedAfter));
  EXPECT_LT(*askedAfter, 20) << "the question came " << *askedAfter << " s after the start";
  const auto question = h.prompts->alerts.at(0).informative;
  SCOPED_TRACE("asked: " + question);
  expectReachTold(question, reach, 0.05);
  // Each file is whole up to where the kill cut it: none is said not to read.
  EXPECT_FALSE(contains(question, "can't be read")) << "a file cut by the kill is told as broken";
  for (const auto& f : files) {
    const auto told = toldLength(question, f.name);
    ASSERT_TRUE(told) << "the question does not say what " << f.name << " holds";
    EXPECT_NEAR(told->first, f.holds, told->second) << f.name;
  }
  // Restored: every file ending short of the recording lacks the rest, from
  // where its last whole packet ends.
  h.model->flushSaves();
  const auto restored = savedSession(folder);
  SCOPED_TRACE("gaps:" + describeGaps(restored));
  EXPECT_NEAR(restored.duration, reach, 0.05);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::optional<core::MediaGap> last;
    for (const auto& g : restored.mediaGaps.value_or(std::vector<core::MediaGap>{})) {
      if (g.file == f.name && (!last || g.end > last->end)) last = g;
    }
    if (f.holds < reach - (f.movie ? 0.5 : 0.25)) {
      ASSERT_TRUE(last) << "holds " << f.holds << " s of " << reach << " s, and no gap says so";
      EXPECT_NEAR(last->start, f.holds, 0.05);
      EXPECT_NEAR(last->end, reach, 0.05);
    } else if (last) {
      EXPECT_LT(last->end, f.holds - 1) << "a gap where the file has its sound";
    }
  }
  std::error_code ec;
  for (const auto& f : files) std::filesystem::remove(folder / f.name, ec);
}

// "from 4.9 s to 5.2 s" or "from 0:04.9 to 0:05.2" in the band's lines
// where they name `file` ("the audio" for the programme's): the stretches
// they say it lacks.
std::vector<std::pair<double, double>> toldStretches(const std::vector<std::string>& lines, const std::string& file) {
  // "4.9 s" or "0:04.9" (or "1:02:04.9"), and where it ends.
  const auto time = [](const char* at, const char*& end) -> std::optional<double> {
    char* e = nullptr;
    double t = std::strtod(at, &e);
    if (e == at) return std::nullopt;
    while (*e == ':') {
      const char* part = e + 1;
      const double more = std::strtod(part, &e);
      if (e == part) return std::nullopt;
      t = t * 60 + more;
    }
    if (std::string_view(e).substr(0, 2) == " s") e += 2;
    end = e;
    return t;
  };
  std::vector<std::pair<double, double>> out;
  for (const auto& line : lines) {
    for (const std::string& name : {file + " ", std::string(file == "audio.m4a" ? "the audio " : "")}) {
      if (name.empty()) continue;
      const auto named = line.find(name);
      if (named == std::string::npos) continue;
      // Up to the next file the line names.
      const auto next = line.find_first_of(";", named);
      const auto own = line.substr(named, next == std::string::npos ? std::string::npos : next - named);
      for (std::size_t at = 0; (at = own.find("from ", at)) != std::string::npos; ++at) {
        const char* end = nullptr;
        const auto from = time(own.c_str() + at + 5, end);
        if (!from || std::string_view(end).substr(0, 4) != " to ") continue;
        if (const auto to = time(end + 4, end)) out.emplace_back(*from, *to);
      }
    }
  }
  return out;
}

// A kill leaves files without the sums that vouch for their bytes, and the
// question reads them fast, decoding only their ends and jumps. Damage in
// the middle of one (a flipped bit, a packet overwritten, in the sound or in
// a key picture of the movie; a fragment's header spoiled) is then out of
// the question's sight: Restore must not call the session complete on that,
// but only once a whole read could have seen it; that read names where the
// damage lies, keeps that stretch in the session's gaps and tells it in the
// band, never as saved.
TEST(AppModelRestore, DamageInTheMiddleOfAKilledRecordingIsNeverRestoredAsComplete) {
  AppHarness made;
  const auto run = [](const std::string& command) {
    const auto result = core::testing::runTool(command);
    return result.status == 0 ? std::string() : result.output;
  };
  const auto scratch = made.folder.path / "made";
  std::filesystem::create_directories(scratch);
  // Ten seconds of each, fragmented as the writers leave them when killed:
  // no index at the end.
  const std::string fragmented = " -movflags +delay_moov+default_base_moof+skip_trailer -frag_duration 1000000 ";
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=48000:duration=10 -ac 1 "
                "-c:a aac -b:a 64k" + fragmented + core::testing::shellQuote((scratch / "audio.m4a").string())), "");
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x96:rate=30:duration=10 -c:v libx265 "
                "-preset ultrafast -x265-params log-level=error:keyint=30:bframes=0 -tag:v hvc1" + fragmented +
                core::testing::shellQuote((scratch / "video.mov").string())), "");
  enum class Spoil { bit, packet, fragment };
  struct Damage {
    const char* name;
    bool movie;
    Spoil spoil;
  } cases[] = {
      {"a flipped bit in the sound", false, Spoil::bit},
      {"an overwritten packet of sound", false, Spoil::packet},
      {"a spoiled fragment of sound", false, Spoil::fragment},
      {"a flipped bit in a key picture", true, Spoil::bit},
      {"an overwritten key picture", true, Spoil::packet},
      {"a spoiled fragment of the movie", true, Spoil::fragment},
  };
  std::mt19937 random(93);
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      AppHarness h;  // a start of its own: nothing of an earlier case is noted
      core::SessionStore store(h.root());
      const auto folder = store.newSessionFolder(base::Date::now());
      std::filesystem::copy_file(scratch / "audio.m4a", folder / "audio.m4a");
      if (c.movie) std::filesystem::copy_file(scratch / "video.mov", folder / "video.mov");
      const std::string file = c.movie ? "video.mov" : "audio.m4a";
      const auto damaged = folder / file;
      const auto packets = testing::packetsOf(damaged, c.movie);
      ASSERT_GT(packets.size(), 200u);
      // A packet drawn from the middle eight seconds; for the movie a key
      // picture (one each second).
      std::size_t at = std::uniform_int_distribution<std::size_t>(packets.size() / 10, packets.size() * 9 / 10)(random);
      if (c.movie) {
        while (at > 0 && std::fmod(packets[at].pts + 1e-6, 1.0) > 2e-3) --at;
      }
      const auto& packet = packets[at];
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(packet.pts) + " s");
      // What the damage takes: the packet, or every packet of its fragment.
      double lostFrom = packet.pts, lostTo = packet.pts + packet.duration;
      {
        std::fstream bytes(damaged, std::ios::in | std::ios::out | std::ios::binary);
        std::string whole((std::istreambuf_iterator<char>(bytes)), std::istreambuf_iterator<char>());
        if (c.spoil == Spoil::fragment) {
          // The fragment's header, found by its name before the packet.
          const auto box = whole.rfind("moof", static_cast<std::size_t>(packet.pos));
          ASSERT_NE(box, std::string::npos);
          const auto next = whole.find("moof", static_cast<std::size_t>(packet.pos));
          for (const auto& p : packets) {
            if (p.pos > static_cast<long long>(box) && (next == std::string::npos || p.pos < static_cast<long long>(next))) {
              lostFrom = std::min(lostFrom, p.pts);
              lostTo = std::max(lostTo, p.pts + p.duration);
            }
          }
          for (std::size_t k = box; k < box + 64 && k < whole.size(); ++k) whole[k] = static_cast<char>(random());
        } else {
          auto payload = whole.begin() + packet.pos;
          if (c.spoil == Spoil::packet) {
            for (long long k = 0; k < packet.size; ++k) payload[k] = static_cast<char>(random());
          } else {
            payload[0] = static_cast<char>(payload[0] ^ 0x40);
          }
        }
        bytes.seekp(0);
        bytes.write(whole.data(), static_cast<std::streamsize>(whole.size()));
      }
      // The damage is real: a whole decode sees it, or the packets are gone.
      const auto read = readBack(damaged, c.movie);
      if (c.spoil != Spoil::fragment) {
        ASSERT_FALSE(read.decodeErrors.empty()) << "the damage decodes";
      }
      core::SessionData saved;
      saved.duration = 10;
      if (c.movie) saved.videoOffset = 0;
      store.save(saved, folder);

      h.prompts->alerts.clear();
      h.prompts->alertAnswers = {0};  // Restore
      auto& m = h.launch();
      ASSERT_EQ(h.prompts->alerts.size(), 1u);
      ASSERT_TRUE(waitFor([&] { return !m.checkingFiles().get(); }, 60));
      m.flushSaves();
      const auto restored = savedSession(folder);
      const auto band = m.reports().get();
      SCOPED_TRACE("gaps:" + describeGaps(restored) + "\nasked: " + h.prompts->alerts[0].informative +
                   "\nband: " + ::testing::PrintToString(band));
      // A fragment gone is a jump any read sees, the file whole around it;
      // damage that reads but does not decode keeps the session incomplete.
      if (c.spoil != Spoil::fragment) {
        EXPECT_FALSE(restored.isCompleted) << "complete, with a file that does not decode whole";
      }
      EXPECT_EQ(restored.recordingEnd, core::RecordingEnd::checked) << "its files were never read back whole";
      // The stretch lost is a gap of the file, where the damage lies.
      const auto gaps = restored.mediaGaps.value_or(std::vector<core::MediaGap>{});
      const bool kept = std::any_of(gaps.begin(), gaps.end(), [&](const core::MediaGap& g) {
        return g.file == file && g.start <= lostFrom + 0.05 && g.end >= lostTo - 0.05 && g.start >= lostFrom - 1 &&
               g.end <= lostTo + 1.1;
      });
      EXPECT_TRUE(kept) << file << " lacks " << lostFrom << " s to " << lostTo << " s, and no gap says so";
      // Told in the band as lost, in the file's own line; nothing says saved.
      const auto told = toldStretches(band, file);
      EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const auto& t) {
        return t.first <= lostFrom + 0.1 && t.second >= lostTo - 0.1 && t.first >= lostFrom - 1.1 && t.second <= lostTo + 1.2;
      })) << "the band does not name the stretch lost";
      for (const auto& line : band) EXPECT_FALSE(contains(line, "were saved")) << line;
      // The question tells of the audio: damaged, it is not said saved.
      if (!c.movie) {
        EXPECT_FALSE(contains(h.prompts->alerts[0].informative, "were saved")) << "asked as all saved";
      }
      h.model.reset();
      base::MainThread::runPending();
    }
  }
}

// A kill that cut every file of a session with the camera in the middle of
// its last packet, each file at another place of its last seconds, with and
// without Stop pressed before the kill. Every file reads whole up to its cut,
// and what each lacks after it is in the session's gaps from the question's
// read: Restore leaves the session checked, and no line tells a file cut by
// the kill as one that is not whole.
TEST(AppModelRestore, AKillThatCutTheLastPacketsRestoresEachLackAsAGapAndNoFileToldBroken) {
  AppHarness made;
  const auto run = [](const std::string& command) {
    const auto result = core::testing::runTool(command);
    return result.status == 0 ? std::string() : result.output;
  };
  const auto scratch = made.folder.path / "made";
  std::filesystem::create_directories(scratch);
  const std::string fragmented = " -movflags +delay_moov+default_base_moof+skip_trailer -frag_duration 1000000 ";
  for (const auto& [name, pitch] : {std::pair{"audio.m4a", 330}, std::pair{"mic-1.m4a", 440}, std::pair{"mic-2.m4a", 550}}) {
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" + std::to_string(pitch) +
                  ":sample_rate=48000:duration=12 -ac 1 -c:a aac -b:a 64k" + fragmented +
                  core::testing::shellQuote((scratch / name).string())), "");
  }
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x96:rate=30:duration=12 -c:v libx264 "
                "-preset ultrafast -g 30 -pix_fmt yuv420p" + fragmented +
                core::testing::shellQuote((scratch / "video.mov").string())), "");
  std::mt19937 random(93);
  for (const bool stopPressed : {false, true}) {
    for (int round = 0; round < 2; ++round) {
      AppHarness h;
      core::SessionStore store(h.root());
      const auto folder = store.newSessionFolder(base::Date::now());
      SCOPED_TRACE(std::string(stopPressed ? "killed during Stop" : "killed while recording") + ", round " +
                   std::to_string(round));
      double reach = 0;
      for (const char* name : {"audio.m4a", "mic-1.m4a", "mic-2.m4a", "video.mov"}) {
        std::filesystem::copy_file(scratch / name, folder / name);
        const bool movie = isMovie(name);
        const auto packets = testing::packetsOf(folder / name, movie);
        ASSERT_GT(packets.size(), 300u);
        // Cut in the middle of a packet of its last three seconds.
        std::size_t first = packets.size() - 1;
        while (first > 0 && packets[first - 1].pts > packets.back().pts - 3) --first;
        const auto cut = std::uniform_int_distribution<std::size_t>(first, packets.size() - 1)(random);
        reach = std::max(reach, testing::cutInPacket(folder / name, packets, cut));
      }
      core::SessionData saved;
      saved.duration = reach - 2;
      saved.videoOffset = 0;
      store.save(saved, folder);
      if (stopPressed) std::ofstream(folder / core::SessionStore::stopMarkFile).flush();

      h.prompts->alertAnswers = {0};  // Restore
      auto& m = h.launch();
      ASSERT_EQ(h.prompts->alerts.size(), 1u);
      ASSERT_TRUE(waitFor([&] { return !m.checkingFiles().get(); }, 120));
      m.flushSaves();
      const auto restored = savedSession(folder);
      const auto band = m.reports().get();
      SCOPED_TRACE("gaps:" + describeGaps(restored) + "\nasked: " + h.prompts->alerts[0].informative +
                   "\nband: " + ::testing::PrintToString(band));
      EXPECT_FALSE(contains(h.prompts->alerts[0].informative, "can't be read")) << "a file cut by the kill told as broken";
      for (const auto& line : band) {
        EXPECT_FALSE(contains(line, "isn't whole") || contains(line, "can't be read")) << line;
      }
      // The question's read vouched for every file: nothing is left to read back.
      EXPECT_EQ(restored.recordingEnd, core::RecordingEnd::checked);
      // Each file's lack after its cut is a gap of that file.
      for (const char* name : {"audio.m4a", "mic-1.m4a", "mic-2.m4a", "video.mov"}) {
        const auto read = readBack(folder / name, isMovie(name));
        const double holds = !isMovie(name)        ? read.soundEnd
                             : read.pictures.empty() ? 0
                                                     : read.pictures.back() - read.pictures.front() + 1.0 / 30;
        if (holds < restored.duration - (isMovie(name) ? 0.5 : 0.25)) {
          EXPECT_TRUE(covered(restored, name, holds, restored.duration, 0.1))
              << name << " holds " << holds << " s of " << restored.duration << " s, and no gap says so";
        }
      }
      h.model.reset();
      base::MainThread::runPending();
    }
  }
}

// A recording killed with its sound a moment short of a whole second (or a
// whole minute), the last save seconds before: the question says how far it
// went in figures that agree with what it says each file holds, as the
// files read back, never less than a file holds.
TEST(AppModelRestore, TheQuestionSaysHowFarItWentInFiguresThatAgreeWithWhatTheFilesHold) {
  std::mt19937 random(9302);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  for (int round = 0; round < 8; ++round) {
    // Whole seconds from a few to past a minute, and just short of the next.
    const double whole = round < 6 ? std::floor(uniform(3, 58)) : std::floor(uniform(60, 75));
    const double length = whole + uniform(0.955, 0.99);
    SCOPED_TRACE("a recording of " + std::to_string(length) + " s");
    AppHarness h;
    core::SessionStore store(h.root());
    const auto folder = store.newSessionFolder(base::Date::now());
    for (const char* name : {"audio.m4a", "mic-1.m4a"}) {
      const auto made = core::testing::runTool(
          "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=48000:duration=" +
          std::to_string(length) + " -ac 1 -c:a aac -b:a 64k -movflags +delay_moov+default_base_moof+skip_trailer "
          "-frag_duration 1000000 " + core::testing::shellQuote((folder / name).string()));
      ASSERT_EQ(made.status, 0) << made.output;
    }
    core::SessionData saved;
    saved.duration = length - 3;
    saved.usesMics = true;
    store.save(saved, folder);
    double holds = 0;
    for (const char* name : {"audio.m4a", "mic-1.m4a"}) holds = std::max(holds, readBack(folder / name, false).soundEnd);

    h.prompts->alertAnswers = {1};  // Not Now
    h.launch();
    ASSERT_EQ(h.prompts->alerts.size(), 1u);
    const auto& question = h.prompts->alerts[0].informative;
    SCOPED_TRACE("asked: " + question);
    expectReachTold(question, holds, 0.03);
    h.model.reset();
    base::MainThread::runPending();
  }
}

// The disk stops taking the session's document right after Record's first
// save, before the first word; the recording goes on, heard words and all,
// and the studio is quit without waiting. The disk holds none of the words:
// the question says so, and never that it holds the transcript as saved.
TEST(AppModelRestore, WhenTheLastSaveCameBeforeTheFirstWordTheQuestionSaysTheDiskHoldsNone) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("64m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
  std::filesystem::create_symlink(SmallDisk::root(), h.root());
  // A word every second and a half of sound, the first a second and a half in.
  h.engine->script = testing::scriptedWords(60, 1.5, 72000);
  std::filesystem::path folder;
  double reached = 0;
  std::size_t heard = 0;
  {
    auto& m = h.launch();
    h.setUpStrips();
    ASSERT_TRUE(h.startAndWait());
    folder = *m.folder().get();
    ASSERT_TRUE(waitFor([&] {
      try {
        savedSession(folder);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    }, 10)) << "Record's first save never reached the disk";
    ASSERT_TRUE(m.session().get()->words()->empty()) << "a word came before the disk was failed";
    // Each new copy of the document fails to be written, as on a disk failing where they go.
    ASSERT_TRUE(SmallDisk::failWrites(".session.json", EIO));
    ASSERT_TRUE(h.recordUntil(7));
    ASSERT_TRUE(waitFor([&] { return !m.session().get()->words()->empty(); }, 10));
    h.prompts->alertAnswers = {1};  // Quit Anyway
    bool done = false;
    if (m.finishBeforeQuit([&] { done = true; })) done = true;
    ASSERT_TRUE(waitFor([&] { return done; }, 60)) << "Quit never ended";
    reached = m.session().get()->duration().get();
    heard = m.session().get()->words()->size();
    h.model.reset();
    base::MainThread::runPending();
  }
  ASSERT_TRUE(SmallDisk::failWrites(".session.json", 0));
  ASSERT_EQ(savedSession(folder).words.size(), 0u) << "the disk took a save with words after all";
  ASSERT_GT(heard, 0u);

  h.prompts->alerts.clear();
  h.prompts->alertAnswers = {1};  // Not Now
  h.launch();
  ASSERT_EQ(h.prompts->alerts.size(), 1u);
  const auto& question = h.prompts->alerts[0].informative;
  SCOPED_TRACE("asked: " + question);
  EXPECT_FALSE(contains(question, "holds the transcript")) << "said to hold a transcript with no word in it";
  const auto words = toldWords(question);
  ASSERT_TRUE(words) << "the question gives no words";
  EXPECT_EQ(words->first, 0);
  EXPECT_EQ(words->second, static_cast<long>(heard));
  expectReachTold(question, reached, 0.3);
}

// Opening a session cut off while recording shows it, and saving an edit of
// it keeps it as it was on the disk: not complete, still offered.
TEST(AppModelRestore, OpeningASessionThatIsNotCompleteAndEditingItLeavesItSo) {
  AppHarness h;
  auto& m = h.launch();
  core::SessionStore store(h.root());
  const auto folder = store.newSessionFolder(base::Date::now());
  core::SessionData data;
  data.duration = 12;
  store.save(data, folder);
  m.openSession(folder);
  ASSERT_EQ(m.phase()->kind, Kind::stopped);
  EXPECT_FALSE(m.session().get()->isCompleted().get());
  m.session().get()->setTitle("Edited after opening");
  m.save();
  m.flushSaves();
  const auto saved = savedSession(folder);
  EXPECT_EQ(saved.title, "Edited after opening");
  EXPECT_FALSE(saved.isCompleted) << "a save after opening marked it complete with nothing read back";
  EXPECT_EQ(core::SessionStore(h.root()).unfinishedSessions(), std::vector<std::filesystem::path>{folder});
}

// A recording killed with its sound whole on the disk, opened by hand rather
// than restored: a note, a session opened over it (which saves it as it
// goes) and opening it again are saves of what it was, and none of them
// reads its files back, so none of them marks it complete.
TEST(AppModelRestore, ASessionKilledAndOpenedByHandIsNotMadeCompleteByANoteOrASwitch) {
  AppHarness h;
  auto& m = h.launch();
  core::SessionStore store(h.root());
  const auto killed = store.newSessionFolder(base::Date::now());
  const auto made = core::testing::runTool(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=48000:duration=6 -ac 1 -c:a aac "
      "-b:a 64k -movflags +delay_moov+default_base_moof+skip_trailer -frag_duration 1000000 " +
      core::testing::shellQuote((killed / "audio.m4a").string()));
  ASSERT_EQ(made.status, 0) << made.output;
  core::SessionData data;
  data.duration = 6;
  store.save(data, killed);
  const auto other = store.newSessionFolder(base::Date{base::Date::now().sinceReferenceDate + 3600});
  core::SessionData done;
  done.duration = 3;
  done.isCompleted = true;
  store.save(done, other);

  m.openSession(killed);
  ASSERT_EQ(m.folder().get(), std::optional(killed));
  m.addNote("a note written after the kill");
  m.save();
  m.flushSaves();
  auto saved = savedSession(killed);
  ASSERT_EQ(saved.notes.size(), 1u);
  EXPECT_FALSE(saved.isCompleted) << "a note's save marked it complete";
  m.openSession(other);
  m.openSession(killed);
  m.save();
  m.flushSaves();
  saved = savedSession(killed);
  EXPECT_EQ(saved.notes.size(), 1u);
  EXPECT_FALSE(saved.isCompleted) << "opened again and saved, it was marked complete";
  EXPECT_FALSE(m.session().get()->isCompleted().get());
  EXPECT_TRUE(savedSession(other).isCompleted) << "the other session lost its own state";
  EXPECT_EQ(core::SessionStore(h.root()).unfinishedSessions(), std::vector<std::filesystem::path>{killed});
}

}  // namespace
}  // namespace corvel::app::restore_test
