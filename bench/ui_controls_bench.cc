// The controls' speed target:
//   MetersAtDisplayRate: eight strip meters and the live input meter on
//     screen (offscreen platform, so painting is real but no display server
//     is measured), the display beat at the screen's refresh (60 Hz), every
//     level changing on every frame, for the given seconds. Target: the main
//     thread's CPU time stays under 5 % of one core. cpu_percent is the main
//     thread's CPU time over the wall time; frames counts the beats that ran.
#include <time.h>

#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "src/app/ui/controls/display_ticker.h"
#include "src/app/ui/controls/level_meter.h"
#include "src/app/ui/controls/strip_meter.h"
#include "src/app/ui/controls/testing/scripted_controls_model.h"

namespace {

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void MetersAtDisplayRate(benchmark::State& state) {
  using namespace corvel;
  const int seconds = static_cast<int>(state.range(0));
  constexpr int strips = 8;
  for (auto _ : state) {
    ui::testing::ScriptedControlsModel model;
    for (int i = 0; i < 3; ++i) model.editStrip(i, [i](core::ChannelStrip& s) { s.channel = i; });
    QElapsedTimer clock;
    clock.start();
    int calls = 0;
    // Levels that move every frame, different for every meter read.
    model.stripLevelSource = [&](int) {
      ++calls;
      const double t = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
      return static_cast<float>(0.5 + 0.45 * std::sin(t * 7.0 + calls * 0.7));
    };
    model.levelSource = [&] { return static_cast<float>(0.5 + 0.45 * std::sin(clock.nsecsElapsed() * 1e-9 * 5.0)); };

    QWidget window;
    auto* grid = new QGridLayout(&window);
    for (int i = 0; i < strips; ++i) {
      auto* meter = new ui::StripMeter(model, i % 3);
      meter->setFixedSize(6, 64);
      grid->addWidget(meter, 0, i);
    }
    auto* live = new ui::LiveLevelMeter(model, true);
    live->setFixedSize(60, 5);
    grid->addWidget(live, 1, 0, 1, strips);
    window.resize(400, 120);
    window.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();

    int frames = 0;
    auto beat = ui::DisplayTicker::shared().subscribe([&] { ++frames; });
    const double cpu0 = threadSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, qApp, [] { QApplication::exit(0); });
    QApplication::exec();
    const double cpu = threadSeconds() - cpu0;
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
    state.counters["cpu_percent"] = 100.0 * cpu / elapsed;
    state.counters["frames"] = frames;
    state.counters["beat_hz"] = frames / elapsed;
  }
}
BENCHMARK(MetersAtDisplayRate)->Arg(10)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
