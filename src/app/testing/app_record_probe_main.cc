// A recording program for the tests: the application model, launched on
// file-backed devices with its own settings and sessions root, records with
// three microphone strips (and the timecode channel when asked) until it is
// killed. It prints "folder <path>" once the recording runs, then
// "clock <seconds> words <count>" as the recording goes on, and, once the
// camera's first picture is in the movie, "picture <host> sound <host>": the
// host times of that picture and of the sound's start, as the capture took
// them.
//
//   corvel_app_record_probe --devices FOLDER --root FOLDER --settings FILE
//                           [--speed N] [--timecode CHANNEL] [--readiness 1]
//                           [--slow-from SECONDS --slow-ms MS]
//                           [--quit-at SECONDS] [--stop-at SECONDS]
//                           [--kill-after-stop-us MICROSECONDS]
//
// --readiness runs the whole readiness sequence (model downloads included)
// instead of skipping the speaker models. --slow-from makes every write to
// the slowed disk (the slow-write shim preloaded) take MS longer from that
// session time on. --quit-at quits at that session time as the user does,
// answering the question "Quit Anyway", and ends the process the moment the
// model lets it go, as the application does: what is not on the disk then is
// lost. It prints "quit <seconds> words <count>" before it ends.
// --stop-at presses Stop at that session time and goes on until killed,
// printing "stop" as it presses it, "checking" once the files are being
// read back, and "stopped" once the stop has ended, files read back.
// Each line the window's band gains is printed as "report <text>".
// --kill-after-stop-us kills the probe (SIGKILL, from within, so that no
// pipe or scheduler stands between) that long after the model's stop has
// returned to the window's loop: 0 kills it in the very turn that follows.
// Killed later, it first prints "stop took <ms>", the time the window's
// thread spent in the stop.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>

#include "src/app/app_model.h"
#include "src/app/flows/video_flow.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"
#include "src/core/session/session.h"
#include "src/platform/audio/file_audio_backend.h"

using namespace corvel;

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!args.count("--devices") || !args.count("--root") || !args.count("--settings")) {
    std::cerr << "usage: corvel_app_record_probe --devices FOLDER --root FOLDER --settings FILE [--speed N] "
                 "[--timecode CHANNEL]\n";
    return 2;
  }
  base::MainThread::markCurrentThreadAsMain();
  platform::FileAudioOptions options;
  options.speed = args.count("--speed") ? std::atof(args["--speed"].c_str()) : 1.0;
  options.atEnd = platform::FileAudioOptions::AtEnd::loop;
  platform::AudioBackend::setCurrent(std::make_shared<platform::FileAudioBackend>(args["--devices"], options));

  base::SettingsStore settings(args["--settings"]);
  app::AppModel::Options o;
  o.settings = &settings;
  o.defaultRoot = std::filesystem::path(args["--root"]);
  o.askForShoot = false;
  o.playbackOutputUid = platform::FileAudioBackend::nullOutputUid;
  // Live speakers come from the strips here: no speaker models to load.
  if (!args.count("--readiness")) {
    o.prepare = [](const std::string&, std::function<void(const std::string&, double)>) {
      return app::AppModel::Prepared{};
    };
  }
  app::AppModel model(o);
  model.launch();
  auto pump = [](const std::function<bool()>& done) {
    return base::MainThread::runUntil(done, std::chrono::seconds(60));
  };
  if (!pump([&] { return model.launchFinished(); })) {
    std::fprintf(stderr, "error: launch did not finish\n");
    return 1;
  }
  for (int i = 0; i < 3; ++i) {
    model.setChannel(i, i);
    model.setLabel("Voice " + std::to_string(i + 1), i);
  }
  if (args.count("--timecode")) model.setTimecodeChannel(std::atoi(args["--timecode"].c_str()));
  model.startRecording();
  if (!pump([&] { return model.phase()->kind == app::AppModel::Phase::Kind::recording; })) {
    std::fprintf(stderr, "error: %s\n", model.errorMessage().get().value_or("recording did not start").c_str());
    return 1;
  }
  std::printf("folder %s\n", model.folder().get()->c_str());
  std::fflush(stdout);
  const double slowFrom = args.count("--slow-from") ? std::atof(args["--slow-from"].c_str()) : -1;
  const int slowMs = args.count("--slow-ms") ? std::atoi(args["--slow-ms"].c_str()) : 0;
  const double quitAt = args.count("--quit-at") ? std::atof(args["--quit-at"].c_str()) : -1;
  const double stopAt = args.count("--stop-at") ? std::atof(args["--stop-at"].c_str()) : -1;
  const long killAfterStopUs = args.count("--kill-after-stop-us") ? std::atol(args["--kill-after-stop-us"].c_str()) : -1;
  bool slowed = false, told = false, quitting = false, stopping = false, checking = false, stopped = false;
  double printed = -1;
  // Told as it happens: a read-back of short files may begin and end
  // within one turn of the loop below.
  const auto checkingTold = model.checkingFiles().subscribe([&] {
    if (stopping && !checking && model.checkingFiles().get()) {
      checking = true;
      std::printf("checking\n");
      std::fflush(stdout);
    }
  });
  std::set<std::string> reported;
  const auto tellReports = [&] {
    for (const auto& line : model.reports().get()) {
      if (!reported.insert(line).second) continue;
      std::printf("report %s\n", line.c_str());
      std::fflush(stdout);
    }
  };
  const auto reportsTold = model.reports().subscribe(tellReports);
  tellReports();
  for (;;) {
    // Once stopping, each step is told as soon as it comes.
    base::MainThread::runUntil([] { return false; }, std::chrono::milliseconds(stopping ? 2 : 100));
    if (stopping && !stopped) {
      if (model.phase()->kind == app::AppModel::Phase::Kind::stopped && !model.isBusyStartingOrStopping() &&
          !model.checkingFiles().get()) {
        stopped = true;
        std::printf("stopped\n");
        std::fflush(stdout);
      }
      continue;
    }
    const double clock = model.clock().get();
    if (!told) {
      const auto picture = model.video().videoCapture().recordingFirstFrameHost();
      const auto sound = model.captureStartHost();
      if (picture && sound) {
        std::printf("picture %.6f sound %.6f\n", *picture, *sound);
        told = true;
      }
    }
    if (slowFrom >= 0 && !slowed && clock >= slowFrom) {
      using Set = void (*)(int);
      if (auto set = reinterpret_cast<Set>(::dlsym(RTLD_DEFAULT, "corvel_slow_write_set_ms"))) set(slowMs);
      slowed = true;
    }
    if (quitAt >= 0 && !quitting && clock >= quitAt) {
      quitting = true;
      const auto words = model.session().get()->words()->size();
      std::printf("quit %.3f words %zu\n", clock, words);
      std::fflush(stdout);
      auto end = [&settings] {
        settings.flush();
        std::fflush(stdout);
        std::_Exit(0);
      };
      if (model.finishBeforeQuit(end)) end();
    }
    if (stopAt >= 0 && !stopping && clock >= stopAt) {
      stopping = true;
      std::printf("stop\n");
      std::fflush(stdout);
      // The stop runs on the loop's next turn: the tasks posted around it
      // run just before and just after it.
      const auto pressed = std::make_shared<std::chrono::steady_clock::time_point>();
      if (killAfterStopUs >= 0) {
        base::MainThread::post([pressed] { *pressed = std::chrono::steady_clock::now(); });
      }
      model.stopRecording();
      if (killAfterStopUs == 0) {
        base::MainThread::post([] { ::kill(::getpid(), SIGKILL); });
      } else if (killAfterStopUs > 0) {
        base::MainThread::post([pressed, killAfterStopUs] {
          const auto returned = std::chrono::steady_clock::now();
          std::printf("stop took %.3f\n", std::chrono::duration<double, std::milli>(returned - *pressed).count());
          std::fflush(stdout);
          std::thread([returned, killAfterStopUs] {
            std::this_thread::sleep_until(returned + std::chrono::microseconds(killAfterStopUs));
            ::kill(::getpid(), SIGKILL);
          }).detach();
        });
      }
      continue;
    }
    if (clock - printed >= 0.25) {
      std::printf("clock %.3f words %zu\n", clock, model.session().get()->words()->size());
      std::fflush(stdout);
      printed = clock;
    }
  }
}
