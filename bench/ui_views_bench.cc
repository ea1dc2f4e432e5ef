// The views' speed targets (main-thread CPU time, the "CPU" column):
//   AppendFinalWord: one final word spoken into a 30,000-word transcript on
//     screen, following the live end: the session's append, the view's
//     incremental update and a synchronous repaint (layout included).
//     Target: under 2 ms.
//   FourTiles1080p: one 1080p frame shown by four camera tiles (each a
//     different region, one of them grey) and painted. At 30 frames a second
//     the target is under 30 % of one core, that is under 10 ms per frame;
//     core_percent_at_30fps reports it.
//   EditRendersWhole (no target): a cut marked on the 30,000-word transcript,
//     which renders and styles the whole text again.
#include <time.h>

#include <chrono>

#include <QApplication>
#include <QHBoxLayout>
#include <benchmark/benchmark.h>

#include "src/app/ui/views/testing/scripted_views_model.h"
#include "src/app/ui/views/tile_view.h"
#include "src/app/ui/views/transcript_view.h"
#include "src/core/session/session.h"

namespace {

using corvel::ui::testing::ScriptedViewsModel;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void AppendFinalWord(benchmark::State& state) {
  ScriptedViewsModel model;
  // What a recognizer writes: words and punctuation (state.range(0) == 1 mixes
  // in emoji and other scripts, whose colour glyphs cost more to paint).
  const std::vector<std::string> plain{"so", "the", "podcast", "starts", "here,", "and", "we", "talk", "about",
                                       "ideas", "that", "matter.", "Really", "it", "does", "work."};
  corvel::ui::testing::fillSession(model.sessionRef(), 30000, 40, 2, state.range(0) == 1 ? nullptr : &plain);
  model.phaseValue.set(corvel::ui::PhaseKind::recording);
  corvel::ui::TranscriptView view(model, true);
  view.resize(700, 900);
  view.show();
  view.refresh();
  QApplication::processEvents();
  corvel::core::Session& session = model.sessionRef();
  double t = session.words().get().back().end + 0.2;
  int spoken = 0;
  double updateMs = 0, paintMs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    session.setVolatile("and then");
    session.appendFinal({{spoken % 7 == 6 ? "said." : "word", t, t + 0.3}});
    view.refresh();
    const auto t1 = std::chrono::steady_clock::now();
    // The paint Qt does by itself: what the edit and the scroll to the live end made dirty.
    QApplication::processEvents();
    paintMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    updateMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    t += 0.4;
    ++spoken;
  }
  state.counters["words"] = static_cast<double>(session.words().get().size());
  state.counters["full_renders"] = view.fullRenders();
  state.counters["update_ms"] = updateMs / static_cast<double>(state.iterations());
  state.counters["paint_ms"] = paintMs / static_cast<double>(state.iterations());
}
BENCHMARK(AppendFinalWord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);

// Not a target: what an edit (a cut, a rename) costs on the same transcript,
// where the whole text is rendered and styled again.
void EditRendersWhole(benchmark::State& state) {
  ScriptedViewsModel model;
  const std::vector<std::string> plain{"so", "the", "podcast", "starts", "here,", "and", "we", "talk"};
  corvel::ui::testing::fillSession(model.sessionRef(), 30000, 40, 2, &plain);
  corvel::ui::TranscriptView view(model, true);
  view.resize(700, 900);
  view.show();
  view.refresh();
  QApplication::processEvents();
  std::int64_t i = 0;
  for (auto _ : state) {
    model.sessionRef().markCut({i * 10, i * 10 + 2});
    view.refresh();
    QApplication::processEvents();
    ++i;
  }
  state.counters["full_renders"] = view.fullRenders();
}
BENCHMARK(EditRendersWhole)->Unit(benchmark::kMillisecond)->Iterations(10);

void FourTiles1080p(benchmark::State& state) {
  corvel::ui::FrameHub hub;
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  const corvel::core::VideoRegion regions[4] = {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}};
  std::vector<corvel::ui::TileView*> tiles;
  for (int i = 0; i < 4; ++i) {
    // A portrait panel and three strip tiles, the sizes the main window gives them.
    auto* tile = new corvel::ui::TileView({&hub, i == 0 ? corvel::core::VideoRegion::full : regions[i], 0.5, i == 3, 0, false});
    tile->setFixedSize(i == 0 ? QSize(276, 491) : QSize(320, 180));
    row->addWidget(tile);
    tiles.push_back(tile);
  }
  window.show();
  QApplication::processEvents();
  std::vector<corvel::platform::VideoFrame> frames;
  for (std::uint32_t i = 0; i < 4; ++i) frames.push_back(corvel::ui::testing::testPicture(1920, 1080, i));
  double t = 0;
  std::size_t n = 0;
  const double cpuStart = threadCpuSeconds();
  for (auto _ : state) {
    hub.show(&frames[n++ % frames.size()], t);
    for (auto* tile : tiles) tile->repaint();
    t += 1.0 / 30;
  }
  const double cpu = threadCpuSeconds() - cpuStart;
  state.counters["core_percent_at_30fps"] = cpu / static_cast<double>(state.iterations()) * 30 * 100;
}
BENCHMARK(FourTiles1080p)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
