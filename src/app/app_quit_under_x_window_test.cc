// Quit Anyway on a slow disk, through the real program: corvel records from
// file-backed devices and the camera onto a disk the test slows, is quit
// with Ctrl+Q, and answers its question with Quit Anyway as a person does
// (keys sent by the X server, xdotool). The wall clock runs from that press
// until the process is gone; then the folder holds no half-written
// temporary file, and the next start offers what the files hold. Runs only
// under an X server (its ctest entry starts Xvfb).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/capture/testing/small_disk.h"
#include "src/capture/testing/video_test_support.h"
#include "src/core/session/session_data.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/audio/testing/audio_fixtures.h"

namespace corvel::app {
namespace {

using capture::testing::SmallDisk;
using Clock = std::chrono::steady_clock;

std::string run(const std::string& command) { return core::testing::runTool(command).output; }

// Keys to a window as a person types them: with no window manager, the
// window the person clicks in takes the keyboard.
// `at`: where to click, on nothing that a click changes (a margin, the
// toolbar's empty end).
void typeInto(const std::string& window, const std::string& keys, int at = 4) {
  const auto spot = std::to_string(at);
  run("xdotool mousemove --window " + window + " " + spot + " " + spot + " sleep 0.2 click 1 sleep 0.3 key --clearmodifiers " +
      keys);
}

// The visible windows of `pid` whose name matches `name`, newest last.
std::vector<std::string> windowsOf(pid_t pid, const std::string& name) {
  std::istringstream lines(run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name " +
                               core::testing::shellQuote(name) + " 2>/dev/null"));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

bool runs(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

double audioSeconds(const std::filesystem::path& file) {
  return std::atof(capture::testing::probe(file, "duration", true).c_str());
}

// Every file below `folder` whose name marks a write not finished.
std::vector<std::string> halfWritten(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.find(".finishing") != std::string::npos) {
      out.push_back(it->path().string());
    }
  }
  return out;
}

// Each seed draws a slow stretch; each runs in a test of its own, on an X
// server of its own (its ctest entry).
class SlowDiskUnderX : public ::testing::TestWithParam<unsigned> {};

TEST_P(SlowDiskUnderX, QuitAnywayEndsTheProgramWithinSecondsAndTheNextStartOffersWhatTheFilesHold) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X server: DISPLAY is not set (its ctest entry runs it under Xvfb)";
  if (!SmallDisk::inside()) return SmallDisk::relaunch("400m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  const auto& fixture = platform::testing::standardFixture();
  capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
  {
    const unsigned seed = GetParam();
    std::mt19937 random(seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    const double before = uniform(3, 6);
    const double slowBeforeQuit = uniform(3, 8);
    // What the disk is slow at: writing, making what it took durable (each
    // flush, each name made in a folder), or both; and for how long past
    // Quit Anyway (well past the bound Quit keeps) it is fast again.
    const int slowAt = static_cast<int>(random() % 3);
    const double stretch = std::array{10.0, 40.0, 120.0}[random() % 3] * uniform(0.9, 1.1);
    const int writeMs = slowAt != 1 ? static_cast<int>(uniform(900, 1500)) : 0;
    const int syncMs = slowAt != 0 ? static_cast<int>(uniform(1500, 4000)) : 0;
    const int namesMs = slowAt != 0 ? static_cast<int>(uniform(300, 1500)) : 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + ": writes " + std::to_string(writeMs) + " ms, flushes " +
                 std::to_string(syncMs) + " ms, names " + std::to_string(namesMs) + " ms slower after " +
                 std::to_string(before) + " s, Quit " + std::to_string(slowBeforeQuit) +
                 " s later, fast again " + std::to_string(stretch) + " s after Quit Anyway");
    core::testing::TempFolder home;
    const auto documents = SmallDisk::root() / ("documents-" + std::to_string(seed));
    std::filesystem::create_directories(documents);
    std::filesystem::create_directories(home.path / "config/Corvel");
    std::filesystem::create_directories(home.path / "devices");
    std::filesystem::create_directories(home.path / "run");
    std::filesystem::permissions(home.path / "run", std::filesystem::perms::owner_all);
    std::filesystem::copy_file(fixture.wav, home.path / "devices/studio.wav");
    std::ofstream(home.path / "config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
    std::ofstream(home.path / "config/Corvel/settings.json")
        << "{\"launchMode\":\"cast\",\"shootParent\":\"" << documents.string() << "\",\"videoDevice\":\""
        << capture::testing::kMultiview << "\"}\n";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("HOME", home.path.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (home.path / "cache").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (home.path / "run").c_str(), 1);
      ::setenv("CORVEL_AUDIO_FILES", (home.path / "devices").c_str(), 1);
      ::setenv("CORVEL_VIDEO_FILE", (video.folder.path / capture::testing::kMultiview).c_str(), 1);
      // No model hub answers: the recording goes on without the speech models.
      ::setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      const std::string out = (home.path / "corvel.out").string();
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(out.c_str(), "a", stderr);
      ::execl(CORVEL_PROGRAM, CORVEL_PROGRAM, "--new-instance", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    struct Reap {
      pid_t pid;
      ~Reap() {
        if (pid <= 0) return;  // reaped already; never a signal to every process
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
      }
    } reap{child};
    auto output = [&] {
      std::ifstream in(home.path / "corvel.out");
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(waitUntil([&] { return !windowsOf(child, "^Corvel").empty(); }, 60)) << "no window\n" << output();
    // The launch asks where today's files go: the person goes on without a shoot folder.
    // The launch asks where today's files go: the person takes the shoot it
    // offers, on the test's disk.
    ASSERT_TRUE(waitUntil([&] { return !windowsOf(child, "^Make Shoot Here$").empty(); }, 30))
        << "the shoot folder's panel never came\n"
        << output();
    // Pressed again until the shoot is made: a busy machine may draw it late.
    ASSERT_TRUE(waitUntil(
        [&] {
          if (!std::filesystem::is_empty(documents)) return true;
          const auto panels = windowsOf(child, "^Make Shoot Here$");
          if (!panels.empty()) typeInto(panels.back(), "Return");
          std::this_thread::sleep_for(std::chrono::seconds(2));
          return !std::filesystem::is_empty(documents);
        },
        40))
        << "no shoot was made"
        << run("ffmpeg -v error -y -f x11grab -video_size 1600x1000 -i \"$DISPLAY\" -frames:v 1 /tmp/corvel-quit-shoot.png");
    const auto main = windowsOf(child, "^Corvel").front();
    std::filesystem::path folder;
    ASSERT_TRUE(waitUntil(
        [&] {
          typeInto(main, "ctrl+shift+r", 40);
          std::error_code ec;
          for (auto it = std::filesystem::recursive_directory_iterator(documents, ec);
               it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == core::SessionStore::audioFile) folder = it->path().parent_path();
          }
          return !folder.empty();
        },
        40))
        << "Record never began\n"
        << output();
    std::this_thread::sleep_for(std::chrono::duration<double>(before));
    // The disk is fast again once the stretch is over, whatever the test is
    // waiting for then.
    struct Stretch {
      std::atomic<bool> over{false};
      std::thread ends;
      ~Stretch() {
        over = true;
        if (ends.joinable()) ends.join();
      }
    } slow;
    SmallDisk::slowWrites(writeMs);
    SmallDisk::slowSyncs(syncMs);
    SmallDisk::slowNames(namesMs);
    std::this_thread::sleep_for(std::chrono::duration<double>(slowBeforeQuit));
    typeInto(main, "ctrl+q", 40);
    // The question comes once the files have been waited for a few seconds.
    std::string question;
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const auto& w : windowsOf(child, "^Corvel$")) {
            if (w != main) question = w;
          }
          return !question.empty();
        },
        30))
        << "Quit asked nothing\n"
        << output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Wait has the focus; the next button is Quit Anyway.
    typeInto(question, "Tab");
    const auto pressed = Clock::now();
    run("xdotool key --clearmodifiers space");
    slow.ends = std::thread([&slow, until = pressed + std::chrono::duration<double>(stretch)] {
      while (!slow.over && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      SmallDisk::slowWrites(0);
      SmallDisk::slowSyncs(0);
      SmallDisk::slowNames(0);
    });
    const bool gone = waitUntil([&] { return !runs(child); }, 60);
    const double took = std::chrono::duration<double>(Clock::now() - pressed).count();
    if (gone) reap.pid = 0;
    slow.over = true;
    if (slow.ends.joinable()) slow.ends.join();
    ASSERT_TRUE(gone) << "the program still ran " << took << " s after Quit Anyway\n" << output();
    EXPECT_LT(took, 4.0) << "the program ran " << took << " s after Quit Anyway\n" << output();
    EXPECT_EQ(halfWritten(documents), std::vector<std::string>{}) << "Quit Anyway left half-written files";

    // The next start offers the session, and what it says the audio holds
    // is what the file holds, read back.
    AppModel::Options o;
    // Its settings are the program's: they name the shoot it made.
    base::SettingsStore settings(home.path / "config/Corvel/settings.json");
    auto prompts = std::make_shared<testing::ScriptedPrompts>();
    prompts->alertAnswers = {1};  // Not Now
    o.settings = &settings;
    o.prompts = prompts;
    o.defaultRoot = documents / core::SessionStore::defaultRootName;
    o.askForShoot = false;
    o.prepare = [](const std::string&, std::function<void(const std::string&, double)>) { return AppModel::Prepared{}; };
    {
      AppModel next(o);
      next.launch();
      ASSERT_TRUE(testing::waitFor([&] { return next.launchFinished(); }, 30));
    }
    ASSERT_FALSE(prompts->alerts.empty()) << "the next start offered nothing";
    const auto& offer = prompts->alerts.front();
    EXPECT_EQ(offer.message, "Restore the unfinished session from " + folder.filename().string() + "?");
    const double audio = audioSeconds(folder / core::SessionStore::audioFile);
    std::vector<double> named;
    const std::regex time("(\\d+):(\\d\\d)");
    for (std::sregex_iterator it(offer.informative.begin(), offer.informative.end(), time), end; it != end; ++it) {
      named.push_back(std::stod((*it)[1]) * 60 + std::stod((*it)[2]));
    }
    if (!named.empty()) {
      EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](double t) { return std::abs(t - audio) <= 1.5; }))
          << offer.informative << " (audio.m4a holds " << audio << " s)";
    } else {
      // "… up to that point were saved": the file reaches the saved session's end.
      std::ifstream in(folder / core::SessionStore::sessionFile);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_GE(audio, core::decodeSessionDocument(text).duration - 1.5) << offer.informative;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SlowDiskUnderX, ::testing::Values(4u, 9u, 15u, 1u, 3u, 14u, 12u));

}  // namespace
}  // namespace corvel::app
