// The shell's speed targets:
//   ColdStartToLanding: the corvel program started afresh (no saved mode, so
//     the landing screen) until its first frame is drawn and it ends; under
//     1 s with warm caches. Offscreen, so no display server is measured.
//   MainThreadStall: the main window over a recording of 30,000 words that
//     keeps growing (the clock and duration tick at 10 Hz, a word lands every
//     0.3 s, the volatile text changes with each tick) for the given seconds;
//     a 4 ms timer measures how late the main thread runs it. Target: the
//     worst lateness stays under 16 ms. worst_busy_ms is the most main-thread
//     CPU time between two probes, which a loaded machine does not inflate.
#include <fcntl.h>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "src/app/ui/main_window.h"
#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/base/settings_store.h"
#include "src/core/session/session.h"
#include "build_paths.h"

extern char** environ;

namespace {

void ColdStartToLanding(benchmark::State& state) {
  corvel::ui::testing::ScratchFolder home;
  const std::string config = "XDG_CONFIG_HOME=" + (home.path() / "config").string();
  const std::string runtime = "XDG_RUNTIME_DIR=" + home.path().string();
  std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", config, runtime, "HOME=" + home.path().string()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string app = CORVEL_APP;
  std::string flag = "--quit-after-first-frame";
  char* argv[] = {app.data(), flag.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, app.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      state.SkipWithError("corvel did not start");
      break;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("corvel did not end cleanly");
      break;
    }
  }
}
BENCHMARK(ColdStartToLanding)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void MainThreadStall(benchmark::State& state) {
  using namespace corvel;
  const int seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ui::testing::ScratchFolder folder;
    base::SettingsStore settings(folder.path() / "settings.json");
    settings.set("launchMode", "cast");
    ui::testing::ScriptedShellModel* model = nullptr;
    ui::testing::MemoryKeyVault vault;
    ui::ShellOptions options;
    options.settings = &settings;
    options.vault = &vault;
    options.makeModel = [&](ui::Role) {
      auto made = ui::testing::recordingStandIn(30000, false);
      model = made.get();
      return std::unique_ptr<ui::ShellModel>(std::move(made));
    };
    ui::MainWindow window(options);
    window.show();
    QApplication::processEvents();

    auto session = model->sessionValue.get();
    double clock = model->clockValue.get();
    int tick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      clock += 0.1;
      model->clockValue.set(clock);
      session->setDuration(clock);
      session->setVolatile(tick % 3 == 2 ? std::string() : "and then we " + std::to_string(tick));
      if (tick % 3 == 2) ui::testing::speak(*session, 1, clock);
      ++tick;
    });
    ticker.start(100);

    // Start measuring once the window has drawn and settled.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 50);

    // Lateness on the wall clock includes time the machine gave to other
    // processes; the thread's own CPU time per interval is the work the
    // main thread itself did between two probes.
    const auto threadCpu = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    double lastCpu = threadCpu();
    double worstBusy = 0;
    double worst = 0;
    int over16 = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 last = elapsed.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = elapsed.nsecsElapsed();
      const double late = (now - last) / 1e6 - 4.0;
      const double cpu = threadCpu();
      worstBusy = std::max(worstBusy, cpu - lastCpu);
      lastCpu = cpu;
      worst = std::max(worst, late);
      if (late > 16) {
        ++over16;
        if (std::getenv("CORVEL_STALLS")) std::fprintf(stderr, "stall %.1f ms at %.2f s\n", late, now / 1e9);
      }
      last = now;
    });
    probe.start(4);
    QTimer::singleShot(seconds * 1000, qApp, &QApplication::quit);
    QApplication::exec();
    state.counters["worst_stall_ms"] = worst;
    state.counters["stalls_over_16ms"] = over16;
    state.counters["worst_busy_ms"] = worstBusy;
    state.counters["words"] = static_cast<double>(session->words().get().size());
  }
}
BENCHMARK(MainThreadStall)->Arg(60)->Arg(10)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
